/*
 * Runs the server program as a child process and speaks JSON over HTTP to it. Every start goes
 * through launch(), which learns the ports from the lines the child prints; baseUrl() and
 * authBaseUrl() build addresses from them, so a start must have succeeded before control() or a
 * call resting on it can reach the server. control() blocks in a local event loop and unwraps the
 * reply's "data", and the counters, recorded requests, sessions and slider ticket are built on it.
 * Two free functions stand apart: one looks up a header in a recorded request, the other runs the
 * sample data script.
 */
#include "support/standin_server.h"

#include "support/program_home.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

StandinServerProcess::StandinServerProcess(QString dataDir)
    : m_dataDir(std::move(dataDir))
{}

StandinServerProcess::~StandinServerProcess()
{
    stop();
}

QString StandinServerProcess::executablePath()
{
    const QString binaryDir = qEnvironmentVariable("QUOKKA_BINARY_DIR");
    // Benchmarks run without the variable; they live one folder below the build root.
    if (binaryDir.isEmpty())
        return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/quokka-standin");
    return binaryDir + QStringLiteral("/bin/quokka-standin");
}

bool StandinServerProcess::start(quint16 port)
{
    return launch({QStringLiteral("--port"), QString::number(port)}, false);
}

// The ports are known only once startWithAuth() returns, so they are handed over after it, and the
// policy can be posted only to a running server. The reply to that post is not looked at: true
// means that both services came up.
bool StandinServerProcess::startForThisProcess()
{
    if (!startWithAuth())
        return false;
    TestEnvPorts{m_port, m_authPort}.enterInProcess();
    control("POST", QStringLiteral("/__state"), {{"version_policy", {{"status", "none"}}}});
    return true;
}

bool StandinServerProcess::startWithAuth(quint16 port, quint16 authPort)
{
    return launch({QStringLiteral("--port"), QString::number(port), QStringLiteral("--auth-port"),
                   QString::number(authPort)},
                  true);
}

// Blocks until the child has announced its ports on standard output: "listening on 40123" first
// and, with authentication, "auth listening on 40124" on the next line.
bool StandinServerProcess::launch(const QStringList &extra, bool withAuth)
{
    QStringList args = extra;
    if (!m_dataDir.isEmpty())
        args << QStringLiteral("--data") << m_dataDir;
    // The child's errors show up among the test's own, while its standard output stays readable
    // here for the port lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server ends with the test even when the test is killed (a time-out), so it never keeps
    // the fixed ports from the tests after it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(executablePath(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ") + executablePath() + QStringLiteral(": ") +
                  m_process.errorString();
        return false;
    }
    // waitForReadyRead() may return with only part of a line, hence the loop around canReadLine().
    // The ten seconds count for each wait, and a child that exits early ends the wait as well.
    auto readLine = [this]() -> std::optional<QByteArray> {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                m_error = QStringLiteral("no port announced");
                return std::nullopt;
            }
        }
        return m_process.readLine().trimmed();
    };
    const auto line = readLine();
    if (!line)
        return false;
    if (!line->startsWith("listening on ")) {
        m_error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(*line);
        return false;
    }
    // 13 is the length of "listening on ", so "listening on 40123" gives 40123; below, 18 is the
    // length of "auth listening on ". Text that is no number turns into 0, which the last line of
    // the method refuses.
    m_port = quint16(line->mid(13).toUInt());
    if (withAuth) {
        const auto authLine = readLine();
        if (!authLine || !authLine->startsWith("auth listening on ")) {
            m_error = QStringLiteral("no authentication port announced");
            return false;
        }
        m_authPort = quint16(authLine->mid(18).toUInt());
    }
    return m_port != 0 && (!withAuth || m_authPort != 0);
}

// Does nothing when no child runs, so a test may call it itself before the destructor does.
// Waiting after the kill lets the process be gone, and its ports with it, before the next start.
void StandinServerProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString StandinServerProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString StandinServerProcess::authBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_authPort ? m_authPort : m_port);
}

// Gives null when the reply is not a JSON object with a "data" member, so callers check the type
// before they look inside.
nlohmann::json StandinServerProcess::control(const QByteArray &method, const QString &path,
                                             const nlohmann::json &body)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A null body goes out as an empty payload; dump() would send the text "null".
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    QNetworkReply *reply = nam.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // quit() has no effect on a loop that is not running yet, so entering exec() after the reply
    // has finished would wait for a signal that has already passed.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    // With exceptions switched off, unreadable text gives a discarded value, for which is_object()
    // is false; an empty reply ends up as null the same way.
    const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!json.is_object() || !json.contains("data"))
        return nullptr;
    return json["data"];
}

