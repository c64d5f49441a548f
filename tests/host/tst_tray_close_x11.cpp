// Closing the main window in a real X11 session, with a tray (trayer) and without one: the close
// actions, a click on the icon, a tray that restarts, and a second start's show request. The test
// runs on an X server of its own, so the tray it starts shows in no other test's screen.
#include "host/app_window.h"
#include "host/platform/single_instance.h"
#include "host/platform/window_placement.h"
#include "host/plugins/screen_lookup_plugin.h"
#include "support/web_test_main.h"

#include <QApplication>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// An Xvfb that picks its own free display; ended by its PID.
class PrivateDisplay
{
public:
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char *argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x800x24", "-nolisten",  "tcp",      nullptr};
        // Xvfb reports each taken display it passes over on its way to a free one.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned =
            ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        ::close(fds[1]);
        char number[16] = {};
        const ssize_t got = ::read(fds[0], number, sizeof number - 1);
        ::close(fds[0]);
        if (got <= 0)
            return false;
        m_name = ":" + std::string(number, size_t(got));
        while (!m_name.empty() && (m_name.back() == '\n' || m_name.back() == ' '))
            m_name.pop_back();
        return true;
    }
    ~PrivateDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string &name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::string m_name;
};

qk::EngineProject project()
{
    qk::EngineProject p;
    p.entryPoint = [] {
        qk::Binding::instance()->setRootView(new QWidget);
        return qk::Future<void>::ready();
    };
    return p;
}

// What the X server says of a window.
QString windowInfo(const QWidget &window, const QString &field)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window.winId())});
    info.waitForFinished(5000);
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const int at = out.indexOf(field + QLatin1String(": "));
    return at < 0 ? QString() : out.mid(at + field.size() + 2).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// "IsViewable", "IsUnMapped" or "IsUnviewable".
QString mapState(const QWidget &window)
{
    return windowInfo(window, QStringLiteral("Map State"));
}

