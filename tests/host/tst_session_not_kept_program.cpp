// The host window and the application library in a fresh test-environment profile on a desktop
// without a secret service (no session bus at all): signing in works, the session lives in memory,
// and the user is told once in the run that the sign-in will not be kept; signing out and in again
// says nothing more.
#include "app/localization/translator.h"
#include "app/main.h"
#include "host/app_window.h"
#include "services/auth/auth_controller.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"

#include "support/program_home.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

namespace {

const char *const kToldLine = "[Auth] told that the sign-in is kept for this run only";

int toldCount()
{
    int n = 0;
    for (const AppLogRecord &r : AppLogger::instance().records())
        n += r.text().contains(QLatin1String(kToldLine)) ? 1 : 0;
    return n;
}

// The toasts on screen now, in every window.
QStringList toastTexts()
{
    QStringList out;
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QLabel *label : top->findChildren<QLabel *>(QStringLiteral("app-toast-message")))
            if (label->isVisible())
                out << label->text();
    return out;
}

} // namespace

class TestSessionNotKeptProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::optional<StandinServerProcess> m_api;
    std::unique_ptr<AppWindow> m_window;

private Q_SLOTS:
    void initTestCase()
    {
        ProgramHome::enterInProcess(m_tmp.path());
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        m_api.emplace();
        QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
        TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
        const QString settings = m_tmp.path() + "/data/Wombeck/Quokka/quokka_settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        std::ofstream(settings.toStdString()) << R"({"app_env.selected.v1": "test1"})";

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        QVERIFY(QTest::qWaitFor([] { return AuthController::to() != nullptr; }, 30000));
        // The stored session is looked for at start; with no secret service the store falls back.
        QVERIFY(QTest::qWaitFor([] { return !SecretStore::instance().isPersistent(); }, 20000));
        QCOMPARE(toldCount(), 0);
    }

    void cleanupTestCase()
    {
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void toldOnceThatTheSignInIsNotKept()
    {
        const QString message = trKey(QStringLiteral("auth.sessionNotKept"));
        QVERIFY(!message.isEmpty() && message != QStringLiteral("auth.sessionNotKept"));
        QVERIFY(signInWithStandinCode(*m_api, QStringLiteral("13800138000")));
        QVERIFY(QTest::qWaitFor([] { return AuthController::to()->isLoggedIn(); }, 10000));
        QVERIFY2(QTest::qWaitFor([&] { return toastTexts().contains(message); }, 10000),
                 qPrintable(toastTexts().join(QStringLiteral(" | "))));
        QCOMPARE(toldCount(), 1);

        // Signing out and in again in the same run: nothing more is said.
        const auto out = AuthController::to()->logout();
        QVERIFY(waitReady(out));
        QVERIFY(QTest::qWaitFor([] { return !AuthController::to()->isLoggedIn(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !toastTexts().contains(message); }, 15000));
        QVERIFY(signInWithStandinCode(*m_api, QStringLiteral("13800138000")));
        QVERIFY(QTest::qWaitFor([] { return AuthController::to()->isLoggedIn(); }, 10000));
        QTest::qWait(1500);
        QVERIFY(!toastTexts().contains(message));
        QCOMPARE(toldCount(), 1);
    }
};

int main(int argc, char **argv)
{
    // No session bus: no secret service can answer (and none is started for the run).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quokka-test-bus");
    QApplication app(argc, argv);
    TestSessionNotKeptProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_session_not_kept_program.moc"
