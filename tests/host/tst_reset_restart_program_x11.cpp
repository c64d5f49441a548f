// The whole program with closing to the tray stored and a tray on screen: the full reset from the
// about page (five taps on the app name, then Reset) ends the running process although its window
// hides to the tray when closed, and the program started in its place runs with fresh state
// (onboarding again, no stored close behaviour). The test has a display, a session bus and an
// accessibility bus of its own, so the tray and the clicks reach no other test.
// quokka-test-timeout: 480 (the reset waits on the desktop bus)
// glib's headers use "signals" as a name: they come before Qt's.
#include "support/accessible_objects.h"

#include "support/isolated_desktop.h"
#include "support/program_home.h"
#include "support/running_program.h"
#include "support/standin_server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QtTest>

#include <csignal>
#include <cstdio>

class TestResetRestartProgram : public QObject
{
    Q_OBJECT

    ProgramHome m_home;
    StandinServerProcess m_standin;
    QProcess m_tray;
    // The process the reset started, which is not this test's child.
    qint64 m_relaunched = 0;

    QString settingsPath() const { return m_home.filePath("data/Wombeck/Quokka/quokka_settings.json"); }
    QJsonObject settings() const
    {
        QFile f(settingsPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    // The first showing object of the process that matches, once it stays in place (pages slide in).
    std::optional<Accessible> waitForObject(qint64 pid, const std::function<bool(const Accessible &)> &match,
                                            int ms = 20000)
    {
        std::optional<Accessible> found, previous;
        QList<Accessible> last;
        (void)QTest::qWaitFor(
            [&] {
                last = showingObjects(pid);
                const auto hit = std::find_if(last.cbegin(), last.cend(), match);
                const std::optional<Accessible> now =
                    hit == last.cend() ? std::nullopt : std::optional<Accessible>(*hit);
                if (now && previous && now->box == previous->box)
                    found = now;
                previous = now;
                return found.has_value();
            },
            ms);
        if (!found)
            for (const Accessible &a : std::as_const(last))
                qInfo() << "showing:" << a.role << a.name << a.description << a.box;
        return found;
    }
    static auto named(const QString &name, AtspiRole role)
    {
        return [name, role](const Accessible &a) {
            return a.name == name && a.role == role && !a.box.isEmpty();
        };
    }
    void click(const Accessible &a, int times = 1)
    {
        const QPoint at = a.box.center();
        QVERIFY(
            runTool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        QTest::qWait(150);
        QVERIFY(runTool("xdotool", {"click", "--repeat", QString::number(times), "--delay", "150", "1"}));
    }

    // The program's main window on this display, other than the process given, and its process.
    qint64 otherProgramWindow(qint64 notThis)
    {
        QString out;
        if (!runTool("xdotool", {"search", "--onlyvisible", "--name", "^Quokka$"}, &out))
            return 0;
        for (const QString &window : out.split('\n', Qt::SkipEmptyParts)) {
            QString pid;
            if (runTool("xdotool", {"getwindowpid", window.trimmed()}, &pid) && pid.toLongLong() > 0 &&
                pid.toLongLong() != notThis)
                return pid.toLongLong();
        }
        return 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "trayer"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
        QVERIFY(m_home.isValid());
        QVERIFY(atspi_init() >= 0);
        QVERIFY2(m_standin.startWithAuth(), qPrintable(m_standin.error()));
        m_home.setPorts({m_standin.port(), m_standin.authPort()});
        m_tray.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120")});
        QVERIFY(m_tray.waitForStarted(5000));
    }

    void cleanupTestCase()
    {
        if (m_relaunched > 0) {
            ::kill(pid_t(m_relaunched), SIGTERM);
            (void)QTest::qWaitFor(
                [this] { return !QFile::exists(QStringLiteral("/proc/%1").arg(m_relaunched)); }, 10000);
            if (QFile::exists(QStringLiteral("/proc/%1").arg(m_relaunched)))
                ::kill(pid_t(m_relaunched), SIGKILL);
        }
        m_tray.kill();
        m_tray.waitForFinished(5000);
    }

    void resetRestartsWithCloseToTrayStored()
    {
        m_standin.control("POST", QStringLiteral("/__state"), {{"version_policy", {{"status", "none"}}}});
        {
            QFile f(settingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // No minor-mode prompt over the shell.
            f.write(R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true,)"
                    R"( "minor_mode.prompt_suppressed.v1": true, "window_close.behavior.v1": "tray"})");
        }
        // The output goes to a file, which the process the reset starts writes to as well (a pipe
        // would close with the first process).
        QProcessEnvironment env = m_home.environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("LANG", "en_US.UTF-8");
        env.insert("LC_ALL", "en_US.UTF-8");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.remove("LANGUAGE");
        const QString logPath = m_home.filePath("program.log");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setStandardOutputFile(logPath, QIODevice::Append);
        program.setStandardErrorFile(logPath, QIODevice::Append);
        program.start(ProgramHome::program());
        const auto log = [&logPath] {
            QFile f(logPath);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QVERIFY2(QTest::qWaitFor([&] { return log().contains("Bootstrap redirect onboarded=true"); }, 30000),
                 qPrintable(log().right(4000)));
        const qint64 pid = program.processId();
        QString window;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return runTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)},
                               &window) &&
                       !(window = window.section('\n', 0, 0).trimmed()).isEmpty();
            },
            20000));
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", window, "1200", "760"}));
        QVERIFY(runTool("xdotool", {"windowfocus", "--sync", window}));

        // Closing the window hides it to the tray: the close behaviour is in force.
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

        const auto tab =
            waitForObject(pid, [](const Accessible &a) { return a.name == u"Settings" && !a.box.isEmpty(); });
        QVERIFY(tab);
        click(*tab);
        const auto about =
            waitForObject(pid, [](const Accessible &a) { return a.name == u"About" && !a.box.isEmpty(); });
        QVERIFY(about);
        click(*about);
        const auto name = waitForObject(pid, named(QStringLiteral("Quokka"), ATSPI_ROLE_LABEL));
        QVERIFY(name);
        click(*name, 5);
        const auto reset = waitForObject(pid, named(QStringLiteral("Reset"), ATSPI_ROLE_PUSH_BUTTON));
        QVERIFY(reset);
        click(*reset);

        // The old process ends; another one shows the program's window.
        // The reset first clears the stores and signs out (a desktop bus without a secret service
        // makes each secret step wait for its answer).
        QVERIFY2(QTest::qWaitFor([&] { return log().contains("App reset requested"); }, 20000),
                 qPrintable(log().right(4000)));
        QVERIFY2(program.waitForFinished(180000), qPrintable(log().right(4000)));
        QVERIFY2(log().contains("App reset done, restarting"), qPrintable(log().right(4000)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(QTest::qWaitFor([&] { return (m_relaunched = otherProgramWindow(pid)) > 0; }, 60000),
                 qPrintable(log().right(4000)));
        // The new process starts from the beginning: onboarding.
        QVERIFY2(QTest::qWaitFor([&] { return log().contains("Bootstrap redirect onboarded=false"); }, 30000),
                 qPrintable(log().right(4000)));

        // Fresh state: onboarding again and no close behaviour, and the old process wrote nothing back.
        QVERIFY(QTest::qWaitFor([this] { return !settings().isEmpty(); }, 10000));
        const QJsonObject fresh = settings();
        QVERIFY2(!fresh.value("onboarding.completed.v1").toBool(), qPrintable(QJsonDocument(fresh).toJson()));
        QVERIFY2(!fresh.contains("window_close.behavior.v1"), qPrintable(QJsonDocument(fresh).toJson()));
        QCOMPARE(fresh.value("app_env.selected.v1").toString(), QStringLiteral("test1"));
        QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(m_relaunched)));
    }
};

int main(int argc, char **argv)
{
    IsolatedDesktop desktop;
    if (!desktop.start(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    QApplication app(argc, argv);
    TestResetRestartProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_reset_restart_program_x11.moc"
