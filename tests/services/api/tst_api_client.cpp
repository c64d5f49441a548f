#include "platform/clock.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/cancel_token.h"
#include "services/api/podcast_api.h"
#include "services/logger/app_logger.h"
#include "services/takedown/takedown_service.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"

#include <QTcpServer>
#include <QTest>

using nlohmann::json;

namespace {

// The client calls this with the current language. The rest is fixed, so a test can compare names,
// order and values literally.
HttpHeaders identityHeaders(const QString &language)
{
    return {{"X-Client-Type", "app"},
            {"X-App-Name", "quokka"},
            {"X-App-Platform", "windows"},
            {"X-App-Channel", "default"},
            {"X-App-Track", "prod"},
            {"X-App-Version", "1.2.0"},
            {"X-App-Build", "46"},
            {"X-Device-Id", "0123456789abcdef0123456789abcdef"},
            {"Accept-Language", language.toUtf8()}};
}

// Empty when the call succeeded. Use it after waitReady(), and note that the error is put into
// words by the client passed in, so that client still has to exist.
std::optional<ApiException> failureOf(const ApiClient &client, const qk::Future<HttpResponse> &f)
{
    if (!f.hasError())
        return std::nullopt;
    return client.normalizeError(f.error());
}

// Searches the records the logger keeps in memory. init() clears them, so a hit belongs to the row
// that is running.
bool logContains(const QString &text)
{
    for (const auto &record : AppLogger::instance().records()) {
        if (record.text().contains(text))
            return true;
    }
    return false;
}

} // namespace

