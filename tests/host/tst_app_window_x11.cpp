// The main window in a real X11 session: shown after the first frame, remembered placement,
// lifecycle from hide and minimise.
#include "host/app_window.h"
#include "host/platform/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each test puts a placement string into the settings, builds a window on a bare one-widget
// project and waits for the first frame before it checks anything. The window reads and writes the
// same settings key as the tests, so that key is the state they share, and each test stores its
// own value before creating the window. The settings location is moved once, ahead of all tests.
class TestAppWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

    // The entry point hands the engine a plain named widget and returns a finished future, so the
    // window gets a first frame without starting the application itself.
    static qk::EngineProject project()
    {
        qk::EngineProject p;
        p.entryPoint = [] {
            auto *root = new QWidget;
            root->setObjectName(QStringLiteral("root"));
            qk::Binding::instance()->setRootView(root);
            return qk::Future<void>::ready();
        };
        return p;
    }

    static void store(const QString &text)
    {
        QSettings settings(QStringLiteral("Wombeck"), QStringLiteral("Quokka"));
        settings.setValue(WindowPlacement::kValueName, text);
        settings.sync();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both redirections come before the first QSettings object, because Qt works out the
        // user's config directory once per process.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QStandardPaths::setTestModeEnabled(true);
    }

    void showsAfterTheFirstFrameAndSavesOnClose()
    {
        store(QString());
        AppWindow window(project());
        QVERIFY(window.create(QStringLiteral("Quokka")));
        // Creating the window must not show it; only the event loop, run by the next line, brings
        // the first frame.
        QVERIFY(!window.isVisible());
        QTRY_VERIFY(window.shownAfterFirstFrame());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Quokka"));
        QCOMPARE(window.minimumSize(), QSize(360, 600));
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("root")));

        window.resize(900, 700);
        // An X11 resize is settled through the event loop, so the test waits for it before the
        // close saves the size.
        QTRY_COMPARE(window.size(), QSize(900, 700));
        window.close();
        QSettings settings(QStringLiteral("Wombeck"), QStringLiteral("Quokka"));
        auto saved = WindowPlacement::parse(settings.value(WindowPlacement::kValueName).toString());
        QVERIFY(saved.has_value());
        QCOMPARE(saved->normal.size(), QSize(900, 700));
        QVERIFY(!saved->maximised);
    }

    void restoresAndBringsBackAnOffScreenPlacement()
    {
        // The numbers are two corners: 9700 - 9000 by 9600 - 9000 gives the 700 x 600 checked
        // below, so only the position may change.
        store(QStringLiteral("v1 9000 9000 9700 9600 0"));
        AppWindow window(project());
        QVERIFY(window.create(QStringLiteral("Quokka")));
        QTRY_VERIFY(window.shownAfterFirstFrame());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Overlap is enough here; the window need not lie wholly on the screen.
        QVERIFY(screen.intersects(window.geometry()));
        QCOMPARE(window.size(), QSize(700, 600));
    }

    void lifecycleFollowsHideAndShow()
    {
        store(QString());
        AppWindow window(project());
        QVERIFY(window.create(QStringLiteral("Quokka")));
        QTRY_VERIFY(window.shownAfterFirstFrame());
        // The reference belongs to the window's engine and must not outlive the window.
        auto &lifecycle = window.engine()->lifecycle();
        QCOMPARE(lifecycle.value(), qk::AppLifecycleState::Resumed);
        window.hide();
        QTRY_COMPARE(lifecycle.value(), qk::AppLifecycleState::Paused);
        window.showMainWindow();
        QTRY_COMPARE(lifecycle.value(), qk::AppLifecycleState::Resumed);
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window_x11.moc"