// Clicks the middle of a window where the X server has put it (a tray reparents its icons).
bool clickWindow(const QWidget &window)
{
    const int x = windowInfo(window, QStringLiteral("Absolute upper-left X")).toInt();
    const int y = windowInfo(window, QStringLiteral("Absolute upper-left Y")).toInt();
    const int w = windowInfo(window, QStringLiteral("Width")).toInt();
    const int h = windowInfo(window, QStringLiteral("Height")).toInt();
    if (w <= 0 || h <= 0)
        return false;
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(x + w / 2),
                              QString::number(y + h / 2), QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

// The tray icon's own window, once a tray has embedded it.
QWidget *trayIconWindow()
{
    for (QWidget *w : QApplication::allWidgets())
        if (w->inherits("QSystemTrayIconSys") && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

class TestTrayClose : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;
    QProcess m_tray;

    bool startTray()
    {
        m_tray.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                      QStringLiteral("--width"), QStringLiteral("120")});
        return m_tray.waitForStarted(5000) &&
               QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }
    void stopTray()
    {
        m_tray.kill();
        m_tray.waitForFinished(5000);
        QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }

    struct Session
    {
        std::unique_ptr<AppWindow> window;
        std::unique_ptr<qk::MethodChannel> lookup;
        std::unique_ptr<qk::MethodChannel> close;
        QStringList closeCalls;

        bool start()
        {
            window = std::make_unique<AppWindow>(project());
            if (!window->create(QStringLiteral("Quokka")))
                return false;
            auto *messenger = window->engine()->messenger();
            lookup = std::make_unique<qk::MethodChannel>(QStringLiteral("quokka/screen_lookup"), messenger);
            close = std::make_unique<qk::MethodChannel>(QStringLiteral("quokka/window_close"), messenger);
            close->setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
                closeCalls << call.method;
                reply.success();
            });
            return QTest::qWaitFor([this] { return window->shownAfterFirstFrame(); }, 10000) &&
                   QTest::qWaitForWindowExposed(window.get());
        }
        bool call(qk::MethodChannel &channel, const QString &method, const qk::ChannelValue &args = {})
        {
            const auto reply = channel.invokeMethod(method, args);
            return QTest::qWaitFor([&] { return reply.isReady(); }, 5000) && reply.result().isSuccess();
        }
        bool setLookup(bool active)
        {
            return call(*lookup, "configure",
                        qk::ChannelMap{{"active", active}, {"hotkey", qk::ChannelMap{}}});
        }
        ScreenLookupPlugin *plugin() const { return window->screenLookup(); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }
    void cleanup()
    {
        if (m_tray.state() != QProcess::NotRunning)
            stopTray();
    }

    // Without a tray nothing may leave the window out of reach: a close that would hide it
    // minimises it instead, and a second start brings it back.
    void withoutATrayTheWindowStays_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<QString>("request");
        QTest::newRow("tray close") << "tray" << false << "close";
        QTest::newRow("no action, lookup on") << "" << true << "close";
        QTest::newRow("hide from the application") << "tray" << false << "hide";
    }
    void withoutATrayTheWindowStays()
    {
        QFETCH(QString, action);
        QFETCH(bool, lookup);
        QFETCH(QString, request);
        Session s;
        QVERIFY(s.start());
        QVERIFY(s.setLookup(lookup));
        if (!action.isEmpty())
            QVERIFY(s.call(*s.close, "configure", action));
        if (request == QLatin1String("close"))
            QVERIFY(!s.window->close());
        else
            QVERIFY(s.call(*s.close, "hide"));
        QTest::qWait(100);
        QCOMPARE(mapState(*s.window), QStringLiteral("IsViewable"));
        QVERIFY(!s.plugin()->isHiddenToTray());
        QVERIFY(!s.plugin()->isTrayIconShown());
        s.window->showMainWindow();
        QTRY_VERIFY(!s.window->isMinimized());
        QCOMPARE(mapState(*s.window), QStringLiteral("IsViewable"));
    }

    void closeActionsWithATray()
    {
        QVERIFY(startTray());
        Session s;
        QVERIFY(s.start());

        // "ask": the window stays and the application is asked; the placement is saved all the same.
        QSettings(QStringLiteral("Wombeck"), QStringLiteral("Quokka")).remove(WindowPlacement::kValueName);
        QVERIFY(s.call(*s.close, "configure", "ask"));
        QVERIFY(!s.window->close());
        QVERIFY(WindowPlacement::load());
        QTRY_COMPARE(s.closeCalls, QStringList{"closeRequested"});
        QCOMPARE(mapState(*s.window), QStringLiteral("IsViewable"));
        QVERIFY(!s.plugin()->isTrayIconShown());

        // The application's answer to the question: the tray, then "hide".
        QVERIFY(s.call(*s.close, "configure", "tray"));
        QVERIFY(s.call(*s.close, "hide"));
        QTRY_COMPARE(mapState(*s.window), QStringLiteral("IsUnMapped"));
        QVERIFY(s.plugin()->isTrayIconShown());

        // A click on the icon brings the window back; the icon goes, as lookup is off.
        QTRY_VERIFY(trayIconWindow());
        QTRY_VERIFY(mapState(*trayIconWindow()) == QLatin1String("IsViewable"));
        QVERIFY(clickWindow(*trayIconWindow()));
        QTRY_COMPARE(mapState(*s.window), QStringLiteral("IsViewable"));
        QVERIFY(!s.plugin()->isHiddenToTray());
        QVERIFY(!s.plugin()->isTrayIconShown());

        // Every later close hides it; the icon stays while lookup is on, also after a reveal.
        QVERIFY(s.setLookup(true));
        QVERIFY(s.plugin()->isTrayIconShown());
        QVERIFY(!s.window->close());
        QTRY_COMPARE(mapState(*s.window), QStringLiteral("IsUnMapped"));
        // A second start of the same profile asks the running one to show itself: through the same
        // reveal, and the window gets the focus.
        QTemporaryDir runtime;
        SingleInstance running(runtime.path(), QStringLiteral("/profile"));
        QVERIFY(running.ensure(false));
        connect(&running, &SingleInstance::showRequested, s.window.get(), &AppWindow::showMainWindow);
        const QFuture<bool> secondStart = QtConcurrent::run([folder = runtime.path()] {
            SingleInstance second(folder, QStringLiteral("/profile"));
            return !second.ensure(false) && second.forward(QString(), 5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(secondStart.isFinished(), 10000);
        QVERIFY(secondStart.result());
        QTRY_COMPARE(mapState(*s.window), QStringLiteral("IsViewable"));
        QTRY_VERIFY(s.window->isActiveWindow());
        QVERIFY(s.plugin()->isTrayIconShown());

        // Quit from the application: the window closes even though the action is "tray".
        QVERIFY(s.call(*s.close, "quit"));
        QTRY_VERIFY(!s.window->isVisible());
        QVERIFY(!s.plugin()->isActive());
    }

    void aRestartedTrayGetsTheIconBack_data()
    {
        QTest::addColumn<bool>("trayAtStart");
        QTest::addColumn<bool>("lookup");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("icon");
        QTest::newRow("lookup on") << true << true << false << true;
        QTest::newRow("hidden to the tray") << true << false << true << true;
        QTest::newRow("neither") << true << false << false << false;
        QTest::newRow("lookup on, the first tray starts later") << false << true << false << true;
    }
    void aRestartedTrayGetsTheIconBack()
    {
        QFETCH(bool, trayAtStart);
        QFETCH(bool, lookup);
        QFETCH(bool, hidden);
        QFETCH(bool, icon);
        if (trayAtStart)
            QVERIFY(startTray());
        Session s;
        QVERIFY(s.start());
        QVERIFY(s.setLookup(lookup));
        if (hidden) {
            QVERIFY(s.call(*s.close, "configure", "tray"));
            QVERIFY(!s.window->close());
        }
        QCOMPARE(s.plugin()->isTrayIconShown(), icon && trayAtStart);

        if (trayAtStart)
            stopTray();
        QVERIFY(startTray());
        QTRY_COMPARE(s.plugin()->isTrayIconShown(), icon);
        if (!icon) {
            QTest::qWait(300);
            QVERIFY(!trayIconWindow());
            return;
        }
        // The new tray embeds the icon, and its click still reveals the window.
        QTRY_VERIFY(trayIconWindow());
        QTRY_VERIFY(mapState(*trayIconWindow()) == QLatin1String("IsViewable"));
        QVERIFY(clickWindow(*trayIconWindow()));
        QTRY_COMPARE(mapState(*s.window), QStringLiteral("IsViewable"));
        QVERIFY(!s.plugin()->isHiddenToTray());
    }
};

int main(int argc, char **argv)
{
    PrivateDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // With lookup on, the panel brings up the web engine in this process.
    prepareWebEngineForTests();
    QApplication app(argc, argv);
    // The test decides when windows close; the last one closing must not end the run.
    app.setQuitOnLastWindowClosed(false);
    TestTrayClose test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray_close_x11.moc"
