// Screen lookup from end to end, as the user meets it: the host window and the application library
// in a fresh test-environment profile, signed in at the stand-in, with screen lookup and enhanced
// lookup switched on; another program (a child process) shows "serendipity" as text and "harbour"
// only as an image. The shortcut sent with xdotool over each word opens the lookup panel beside the
// pointer, the stand-in is asked for that word, and the program's log tells which way the word was
// read (accessibility text or OCR); Escape closes the panel. The program's standard error is kept
// in a file to be read, and passed through when the test ends.
#include "app/main.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "features/screen_lookup/screen_lookup_settings.h"
#include "host/app_window.h"
#include "services/auth/auth_controller.h"
#include "services/captcha/captcha_failover.h"

#include "support/isolated_desktop.h"
#include "support/program_home.h"
#include "support/running_program.h"
#include "support/standin_server.h"
#include "support/web_test_main.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kTargetArgument = QStringLiteral("--lookup-target");

// Where the program's standard error goes while the test runs, and the test's own.
QString g_stderrPath;
int g_savedStderr = -1;

QString programErrors()
{
    QFile file(g_stderrPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The target program: a word as text and a word only painted, each point printed for the test.
int runTarget(int argc, char **argv)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QWidget window;
    window.setGeometry(60, 80, 520, 240);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    window.setFont(font);
    auto *text = new QTextEdit(&window);
    text->setReadOnly(true);
    text->setPlainText(QStringLiteral("serendipity"));
    text->setGeometry(10, 10, 500, 60);
    auto *image = new QLabel(&window);
    QPixmap pixmap(360, 80);
    pixmap.fill(Qt::white);
    {
        QPainter painter(&pixmap);
        QFont big = font;
        big.setPixelSize(40);
        painter.setFont(big);
        painter.setPen(Qt::black);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("harbour"));
    }
    image->setPixmap(pixmap);
    image->setGeometry(10, 140, 360, 80);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QTextCursor cursor(text->document());
    cursor.setPosition(4);
    const QPoint word = text->viewport()->mapToGlobal(text->cursorRect(cursor).center());
    const QPoint picture = image->mapToGlobal(image->rect().center());
    std::printf("serendipity %d %d\nharbour %d %d\nready\n", word.x(), word.y(), picture.x(), picture.y());
    std::fflush(stdout);
    return app.exec();
}

QWidget *panel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == u"screenLookupPanel")
            return w;
    return nullptr;
}

// Shown where the user can see it (a prepared panel waits mapped outside every screen).
bool panelShown()
{
    QWidget *w = panel();
    return w && w->isVisible() && QGuiApplication::primaryScreen()->geometry().contains(w->geometry());
}

} // namespace

class TestScreenLookupEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    std::optional<StandinServerProcess> m_api;
    std::unique_ptr<AppWindow> m_window;
    QProcess m_target;
    QHash<QString, QPoint> m_points;

    bool lookedUp(const QString &word)
    {
        return !m_api->requests(QStringLiteral("/api/v1/podcast/dict/") + word).empty();
    }

    // The shortcut over a point of the target; true once the panel shows beside the pointer.
    void lookUpAt(const QPoint &point)
    {
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()),
                                                    QString::number(point.y())}));
        QTest::qWait(200);
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+d")}));
        QVERIFY2(QTest::qWaitFor(panelShown, 15000), qPrintable(programErrors().right(2000)));
        // Beside the pointer: near it, without covering it.
        const QRect shown = panel()->geometry();
        QVERIFY2(!shown.contains(point), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(shown.x())
                                                        .arg(shown.y())
                                                        .arg(shown.width())
                                                        .arg(shown.height())));
        QVERIFY(shown.adjusted(-60, -60, 60, 60).contains(point));
    }

    void closeWithEscape()
    {
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
        QVERIFY(QTest::qWaitFor([] { return !panelShown(); }, 10000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = m_tmp.path();
        ProgramHome::enterInProcess(m_home);

        // An unlocked keyring for the session: a locked one would prompt, and the prompt holds the
        // keyboard so that no shortcut reaches the program.
        QProcess keyring;
        keyring.setProcessChannelMode(QProcess::MergedChannels);
        keyring.start(QStringLiteral("bash"),
                      {qEnvironmentVariable("QUOKKA_SOURCE_DIR") + "/tests/support/start-secret-service.sh"});
        QVERIFY(keyring.waitForFinished(30000));
        QVERIFY2(keyring.exitCode() == 0, keyring.readAll().constData());

        // One stand-in on both ports, so the session its sign-in issues opens the API too.
        QDir().mkpath(m_home + "/standin-data");
        m_api.emplace(m_home + "/standin-data");
        QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
        TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
        const QString settings = m_home + "/data/Wombeck/Quokka/quokka_settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        QJsonObject stored{{QStringLiteral("app_env.selected.v1"), QStringLiteral("test1")},
                           {QStringLiteral("onboarding.completed.v1"), true},
                           {QString::fromLatin1(ScreenLookupSettings::kEnabledKey), true},
                           {QString::fromLatin1(ScreenLookupSettings::kEnhancedKey), true}};
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(stored).toJson()) > 0);
        file.close();

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        QVERIFY(QTest::qWaitFor([] { return AuthController::to() && ScreenLookupController::to(); }, 30000));
        // Out of the target's way: a trigger over one of the program's own windows does nothing.
        QVERIFY(QTest::qWaitFor([this] { return m_window->shownAfterFirstFrame(); }, 60000));
        m_window->setGeometry(700, 420, 560, 360);

        // Signed in through the phone code, as the sign-in page does.
        auto *auth = AuthController::to();
        const QString phone = QStringLiteral("13800138000");
        CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
        auto sent = auth->sendOtp(m_api->sliderTicket(), phone);
        QVERIFY(QTest::qWaitFor([&] { return sent.isReady(); }, 10000));
        QVERIFY(!sent.hasError() && sent.result());
        auto verified = auth->verifyOtp(QStringLiteral("123456"), phone);
        QVERIFY(QTest::qWaitFor([&] { return verified.isReady(); }, 10000));
        QVERIFY(auth->isLoggedIn());
        ScreenLookupController *lookup = ScreenLookupController::to();
        QVERIFY(QTest::qWaitFor([lookup] { return lookup->active(); }, 10000));
        QVERIFY(lookup->lookupSettings().enhanced.value());
        // The host's answer to the configuration (the grab of the shortcut).
        QTest::qWait(1000);
        QCOMPARE(lookup->status.value(), HotkeyStatus::ok);

        // The other program, started last so that its window is on top.
        m_target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_target.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_target.start(QCoreApplication::applicationFilePath(), {kTargetArgument});
        QVERIFY(m_target.waitForStarted());
        while (true) {
            while (!m_target.canReadLine())
                QVERIFY2(m_target.waitForReadyRead(20000), "the target window printed nothing");
            const QStringList fields = QString::fromLocal8Bit(m_target.readLine()).trimmed().split(u' ');
            if (fields.first() == u"ready")
                break;
            if (fields.size() == 3)
                m_points.insert(fields[0], QPoint(fields[1].toInt(), fields[2].toInt()));
        }
        // The accessibility tree of a new window takes a moment to be offered.
        QTest::qWait(1000);
    }

    void cleanupTestCase()
    {
        if (m_target.state() != QProcess::NotRunning) {
            m_target.terminate();
            m_target.waitForFinished(5000);
        }
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void textUnderThePointerIsReadThroughAccessibility()
    {
        lookUpAt(m_points.value(QStringLiteral("serendipity")));
        QVERIFY(QTest::qWaitFor([this] { return lookedUp(QStringLiteral("serendipity")); }, 10000));
        QVERIFY2(programErrors().contains(u"Screen lookup UIA path=text result=word"),
                 qPrintable(programErrors().right(2000)));
        closeWithEscape();
    }

    void wordsOnlyPaintedAreReadByOcr()
    {
        lookUpAt(m_points.value(QStringLiteral("harbour")));
        QVERIFY(QTest::qWaitFor([this] { return lookedUp(QStringLiteral("harbour")); }, 15000));
        QVERIFY2(programErrors().contains(u"Screen lookup OCR result=word"),
                 qPrintable(programErrors().right(2000)));
        closeWithEscape();
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && argv[1] == kTargetArgument)
        return runTarget(argc, argv);
    // A runtime folder of its own: the keyring daemon finds its running instance through the
    // runtime folder, and another test's daemon (on another bus) would leave this session's keyring
    // locked, its prompt holding the keyboard.
    QTemporaryDir runtime;
    if (!runtime.isValid() ||
        !QFile::setPermissions(runtime.path(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return 1;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    IsolatedDesktop desktop;
    if (!desktop.start(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    // The program's standard error into a file the test reads; passed through at the end.
    QTemporaryDir logs;
    g_stderrPath = logs.filePath(QStringLiteral("stderr.log"));
    std::fflush(stderr);
    g_savedStderr = ::dup(STDERR_FILENO);
    const int log = ::open(QFile::encodeName(g_stderrPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
        ::dup2(log, STDERR_FILENO);
        ::close(log);
    }
    int code = 0;
    {
        prepareWebEngineForTests();
        QApplication app(argc, argv);
        TestScreenLookupEndToEnd test;
        code = QTest::qExec(&test, argc, argv);
    }
    std::fflush(stderr);
    const QByteArray errors = programErrors().toLocal8Bit();
    ::dup2(g_savedStderr, STDERR_FILENO);
    std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
    return code;
}

#include "tst_screen_lookup_end_to_end_x11.moc"
