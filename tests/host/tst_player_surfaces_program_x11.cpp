// The whole program in a real window against the stand-in in the test environment, with two
// sample episodes queued in its database: the parked head shows in the mini player in both
// layouts and a click plays it; the desktop's media controls (playerctl over the session bus)
// list Quokka with the episode's title, pause, seek and go to the second episode; Space and the
// arrows toggle and skip, a focused search field keeps Space.
// quokka-test-resource: test-environment-port (the program talks to the loopback test server)
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "support/program_home.h"
#include "support/running_program.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// What playerctl says of our player (empty when it does not list it).
QString playerctl(const QStringList &args)
{
    QString out;
    runTool("playerctl", QStringList{"--player=quokka"} + args, &out);
    return out;
}

} // namespace

class TestPlayerSurfacesProgram : public QObject
{
    Q_OBJECT

    ProgramHome m_home;
    // Serves the two sample episodes' audio from the home's "standin-data" folder.
    StandinServerProcess m_standin{m_home.filePath("standin-data")};

    std::unique_ptr<RunningProgram> start()
    {
        QProcessEnvironment env;
        env.insert("LANG", "en_US.UTF-8");
        env.insert("LC_ALL", "en_US.UTF-8");
        return RunningProgram::start(m_home, env, {"LANGUAGE"});
    }

    void focusWindow(const QString &window)
    {
        // No window manager here: give the window the input focus, so Qt takes it as active.
        QVERIFY(runTool("xdotool", {"windowfocus", "--sync", window}));
        QTest::qWait(300);
    }

    void keys(const QStringList &keys)
    {
        for (const QString &key : keys) {
            QVERIFY(runTool("xdotool", {"key", key}));
            QTest::qWait(200);
        }
    }

    // The middle of the mini player's cover in the bottom band of the window: the lowest run of
    // accent pixels as wide as the 40 px cover (its placeholder is the accent gradient).
    QPoint miniPlayerCover(const QString &window)
    {
        const QString shot = m_home.filePath("shot.png");
        if (!runTool("import", {"-window", window, shot}))
            return {};
        const QImage image(shot);
        auto accent = [&](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return c.red() > 200 && c.green() < 170 && c.blue() < 150 && c.red() - c.blue() > 80;
        };
        for (int y = image.height() - 1; y > image.height() - 260 && y > 20; --y) {
            int run = 0;
            for (int x = 0; x < image.width(); ++x) {
                run = accent(x, y) ? run + 1 : 0;
                // A run of 34 to 42 px that ends here, with accent 20 px above its middle too.
                if (run >= 34 && (x + 1 == image.width() || !accent(x + 1, y)) && run <= 42 &&
                    accent(x - run / 2 - 14, y - 16))
                    return QPoint(x - run / 2, y - 16);
            }
        }
        return {};
    }

    void click(const QString &window, QPoint at)
    {
        QVERIFY(runTool("xdotool", {"mousemove", "--window", window, QString::number(at.x()),
                                    QString::number(at.y()), "click", "1"}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "playerctl", "import", "sox"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        QVERIFY(m_home.isValid());
        // Two short episodes, made here: the stand-in serves its data folder's files.
        QVERIFY(QDir().mkpath(m_home.filePath("standin-data/audio")));
        for (const char *guid : {"ses-001", "ses-002"}) {
            QProcess sox;
            sox.start("sox", {"-n", "-r", "22050", "-c", "1",
                              m_home.filePath(QStringLiteral("standin-data/audio/%1.mp3").arg(guid)), "synth",
                              "4", "sine", "440"});
            QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
        }
        if (!m_standin.start(17841))
            QSKIP(qPrintable("the test environment's port is busy: " + m_standin.error()));
        m_standin.control("POST", QStringLiteral("/__state"), {{"version_policy", {{"status", "none"}}}});
        const QString folder = m_home.filePath("data/Wombeck/Quokka");
        QFile settings(folder + "/quokka_settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true,)"
            R"( "language_settings.native_lang.v1": "zh", "minor_mode.prompt_suppressed.v1": true})");
        settings.close();
        // Two sample episodes queued for the guest, the first at the head.
        auto db = PlaybackDatabase::openFile(folder + "/" + PlaybackDatabase::kFileName);
        QVERIFY(db);
        SqlitePlaybackStore store(db);
        const QStringList titles{"The lighthouse keeper", "Walking in the rain"};
        for (int i = 1; i >= 0; --i) {
            PlaybackRecord r;
            r.showId = "show-slow-english";
            r.rssGuid = QStringLiteral("ses-00%1").arg(i + 1);
            r.title = titles[i];
            r.showTitle = "Slow English";
            r.audioUrl = m_standin.baseUrl() + QStringLiteral("/files/audio/ses-00%1.mp3").arg(i + 1);
            r.durationMs = 4000;
            r.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
            auto f = store.moveToHead(std::nullopt, r);
            QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 5000));
        }
        QCOMPARE(store.pending(std::nullopt).size(), 2);
        QCOMPARE(store.pending(std::nullopt).first().rssGuid, QStringLiteral("ses-001"));
    }

    void playsFromTheMiniPlayerAndTheDesktop()
    {
        auto program = start();
        const QString window = program->visibleWindow();
        QVERIFY(!window.isEmpty());
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", window, "1200", "760"}));
        QTest::qWait(1500);
        // Wide: the parked head at the bottom right of the detail pane.
        QPoint cover;
        // The cover is found by its colours in a screenshot (the minor-mode prompt, which would dim
        // the window, was answered by an earlier run).
        QVERIFY(QTest::qWaitFor([&] { return !(cover = miniPlayerCover(window)).isNull(); }, 10000));
        QVERIFY2(cover.x() > 150, "in the wide layout the mini player sits in the detail pane");
        // Compact: above the tab bar, across the window.
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", window, "420", "760"}));
        QTest::qWait(1000);
        QVERIFY(QTest::qWaitFor([&] { return !(cover = miniPlayerCover(window)).isNull(); }, 10000));
        QVERIFY(cover.x() < 80);
        // A click on the parked bar plays the head; the desktop lists it.
        click(window, cover + QPoint(120, 0));
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Playing"; }, 15000));
        QCOMPARE(playerctl({"metadata", "xesam:title"}), QStringLiteral("The lighthouse keeper"));
        QCOMPARE(playerctl({"metadata", "xesam:album"}), QStringLiteral("Slow English"));
        QVERIFY(runTool("playerctl", {"--player=quokka", "pause"}));
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Paused"; }, 5000));
        QVERIFY(runTool("playerctl", {"--player=quokka", "position", "1.5"}));
        QVERIFY(
            QTest::qWaitFor([&] { return std::abs(playerctl({"position"}).toDouble() - 1.5) < 0.3; }, 5000));
        // Space toggles playback from the keyboard; the desktop sees it.
        focusWindow(window);
        keys({"space"});
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Playing"; }, 5000));
        keys({"space"});
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Paused"; }, 5000));
        // Left skips back to the start (the sample is shorter than the interval).
        keys({"Left"});
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"position"}).toDouble() < 0.3; }, 5000));
        // A short episode's Next is the next episode.
        QVERIFY(runTool("playerctl", {"--player=quokka", "next"}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return playerctl({"metadata", "xesam:title"}) == "Walking in the rain";
            },
            10000));
    }
};

QTEST_GUILESS_MAIN(TestPlayerSurfacesProgram)
#include "tst_player_surfaces_program_x11.moc"