nlohmann::json StandinServerProcess::requests(const QString &pathPrefix)
{
    // Encoding the prefix keeps a "?" or "&" in it from ending the parameter: "/api/v1" is sent as
    // "%2Fapi%2Fv1".
    const QString query = pathPrefix.isEmpty() ? QString()
                                               : QStringLiteral("?path=") +
                                                     QString::fromLatin1(QUrl::toPercentEncoding(pathPrefix));
    const auto data = control("GET", QStringLiteral("/__requests") + query);
    return data.is_object() ? data["items"] : nlohmann::json::array();
}

// The text must equal the server's key exactly. A key without a count gives 0, and so does a
// failed stats call, so 0 alone does not prove that the server answered.
int StandinServerProcess::hits(const QString &methodAndPath)
{
    const auto s = stats();
    const std::string key = methodAndPath.toStdString();
    if (!s.is_object() || !s["hits"].contains(key))
        return 0;
    return s["hits"][key].get<int>();
}

void StandinServerProcess::addSession(const QString &accessToken, const QString &refreshToken,
                                      const QString &userId)
{
    control("POST", QStringLiteral("/__auth/session"),
            {{"access_token", accessToken.toStdString()},
             {"refresh_token", refreshToken.toStdString()},
             {"user_id", userId.toStdString()}});
}

void StandinServerProcess::revoke(const QString &accessToken)
{
    control("POST", QStringLiteral("/__auth/revoke"), {{"access_token", accessToken.toStdString()}});
}

// Headers are recorded as [name, value] pairs. Names are compared without case, as HTTP treats
// them, and the first match wins when a header was sent twice.
QString recordedHeader(const nlohmann::json &request, const QString &name)
{
    for (const auto &h : request["headers"]) {
        if (QString::fromStdString(h[0].get<std::string>()).compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromStdString(h[1].get<std::string>());
    }
    return {};
}

// The order matters: the challenge is generated first, then its answer is fetched from the control
// endpoint, and only then can token and position be verified.
QString StandinServerProcess::sliderTicket()
{
    const auto challenge =
        control("POST", QStringLiteral("/api/v1/captcha/slider/generate"), {{"scene", "sms"}});
    const auto answer = control("GET", QStringLiteral("/__captcha/slider"));
    if (!challenge.is_object() || !answer.is_object())
        return {};
    const int x = answer["x"].get<int>(), y = answer["y"].get<int>();
    // The trail has two points, both at the answer's height: for x = 90 and y = 40 it runs from
    // (0, 40) at t = 0 to (90, 40) at t = 120.
    const nlohmann::json verify{
        {"token", answer["token"]},
        {"x", x},
        {"y", y},
        {"trail", nlohmann::json::array({{{"t", 0}, {"x", 0}, {"y", y}}, {{"t", 120}, {"x", x}, {"y", y}}})}};
    const auto result = control("POST", QStringLiteral("/api/v1/captcha/slider/verify"), verify);
    if (!result.is_object() || !result.contains("ticket") || !result["ticket"].is_string())
        return {};
    return QString::fromStdString(result["ticket"].get<std::string>());
}

bool makeStandinSampleData(const QString &folder, const QString &baseUrl, QString *output)
{
    QProcess make;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script gets the test's whole environment, plus the build folder under the name it reads.
    // QUOKKA_SOURCE_DIR must be set too, as the script's path starts with it.
    env.insert(QStringLiteral("QUOKKA_BUILD_DIR"), qEnvironmentVariable("QUOKKA_BINARY_DIR"));
    make.setProcessEnvironment(env);
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("bash"), {qEnvironmentVariable("QUOKKA_SOURCE_DIR") +
                                            QStringLiteral("/tools/standin-server/make-sample-data.sh"),
                                        folder, baseUrl});
    const bool finished = make.waitForFinished(180000);
    // Read before the result is judged, so the caller also sees what was printed when the script
    // failed or ran past its three minutes.
    if (output)
        *output = QString::fromLocal8Bit(make.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finished && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}