class TstApiClient : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Shared with the client's configuration, so a slot can sign in or make a refresh hang after
    // the client has been built.
    std::shared_ptr<StandinTokenProvider> m_tokens;
    std::unique_ptr<ApiClient> m_client;
    // Raised by the client's callbacks. init() sets them back, so the numbers compared are those
    // of one row.
    int m_expired = 0;
    int m_deleted = 0;
    QList<json> m_policies;

    void makeClient(QString baseUrl = {}, int transferTimeoutMs = 30'000, int tokenTimeoutMs = 15'000,
                    int connectTimeoutMs = 10'000)
    {
        ApiClientConfig config;
        config.connectTimeoutMs = connectTimeoutMs;
        config.apiBaseUrl = baseUrl.isEmpty() ? m_server.baseUrl() : baseUrl;
        config.identityHeaders = identityHeaders;
        config.localeHeaderValue = [] { return QStringLiteral("en-US"); };
        config.serviceUnavailableMessage = [] { return QStringLiteral("translated: unavailable"); };
        config.tokenProvider = m_tokens;
        config.transferTimeoutMs = transferTimeoutMs;
        config.tokenTimeoutMs = tokenTimeoutMs;
        m_client = std::make_unique<ApiClient>(config, [] { return QStringLiteral("open"); });
        // The callbacks capture the test object, which outlives the clients it owns.
        m_client->onSessionExpired = [this] { ++m_expired; };
        m_client->onAccountDeleted = [this] { ++m_deleted; };
        m_client->onUpgradeRequired = [this](const json &policy) { m_policies.append(policy); };
    }

    // A session the client believes valid for an hour; the server knows it only when told.
    void signIn(bool serverKnowsAccess = true, bool serverKnowsRefresh = true)
    {
        // The client's view and the server's are set apart on purpose. With a1 left out, a request
        // gets a 401 although the client thinks its token good; with r1 left out as well, the
        // refresh fails too.
        m_server.addSession(serverKnowsAccess ? QStringLiteral("a1") : QString(),
                            serverKnowsRefresh ? QStringLiteral("r1") : QString());
        m_tokens->signIn(QStringLiteral("a1"), QStringLiteral("r1"),
                         qk::Clock::instance().nowMs() + 3'600'000);
    }

    qk::Future<HttpResponse> get(const QString &path) { return m_client->http->get(path); }
    // The way endpoint operations call: through guarded().
    qk::Future<HttpResponse> guardedGet(const QString &path)
    {
        // The future is a by-value parameter, so it is kept in the coroutine's frame while the
        // coroutine is suspended. The lambda captures nothing, since captures would die with the
        // lambda object when guardedGet returns.
        auto op = [](qk::Future<HttpResponse> f) -> QCoro::Task<HttpResponse> {
            HttpResponse response = co_await f;
            co_return response;
        };
        return qk::toFuture(guarded(*m_client, op(get(path))));
    }

private slots:
    // One server process serves the whole run; starting one for each row would be slow.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.error())); }

    void init()
    {
        // The provider is created before makeClient(), which copies the pointer into the
        // configuration.
        m_server.reset();
        m_expired = m_deleted = 0;
        m_policies.clear();
        AppLogger::instance().clearRecords();
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        makeClient();
    }

    void cleanup()
    {
        // Lets go of replies a slot left on hold, including one that failed halfway, before the
        // client is destroyed.
        m_server.release();
        m_client.reset();
    }

    void guestRequestCarriesIdentityButNoToken()
    {
        HttpRequest r;
        r.path = QStringLiteral("/__echo/guest");
        // Tries to pass for another app. The client's own value has to win.
        r.setHeader("X-App-Name", "someone-else");
        const auto f = m_client->http->send(r);
        QVERIFY(waitReady(f));
        QVERIFY(!f.hasError());
        const json seen = m_server.requests(QStringLiteral("/__echo/guest")).at(0);
        QStringList ours;
        for (const auto &h : seen["headers"]) {
            const QString name = QString::fromStdString(h[0].get<std::string>());
            // Authorization is picked up too, so its absence from the expected list proves that a
            // guest sends no token.
            if (name.startsWith(u"X-") || name == u"Accept-Language" || name == u"Authorization")
                ours.append(name);
        }
        // Compares names, order and number at once: a second X-App-Name next to the caller's would
        // make the list one longer.
        QCOMPARE(ours, QStringList({"X-Client-Type", "X-App-Name", "X-App-Platform", "X-App-Channel",
                                    "X-App-Track", "X-App-Version", "X-App-Build", "X-Device-Id",
                                    "Accept-Language", "X-Net-State"}));
        QCOMPARE(recordedHeader(seen, "X-App-Name"), QStringLiteral("quokka"));
        QCOMPARE(recordedHeader(seen, "Accept-Language"), QStringLiteral("en-US"));
        QCOMPARE(recordedHeader(seen, "X-Net-State"), QStringLiteral("open"));
    }

    void guest401GoesStraightToCaller()
    {
        m_server.addFault({{"path", "/__echo/g401"}, {"status", 401}, {"code", 401}, {"message", "no"}});
        const auto f = get(QStringLiteral("/__echo/g401"));
        QVERIFY(waitReady(f));
        // With nobody signed in there is no token to renew, so the 401 is final: one hit, no
        // refresh, and no session reported as expired.
        QCOMPARE(failureOf(*m_client, f)->statusCode, 401);
        QCOMPARE(m_tokens->refreshCount(), 0);
        QCOMPARE(m_expired, 0);
        QCOMPARE(m_server.hits("GET /__echo/g401"), 1);
    }

    void bearerTokenIsSent()
    {
        signIn();
        const auto f = get(QStringLiteral("/__echo/me"));
        QVERIFY(waitReady(f));
        QVERIFY(!f.hasError());
        QCOMPARE(recordedHeader(m_server.requests(QStringLiteral("/__echo/me")).at(0), "Authorization"),
                 QStringLiteral("Bearer a1"));
    }

    void accountDeletionRequestKeepsItsOwnTokenAndIsNeverReplayed()
    {
        signIn();
        HttpRequest r;
        r.path = QStringLiteral("/__echo/delete");
        // Differs from the a1 of the session, so the server's record shows which of the two was
        // sent.
        r.setHeader("Authorization", "Bearer fresh-from-reauth");
        // This mark makes the client leave the header alone and skip the refresh and replay that a
        // 401 would set off otherwise.
        r.extras.insert(ApiClient::kAccountDeletionRequest, true);
        const auto f = m_client->http->send(r);
        QVERIFY(waitReady(f));
        // The server does not know that token: 401, and it stays a 401.
        QCOMPARE(failureOf(*m_client, f)->statusCode, 401);
        QCOMPARE(recordedHeader(m_server.requests(QStringLiteral("/__echo/delete")).at(0), "Authorization"),
                 QStringLiteral("Bearer fresh-from-reauth"));
        // One hit and no refresh, although the session's own refresh token would have worked.
        QCOMPARE(m_server.hits("GET /__echo/delete"), 1);
        QCOMPARE(m_tokens->refreshCount(), 0);
    }

    void replayAfter401_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<bool>("refreshWorks");
        QTest::addColumn<bool>("multipart");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("hits");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<int>("expired");
        // No fault is needed for the first 401, because the server does not know a1. Two hits are
        // the request and its replay, with one refresh between them.
        QTest::newRow("replay succeeds") << QByteArray("[]") << true << false << true << 2 << 1 << 0;
        // The fault refuses both tries, the second one with a freshly renewed token. That is what
        // ends the session.
        QTest::newRow("replay refused again")
            << QByteArray(R"([{"path":"/__echo/r","status":401,"times":2,"code":401}])") << true << false
            << false << 2 << 1 << 1;
        // The refresh worked and the replay met another problem, so the session goes on. The
        // caller is given the first 401, not the 500.
        QTest::newRow("replay fails otherwise")
            << QByteArray(
                   R"([{"path":"/__echo/r","status":401,"code":401},{"path":"/__echo/r","status":500,"code":9}])")
            << true << false << false << 2 << 1 << 0;
        // Without a new token there is nothing to replay with: one hit, one attempt to refresh,
        // and the session is over.
        QTest::newRow("refresh gives no token") << QByteArray("[]") << false << false << false << 1 << 1 << 1;
        // The token is renewed for later calls, but this request is not sent again, and the
        // session stays.
        QTest::newRow("multipart is never replayed")
            << QByteArray("[]") << true << true << false << 1 << 1 << 0;
    }

    void replayAfter401()
    {
        QFETCH(QByteArray, faults);
        QFETCH(bool, refreshWorks);
        QFETCH(bool, multipart);
        QFETCH(bool, succeeds);
        QFETCH(int, hits);
        QFETCH(int, refreshes);
        QFETCH(int, expired);
        // One row may bring several rules for the same path. They are used in the order they are
        // added.
        for (const auto &rule : json::parse(faults.toStdString()))
            m_server.addFault(rule);
        // The client holds a1 as valid; the server has revoked it.
        signIn(false, refreshWorks);

        HttpRequest r;
        r.method = "POST";
        r.path = QStringLiteral("/__echo/r");
        if (multipart) {
            r.setHeader("Content-Type", "multipart/form-data; boundary=xyz");
            r.body = "--xyz\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--xyz--\r\n";
        } else {
            r.setJsonBody({{"k", 1}});
        }
        const auto f = m_client->http->send(r);
        QVERIFY(waitReady(f));
        QCOMPARE(!f.hasError(), succeeds);
        // Holds for each failing row, including the one whose replay ended in a 500.
        if (!succeeds)
            QCOMPARE(failureOf(*m_client, f)->statusCode, 401);
        QCOMPARE(m_server.hits("POST /__echo/r"), hits);
        QCOMPARE(m_tokens->refreshCount(), refreshes);
        QCOMPARE(m_expired, expired);
        if (succeeds) {
            const json seen = m_server.requests(QStringLiteral("/__echo/r"));
            // Entry 0 is the refused try, entry 1 the replay, which must carry the renewed token.
            QCOMPARE(recordedHeader(seen.at(1), "Authorization"),
                     QStringLiteral("Bearer ") + *m_tokens->currentToken());
            // The replay has to repeat the body, not just the address.
            QVERIFY(seen.at(1)["body"] == seen.at(0)["body"]);
            QVERIFY(logContains(QStringLiteral("API request POST ") + m_server.baseUrl() + "/__echo/r"));
            QVERIFY(logContains(QStringLiteral("API-retry request POST")));
            QVERIFY(logContains(QStringLiteral("API-retry response POST")));
            // A 401 that the replay made good is not logged as a failure. The replay's own lines
            // carry the mark API-retry.
            QVERIFY(!logContains(QStringLiteral("API failed")));
        }
    }

    void stormOfRefusedTokensRefreshesOnce()
    {
        // The client believes a1 valid, so the 50 calls go out at once and are refused one by one.
        signIn(false);
        QList<qk::Future<HttpResponse>> calls;
        for (int i = 0; i < 50; ++i)
            calls.append(get(QStringLiteral("/__echo/storm")));
        for (const auto &f : calls) {
            QVERIFY(waitReady(f));
            QVERIFY(!f.hasError());
        }
        // The first refusal starts a refresh and the others share it. The server's own count below
        // shows that no second refresh was sent behind the provider's back.
        QCOMPARE(m_tokens->refreshCount(), 1);
        QCOMPARE(m_server.stats()["token_refreshes"].get<int>(), 1);
        // 50 refused tries and 50 replays.
        QCOMPARE(m_server.hits("GET /__echo/storm"), 100);
        QCOMPARE(m_expired, 0);
    }

    void knownExpiredTokenIsRenewedBeforeSending()
    {
        m_server.addSession(QString(), QStringLiteral("r1"));
        // 30 seconds of life left already count as expired, unlike the hour that signIn() gives:
        // the client renews ahead of the end.
        m_tokens->signIn(QStringLiteral("a1"), QStringLiteral("r1"), qk::Clock::instance().nowMs() + 30'000);
        QList<qk::Future<HttpResponse>> calls;
        for (int i = 0; i < 50; ++i)
            calls.append(get(QStringLiteral("/__echo/expired")));
        for (const auto &f : calls) {
            QVERIFY(waitReady(f));
            QVERIFY(!f.hasError());
        }
        QCOMPARE(m_tokens->refreshCount(), 1);
        // 50 hits for 50 calls. Had one gone out with a1, which the server does not know, its 401
        // and replay would have made more.
        QCOMPARE(m_server.hits("GET /__echo/expired"), 50);
    }

    void specialReplies_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("policies");
        QTest::addColumn<int>("deleted");
        QTest::newRow("426 with policy")
            << QByteArray(R"({"status":426,"code":426,"message":"update","data":{"min_build":50,"url":"u"}})")
            << 426 << 1 << 0;
        // The status alone is passed on as an error. onUpgradeRequired needs a policy, and that
        // has to be a JSON object, so the list below does not count either.
        QTest::newRow("426 without data") << QByteArray(R"({"status":426,"code":426})") << 426 << 0 << 0;
        QTest::newRow("426 with list data") << QByteArray(R"({"status":426,"data":[1]})") << 426 << 0 << 0;
        QTest::newRow("403 deleted account") << QByteArray(R"({"status":403,"code":1001})") << 403 << 0 << 1;
        // Compared as a number: the text "1001" does not report a deleted account.
        QTest::newRow("403 code as text") << QByteArray(R"({"status":403,"code":"1001"})") << 403 << 0 << 0;
        QTest::newRow("403 other code") << QByteArray(R"({"status":403,"code":1002})") << 403 << 0 << 0;
    }

    void specialReplies()
    {
        QFETCH(QByteArray, fault);
        QFETCH(int, status);
        QFETCH(int, policies);
        QFETCH(int, deleted);
        // The rows leave the path out, and it is added here so that rule and request cannot drift
        // apart.
        json rule = json::parse(fault.toStdString());
        rule["path"] = "/__echo/special";
        m_server.addFault(rule);
        const auto f = get(QStringLiteral("/__echo/special"));
        QVERIFY(waitReady(f));
        QCOMPARE(failureOf(*m_client, f)->statusCode, status);
        QCOMPARE(m_policies.size(), policies);
        if (policies)
            QVERIFY(m_policies.first() == json({{"min_build", 50}, {"url", "u"}}));
        QCOMPARE(m_deleted, deleted);
    }

    void normalizeError_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("code");
        // The wording comes from the configuration's serviceUnavailableMessage, but the code in
        // the body is still read.
        QTest::newRow("503 ignores the body message")
            << QByteArray(R"({"status":503,"code":5030,"message":"gone fishing"})")
            << "translated: unavailable" << 503 << qint64(5030);
        QTest::newRow("500 without message")
            << QByteArray(R"({"status":500,"code":7})") << "Request failed" << 500 << qint64(7);
        // 7.0 is a JSON real and not an integer, so the code is dropped. In these rows -1 stands
        // for "no code".
        QTest::newRow("500 with real code")
            << QByteArray(R"({"status":500,"code":7.0,"message":"m"})") << "m" << 500 << qint64(-1);
        // A body that is not JSON has no message to offer, so the text is built from the status
        // and no markup reaches the user.
        QTest::newRow("502 html page") << QByteArray(R"({"status":502,"body":"<html>bad gateway</html>"})")
                                       << "The server replied with status 502" << 502 << qint64(-1);
    }

    void normalizeError()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, message);
        QFETCH(int, status);
        QFETCH(qint64, code);
        json rule = json::parse(fault.toStdString());
        rule["path"] = "/__echo/err";
        m_server.addFault(rule);
        const auto f = get(QStringLiteral("/__echo/err"));
        QVERIFY(waitReady(f));
        const auto e = failureOf(*m_client, f);
        QVERIFY(e);
        QCOMPARE(e->message, message);
        QCOMPARE(e->statusCode, status);
        // Turns the rows' -1 into the empty optional the exception carries.
        QCOMPARE(e->code, code < 0 ? std::nullopt : std::optional<qint64>(code));
    }

    void refusedConnectionHasNoStatus()
    {
        // Finds a port nobody listens on: the system hands out a free one, and closing the probe
        // makes later connections to it refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const auto f = get(QStringLiteral("/api/v1/x"));
        QVERIFY(waitReady(f));
        const auto e = failureOf(*m_client, f);
        QVERIFY(e);
        // No reply arrived, so there is neither a status nor a code, but there must be a text to
        // show. The log writes the missing status as null.
        QVERIFY(!e->statusCode);
        QVERIFY(!e->code);
        QVERIFY(!e->message.isEmpty());
        QVERIFY(logContains(QStringLiteral(" status=null duration_ms=")));
    }

    void localFailureKeepsItsText()
    {
        // An exception that never came from HTTP keeps its own text, and the absent status and
        // code print as null.
        const auto e = m_client->normalizeError(std::make_exception_ptr(std::runtime_error("parse broke")));
        QCOMPARE(e.toString(), QStringLiteral("ApiException(null, null, parse broke)"));
        QCOMPARE(ApiException("x", 500, 7).toString(), QStringLiteral("ApiException(500, 7, x)"));
    }

    void unwrapEnvelope_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("failCode");
        // Hides the alias json of the JSON library in this function, where it names a content
        // type.
        const QByteArray json = "application/json";
        const qint64 none = -1;
        const qint64 notEnvelope = ApiException::kNotEnvelope;
        QTest::newRow("data object") << 200 << json << QByteArray(R"({"code":0,"data":{"a":1}})")
                                     << QByteArray(R"({"a":1})") << none;
        // Data that is not an object unwraps to an empty object, so callers can look up fields
        // without checking first.
        QTest::newRow("data list") << 200 << json << QByteArray(R"({"code":0,"data":[1]})")
                                   << QByteArray("{}") << none;
        QTest::newRow("data null") << 200 << json << QByteArray(R"({"code":0,"data":null})")
                                   << QByteArray("{}") << none;
        // Only an integer code other than 0 is a failure. The text "7" and the real 7.5 let the
        // data through, and the integer 7 does not.
        QTest::newRow("code as text") << 200 << json << QByteArray(R"({"code":"7","data":{"a":1}})")
                                      << QByteArray(R"({"a":1})") << none;
        QTest::newRow("code real") << 200 << json << QByteArray(R"({"code":7.5,"data":{}})")
                                   << QByteArray("{}") << none;
        QTest::newRow("code 7") << 200 << json << QByteArray(R"({"code":7})") << QByteArray() << qint64(7);
        // The one reply without a body that counts as success; the empty 200 below is refused.
        QTest::newRow("204 no content") << 204 << QByteArray() << QByteArray() << QByteArray("{}") << none;
        // Not the server's answer: a captive portal's page, a proxy's empty 200, a stray document.
        QTest::newRow("empty body") << 200 << json << QByteArray("") << QByteArray() << notEnvelope;
        QTest::newRow("portal page") << 200 << QByteArray("text/html")
                                     << QByteArray("<html><body>Sign in to the network</body></html>")
                                     << QByteArray() << notEnvelope;
        QTest::newRow("not json") << 200 << json << QByteArray("hello") << QByteArray() << notEnvelope;
        QTest::newRow("a list") << 201 << json << QByteArray("[1,2]") << QByteArray() << notEnvelope;
        QTest::newRow("object without code")
            << 200 << json << QByteArray(R"({"data":{"a":1}})") << QByteArray() << notEnvelope;
    }

    void unwrapEnvelope()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, data);
        QFETCH(qint64, failCode);
        m_server.addFault({{"path", "/__echo/env"},
                           {"status", status},
                           {"body", body.toStdString()},
                           {"content_type", contentType.toStdString()}});
        const auto f = get(QStringLiteral("/__echo/env"));
        QVERIFY(waitReady(f));
        QVERIFY(!f.hasError());
        try {
            const json unwrapped = unwrapData(f.result());
            // Reached only if unwrapData did not throw, so a row that expects a failure stops
            // here.
            QCOMPARE(failCode, qint64(-1));
            // Compares parsed values, so spacing and the order of keys do not matter.
            QVERIFY(unwrapped == json::parse(data.toStdString()));
        } catch (const ApiException &e) {
            QCOMPARE(e.code, failCode);
            QCOMPARE(e.statusCode, status);
            if (failCode == ApiException::kNotEnvelope) {
                QCOMPARE(e.message,
                         QStringLiteral("The reply was not the server's answer (HTTP %1)").arg(status));
                // Logged once, with the address the reply came from.
                int lines = 0;
                // Adds 1 for each matching record. More than one line would mean the same reply
                // was logged twice.
                for (const auto &record : AppLogger::instance().records())
                    lines += record.text().contains(QStringLiteral("[Api] GET ") + m_server.baseUrl() +
                                                    QStringLiteral("/__echo/env answered"));
                QCOMPARE(lines, 1);
            } else {
                QCOMPARE(e.message, QStringLiteral("Request failed"));
            }
        }
    }

    void repliesArrivingInPieces_data()
    {
        QTest::addColumn<QByteArray>("delivery");
        // One byte per write splits every "\r\n" and every multi-byte character.
        QTest::newRow("byte by byte") << QByteArray(R"({"trickle_bytes":1})");
        QTest::newRow("pieces") << QByteArray(R"({"split_at":[1,17,18,60,61,62],"split_delay_ms":5})");
    }

    void repliesArrivingInPieces()
    {
        QFETCH(QByteArray, delivery);
        json rule = json::parse(delivery.toStdString());
        rule["path"] = "/__echo/pieces";
        rule["status"] = 200;
        // Holds characters of two, three and four UTF-8 bytes, so a cut can fall inside each kind.
        rule["data"] = {{"text", "caf\u00e9 \u65e5\u672c \U0001F998"}};
        rule["code"] = 0;
        m_server.addFault(rule);
        const auto f = get(QStringLiteral("/__echo/pieces"));
        QVERIFY(waitReady(f));
        QVERIFY(!f.hasError());
        QVERIFY(unwrapData(f.result())["text"].get<std::string>() ==
                std::string("caf\u00e9 \u65e5\u672c \U0001F998"));
    }

    void replyCutShortFails_data()
    {
        QTest::addColumn<int>("cutAfter");
        QTest::newRow("inside the status line") << 5;
        QTest::newRow("between CR and LF") << 16;
        QTest::newRow("inside the body") << 110;
    }

    void replyCutShortFails()
    {
        QFETCH(int, cutAfter);
        m_server.addFault({{"path", "/__echo/cut"},
                           {"status", 200},
                           {"code", 0},
                           {"data", {{"text", "caf\u00e9 caf\u00e9 caf\u00e9 caf\u00e9"}}},
                           {"cut_after", cutAfter},
                           // Qt sends an idempotent request again when a connection closes early.
                           {"times", -1}});
        const auto f = get(QStringLiteral("/__echo/cut"));
        QVERIFY(waitReady(f));
        // What did arrive must not be passed on as a shorter but complete reply.
        QVERIFY(f.hasError());
        QVERIFY(!failureOf(*m_client, f)->message.isEmpty());
    }

    void stalledReplyTimesOutAndLaterRequestsGoOn()
    {
        // 300 ms for the transfer; the connect and token limits keep their defaults.
        makeClient({}, 300);
        m_server.addFault({{"path", "/__echo/stall"}, {"stall", true}});
        const auto stalled = get(QStringLiteral("/__echo/stall"));
        const auto next = get(QStringLiteral("/__echo/after"));
        // Waited for first: the second request has to finish without the stalled one's help.
        QVERIFY(waitReady(next));
        QVERIFY(!next.hasError());
        QVERIFY(waitReady(stalled));
        const auto e = failureOf(*m_client, stalled);
        QVERIFY(e && !e->statusCode);
        // The text names the limit that ran out, which tells this time-out from a refused
        // connection.
        QVERIFY(e->message.contains(QStringLiteral("300 ms")));
    }

    // A GET has no body, so Qt never reports it sent: the exchange running must end the connect
    // phase, or every slow GET on a new connection fails as a connect time-out.
    void slowGetOnANewConnectionIsNoConnectTimeout()
    {
        makeClient({}, 30'000, 15'000, 300);
        // 30 bytes every 50 ms make 180 bytes in 300 ms, so a longer reply is still coming in when
        // the connect limit of 300 ms has passed. The transfer limit stays at 30 s and plays no
        // part.
        m_server.addFault({{"path", "/__echo/slow"}, {"trickle_bytes", 30}, {"trickle_interval_ms", 50}});
        const auto f = get(QStringLiteral("/__echo/slow"));
        QVERIFY(waitReady(f));
        if (f.hasError())
            QFAIL(qPrintable(failureOf(*m_client, f)->message));
    }

    // The replay of a refused request runs outside the error queue: another failing call is
    // answered while the replay is still on its way.
    void aSlowReplayHoldsUpNoOtherFailure()
    {
        signIn();
        // The two rules are used in turn: the first try is refused and the replay is held.
        m_server.addFault({{"path", "/__echo/replayed"}, {"status", 401}, {"code", 401}});
        m_server.addFault({{"path", "/__echo/replayed"}, {"hold", true}});
        const auto replayed = get(QStringLiteral("/__echo/replayed"));
        // The second hit shows that the replay has reached the server and hangs there. Before
        // that, the failing call below would prove nothing.
        QTRY_COMPARE(m_server.hits("GET /__echo/replayed"), 2);
        m_server.addFault({{"path", "/__echo/broken"}, {"status", 500}, {"code", 7}});
        const auto other = get(QStringLiteral("/__echo/broken"));
        QVERIFY(waitReady(other, 5000));
        QCOMPARE(failureOf(*m_client, other)->statusCode, 500);
        // Makes sure the other failure was delivered during the replay and not after it.
        QVERIFY(!replayed.isReady());
        m_server.release();
        QVERIFY(waitReady(replayed));
        QVERIFY(!replayed.hasError());
    }

    void cancellingDuringTheReplayIsACancellation()
    {
        signIn();
        m_server.addFault({{"path", "/__echo/replayed"}, {"status", 401}, {"code", 401}});
        m_server.addFault({{"path", "/__echo/replayed"}, {"hold", true}});
        HttpRequest r;
        r.method = "GET";
        r.path = QStringLiteral("/__echo/replayed");
        // Kept in the request, so the slot can cancel through it while the client works on the
        // call.
        r.cancelToken = CancelToken::create();
        const auto f = m_client->http->send(r);
        // Waits for the replay, so that the cancellation hits the second exchange and not the
        // first.
        QTRY_COMPARE(m_server.hits("GET /__echo/replayed"), 2);
        r.cancelToken->cancel();
        QVERIFY(!f.isReady()); // the caller resumes on a later turn, not inside cancel()
        QVERIFY(waitReady(f));
        // The caller must hear of the cancellation and not of the 401 that led to the replay.
        QVERIFY(isCancellation(f.error()));
    }

    // The client going away with calls in flight: the callers hear of it later, as cancellations,
    // and nothing runs in the destroyed client (checked under AddressSanitizer).
    void destroyingTheClientEndsPendingCallsLater()
    {
        signIn();
        // Two calls at different stages: one still waits for its first reply, the other has been
        // refused and waits for its replay.
        m_server.addFault({{"path", "/__echo/held"}, {"hold", true}});
        m_server.addFault({{"path", "/__echo/refused"}, {"status", 401}, {"code", 401}});
        m_server.addFault({{"path", "/__echo/refused"}, {"hold", true}});
        const auto held = guardedGet(QStringLiteral("/__echo/held"));
        const auto refused = guardedGet(QStringLiteral("/__echo/refused"));
        QTRY_COMPARE(m_server.hits("GET /__echo/held"), 1);
        QTRY_COMPARE(m_server.hits("GET /__echo/refused"), 2);
        m_client.reset();
        // Destroying the client must not resume the callers from inside its destructor; they
        // finish on a later turn.
        QVERIFY(!held.isReady() && !refused.isReady());
        QVERIFY(waitReady(held) && waitReady(refused));
        QVERIFY(isCancellation(held.error()));
        QVERIFY(isCancellation(refused.error()));
    }

    // Quitting while the takedown refresh waits: the registry destroys the service before the
    // client, whose abort must not resume the refresh inside the destroyed service.
    void quittingWhileATakedownRefreshWaits()
    {
        m_server.addFault({{"path", "/api/v1/podcast/takedowns"}, {"hold", true}});
        qk::Registry registry;
        // The registry now owns the client and m_client is empty, so the reset in cleanup() has
        // nothing left to destroy.
        ApiClient *client = registry.put<ApiClient>(std::move(m_client));
        // PodcastApi wants a shared_ptr, but the registry is the owner. The empty deleter keeps
        // the client from being destroyed twice.
        const std::shared_ptr<ApiClient> shared(client, [](ApiClient *) {});
        auto *podcastApi = registry.put<PodcastApi>(std::make_unique<PodcastApi>(shared));
        // Registered last and so destroyed first, since the registry goes from newest to oldest.
        // That keeps the raw podcastApi pointer in the lambda good for as long as the service
        // lives.
        auto *takedowns = registry.put<TakedownService>(std::make_unique<TakedownService>(
            [podcastApi](const QString &version) { return podcastApi->getTakedowns(version); }));
        const auto refreshed = takedowns->refresh();
        // The refresh has to be waiting on the network when the registry is cleared.
        QTRY_COMPARE(m_server.hits("GET /api/v1/podcast/takedowns"), 1);
        registry.clear();
        QVERIFY(waitReady(refreshed));
        // Gives anything still queued a chance to run, so that a late callback into a destroyed
        // object would happen inside this slot.
        QTest::qWait(20);
    }

    void hungRefreshIsBounded()
    {
        // 300 ms is the limit for obtaining a token here, not for the transfer.
        makeClient({}, 30'000, 300);
        // a1 is unknown to the server, so the request is refused and the client starts the refresh
        // that will hang.
        signIn(false);
        m_tokens->setRefreshHangs(true);
        const auto f = get(QStringLiteral("/__echo/hung"));
        QVERIFY(waitReady(f));
        // The caller gets the 401 and the session is not ended by a hang.
        QCOMPARE(failureOf(*m_client, f)->statusCode, 401);
        QCOMPARE(m_expired, 0);
    }

    void manySlowRequestsRunSideBySide()
    {
        m_server.addFault({{"path", "/__echo/slow"}, {"hold", true}, {"times", -1}});
        QList<qk::Future<HttpResponse>> calls;
        for (int i = 0; i < 200; ++i)
            calls.append(get(QStringLiteral("/__echo/slow")));
        // All 200 must be open at the server at the same moment. A client that kept just a few
        // requests per host under way and queued the rest would not get there while the replies
        // are on hold.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.stats()["in_flight"].get<int>(), 200, 20000);
        m_server.release();
        for (const auto &f : calls) {
            QVERIFY(waitReady(f));
            QVERIFY(!f.hasError());
        }
    }

    void durationIsZeroWithoutStartTime()
    {
        HttpRequest r;
        QCOMPARE(HttpLoggingInterceptor::requestDurationMilliseconds(r), 0);
        // The start time has to be a number; the text "12" is treated as missing.
        r.extras.insert(HttpLoggingInterceptor::kStartedAtExtra, QStringLiteral("12"));
        QCOMPARE(HttpLoggingInterceptor::requestDurationMilliseconds(r), 0);
        // A start in the future, as after the clock was set back, gives 0 and not a negative
        // duration.
        r.extras.insert(HttpLoggingInterceptor::kStartedAtExtra,
                        QVariant::fromValue<qlonglong>(qk::Clock::instance().nowMs() + 10'000));
        QCOMPARE(HttpLoggingInterceptor::requestDurationMilliseconds(r), 0);
    }
};

QTEST_MAIN(TstApiClient)
#include "tst_api_client.moc"
