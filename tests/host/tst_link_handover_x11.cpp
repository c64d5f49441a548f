// Links in a real X11 session: the running program takes a second start's episode link and opens
// it as the player, refuses a taken-down show, opens a start link after start-up; and the share
// sheet's "Copy link" puts the link on the X11 clipboard with its toast.
#include "app/localization/translator.h"
#include "features/share/share_menus.h"
#include "platform/process_restart.h"
#include "support/program_home.h"
#include "support/standin_server.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The first two tests run the program as a child process and follow its log, while the last one
// shows the share sheet inside this process. Only the first two use the servers and the settings
// file.
class TestLinkHandoverX11 : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_data;
    QString m_program;
    std::unique_ptr<StandinServerProcess> m_api, m_auth;

    // Each start gets the same home and directories, which is what lets a second start find the
    // program already running. Both servers must be up, since their ports are put into the
    // environment here.
    std::unique_ptr<QProcess> start(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        // Begins with the surrounding environment so that the X display is passed on, then
        // replaces the parts that would lead to the user's real profile.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Removed so that a value inherited from the surroundings cannot affect how the program
        // starts.
        env.remove(qk::ProcessRestart::kRelaunchVariable);
        TestEnvPorts{m_api->port(), m_auth->port()}.insertInto(env);
        p->setProcessEnvironment(env);
        // Log lines may go to standard error. Merged, they come in through the same readAll() as
        // standard output.
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(m_program, args);
        return p;
    }
    // Adds new output to what was read before, so a text split between two reads is still found,
    // and one already seen matches at once. The wait also ends when the process does. The last
    // check tells these apart: a program that dies without printing the text gives false right
    // away instead of after 15 seconds.
    static bool waitFor(QProcess &p, QByteArray &output, const QByteArray &text, int ms = 15000)
    {
        return QTest::qWaitFor(
                   [&] {
                       output += p.readAll();
                       return output.contains(text) || p.state() == QProcess::NotRunning;
                   },
                   ms) &&
               output.contains(text);
    }
    // The second start must end by itself within five seconds and with code 0. One that opened as
    // a separate program would keep running and fail the wait.
    void handOver(const QString &link)
    {
        auto second = start({link});
        QVERIFY(second->waitForFinished(5000));
        QCOMPARE(second->exitCode(), 0);
    }
    // Does nothing for a program that has already ended, so it can be called whatever state the
    // test left.
    static void stop(QProcess &p)
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDir().mkpath(m_home.filePath("runtime"));
        // The XDG rules require the runtime directory to be accessible to its owner alone.
        QFile::setPermissions(m_home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Opening a file for writing does not create its directories, so they come first.
        QDir().mkpath(m_home.filePath("data/Wombeck/Quokka"));
        QFile settings(m_home.filePath("data/Wombeck/Quokka/quokka_settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // Onboarded already: links wait while onboarding is shown.
        settings.write(R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true})");
        settings.close();
        m_program = qEnvironmentVariable("QUOKKA_BINARY_DIR") + "/bin/quokka";
        QVERIFY2(QFile::exists(m_program), qPrintable(m_program));
        // The test environment's two servers on free ports; the generated feeds need no sample files.
        m_api = std::make_unique<StandinServerProcess>(m_data.path());
        m_auth = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_api->start(), qPrintable(m_api->error()));
        QVERIFY2(m_auth->start(), qPrintable(m_auth->error()));
    }

    void aHandedOverLinkOpensInTheRunningProgram()
    {
        auto first = start({});
        QByteArray out;
        // The link is handed over only after this line, when the first program is far enough along
        // to receive it as a running one.
        QVERIFY2(waitFor(*first, out, "Bootstrap redirect"), out.constData());
        handOver(QStringLiteral("quokka://e/show-long-feed?g=long-0003"));
        // coldStart=false tells that the link reached a program already running. The path gives
        // the show and the g parameter the episode, so "e/show-long-feed?g=long-0003" becomes the
        // target (show-long-feed, long-0003).
        QVERIFY2(waitFor(*first, out,
                         "Deep link received coldStart=false EpisodeLinkTarget(show-long-feed, long-0003)"),
                 out.right(2000).constData());
        QVERIFY2(waitFor(*first, out, "Deep link opens the player showId=show-long-feed guid=long-0003"),
                 out.right(2000).constData());
        // A link to a taken-down show is refused with its toast.
        handOver(QStringLiteral("quokka://s/show-taken-down"));
        QVERIFY2(waitFor(*first, out, "Deep link refused, taken down: ShowLinkTarget(show-taken-down)"),
                 out.right(2000).constData());
        // A refused link must leave the program running.
        QVERIFY(first->state() == QProcess::Running);
        stop(*first);
    }

    void aStartLinkOpensAfterStartUp()
    {
        // The link is an argument of the only running program, the earlier test having stopped its
        // own. It is therefore logged with coldStart=true and not handed over.
        auto first = start({QStringLiteral("quokka://s/show-picture-book")});
        QByteArray out;
        QVERIFY2(waitFor(*first, out, "Deep link received coldStart=true ShowLinkTarget(show-picture-book)"),
                 out.right(2000).constData());
        // The show page asks for its show once the shell stands.
        QVERIFY2(waitFor(*first, out, "/api/v1/podcast/shows/show-picture-book"),
                 out.right(2000).constData());
        // Both texts are in the same collected output, so their positions give their order: the
        // show is requested only after the start-up redirect.
        QVERIFY(out.indexOf("Bootstrap redirect") < out.indexOf("/api/v1/podcast/shows/show-picture-book"));
        stop(*first);
    }

    void copyLinkPutsTheLinkOnTheClipboard()
    {
        QWidget window;
        window.resize(900, 600);
        // The sheet and its toast are looked for in this window further down, so it is registered
        // before the sheet is opened.
        OverlayHost::setMainWindow(&window);
        auto *anchor = new QWidget(&window);
        anchor->setGeometry(800, 20, 44, 44);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Emptied first, so that a link found later can only have come from the click.
        QGuiApplication::clipboard()->clear();
        const QString link = QStringLiteral("https://quokka.fm/quokka/s/show-long-feed");
        const auto closed =
            showShareSheet(anchor, QStringLiteral("description"), link, QStringLiteral("Title"));
        ActionRow *copy = nullptr;
        // The sheet may build its row after the call returns, so the search is repeated until it
        // finds one. The extra parentheses keep the assignment together inside the macro.
        QTRY_VERIFY((copy = window.findChild<ActionRow *>()));
        // This desktop offers exactly one way to share.
        QCOMPARE(window.findChildren<ActionRow *>().size(), 1);
        // Compared through the translation key, so the test holds in any interface language.
        QCOMPARE(copy->label(), trKey(QStringLiteral("share.copyLink")));
        QTRY_VERIFY(copy->isVisible());
        // Clicked only once visible, at the centre of the row, as a user would.
        QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
        QTRY_VERIFY(closed.isReady());
        // X11 has a separate selection for marked text, so the clipboard proper is named. The text
        // is retried because it may arrive a little after the click.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), link);
        auto *queue = ToastQueue::of(&window, false);
        // The queue is checked before its current toast, so a missing one fails the test here
        // instead of crashing the comparisons below.
        QVERIFY(queue && queue->current());
        QCOMPARE(queue->current()->message(), trKey(QStringLiteral("share.linkCopied")));
        QCOMPARE(queue->current()->title(), trKey(QStringLiteral("share.title")));
        // The window is a local object, so its registration is withdrawn before it is destroyed.
        // Otherwise the host would keep a pointer to a dead window.
        OverlayHost::setMainWindow(nullptr);
    }
};

// The share sheet test needs widgets and a clipboard, so this process is a full GUI application,
// although the link tests would need only its event loop.
QTEST_MAIN(TestLinkHandoverX11)
#include "tst_link_handover_x11.moc"
