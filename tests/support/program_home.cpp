/*
 * Gives the program under test a home of its own, either for a child process through a
 * QProcessEnvironment or for this test process through qputenv. Both ways point HOME and the XDG
 * config, data and cache folders into one directory and pass the two loopback ports in environment
 * variables. The settings file has to sit at Wombeck/Quokka below the data folder, matching the
 * organisation and application names that enterInProcess sets. Call enterInProcess before code in
 * this process looks up those folders.
 */
#include "program_home.h"

#include "app/config/app_config.h"
#include "platform/process_restart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

TestEnvPorts TestEnvPorts::closed()
{
    // Both are bound at once so they differ. Closed again, nothing answers on them unless another
    // run happens to draw the same free port.
    QTcpServer api;
    QTcpServer auth;
    if (!api.listen(QHostAddress::LocalHost) || !auth.listen(QHostAddress::LocalHost))
        qFatal("no free loopback port: %s", qPrintable(api.errorString() + auth.errorString()));
    // The ports are read while both sockets still listen, since serverPort() gives 0 on a closed
    // server. The destructors then release them on return.
    return {api.serverPort(), auth.serverPort()};
}

void TestEnvPorts::insertInto(QProcessEnvironment &env) const
{
    env.insert(QString::fromLatin1(kTestEnvApiPortVariable), QString::number(api));
    env.insert(QString::fromLatin1(kTestEnvAuthPortVariable), QString::number(auth));
}

void TestEnvPorts::enterInProcess() const
{
    qputenv(kTestEnvApiPortVariable, QByteArray::number(api));
    qputenv(kTestEnvAuthPortVariable, QByteArray::number(auth));
}

ProgramHome::ProgramHome()
{
    // Any failed step returns early with m_valid still false. The runtime folder is for its owner
    // alone, as the XDG rules demand of XDG_RUNTIME_DIR.
    if (!m_dir.isValid() || !QDir().mkpath(filePath("runtime")) ||
        !QFile::setPermissions(filePath("runtime"),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return;
    m_valid = addDataFolder(QStringLiteral("data"));
}

bool ProgramHome::addDataFolder(const QString &name)
{
    const QString folder = filePath(name + QStringLiteral("/Wombeck/Quokka"));
    QFile settings(folder + QStringLiteral("/quokka_settings.json"));
    // The && order matters: the file can only be opened once its folder exists. mkpath also
    // succeeds on an existing folder, so repeating a name simply rewrites its settings.
    return QDir().mkpath(folder) && settings.open(QIODevice::WriteOnly) &&
           settings.write(R"({"app_env.selected.v1": "test1"})") > 0;
}

QProcessEnvironment ProgramHome::environment(const QString &dataFolder) const
{
    // Starting from the system environment keeps such things as PATH and the display; the inserts
    // below override what must differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path());
    env.insert("XDG_RUNTIME_DIR", filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", filePath("config"));
    // Only the data folder varies between profiles; config, cache and runtime folders are shared
    // by all runs in this home.
    env.insert("XDG_DATA_HOME", filePath(dataFolder));
    env.insert("XDG_CACHE_HOME", filePath("cache"));
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The test process may itself carry this variable, and the child would inherit it.
    env.remove(qk::ProcessRestart::kRelaunchVariable);
    m_ports.insertInto(env);
    return env;
}

QString ProgramHome::program()
{
    // QUOKKA_BINARY_DIR must be set; without it the path comes out as /bin/quokka.
    return qEnvironmentVariable("QUOKKA_BINARY_DIR") + QStringLiteral("/bin/quokka");
}

namespace {

QtMessageHandler g_previousHandler = nullptr;

// A missing registration is a wiring fault: the test that meets it fails, naming the interface.
void failOnMissingRegistration(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The message is passed on first, so it is still printed when the test fails over it. Outside
    // a test function there is nothing to fail.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    if (message.contains(QLatin1String(kMissingRegistrationLine)) && QTest::currentTestFunction())
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
}

} // namespace

void ProgramHome::enterInProcess(const QString &home)
{
    // Installing twice would return this very handler as the previous one, and it would then call
    // itself without end.
    if (!g_previousHandler)
        g_previousHandler = qInstallMessageHandler(&failOnMissingRegistration);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")));
    qputenv("QUOKKA_AUDIO_OUTPUT", "null");
    // A test's child process keeps the ports its parent handed it.
    if (qEnvironmentVariableIsEmpty(kTestEnvApiPortVariable))
        TestEnvPorts::closed().enterInProcess();
    QCoreApplication::setOrganizationName(QStringLiteral("Wombeck"));
    QCoreApplication::setApplicationName(QStringLiteral("Quokka"));
}

bool ProgramHome::writeReturningUserSettings(const QString &home)
{
    const QString folder = home + QStringLiteral("/data/Wombeck/Quokka");
    QFile settings(folder + QStringLiteral("/quokka_settings.json"));
    // Truncate drops earlier settings, so the file holds just this one JSON object, joined from
    // the two adjacent literals.
    return QDir().mkpath(folder) && settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           settings.write(R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true,)"
                          R"( "minor_mode.prompt_suppressed.v1": true})") > 0;
}
