// The whole program in a real window against the stand-in in the test environment, with the
// sample episodes queued in its database: the parked head shows in the mini player in both
// layouts and a click plays it; the desktop's media controls (playerctl over the session bus)
// list Quokka with the episode's title, pause, seek and go to the second episode; Space and the
// arrows toggle and skip, a focused search field keeps Space. Then, on a long tone: Up and Down step
// the volume with its indicator, 1.5x on the speed ruler plays faster at the same pitch, the queue
// sheet reorders and deletes by drag, and a one-minute sleep timer pauses playback.
// The test has a display, a session bus and an accessibility bus of its own: its keys and clicks
// reach no other test's windows, and it finds the program's controls in the accessibility tree.
// quokka-test-timeout: 600 (the sleep timer runs for a minute)
// glib's headers use "signals" as a name: they come before Qt's.
#include "support/accessible_objects.h"

#include "features/player/queue_rows.h"
#include "features/player/sleep_timer_sheet.h"
#include "features/player/speed_slider_sheet.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "support/isolated_desktop.h"
#include "support/program_home.h"
#include "support/running_program.h"
#include "support/standin_server.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

// The queued episodes after the first two: the long tone, then two short ones up next.
constexpr const char *kLongTitle = "A long steady tone";
constexpr const char *kFirstUpNext = "Weather and markets";
constexpr const char *kSecondUpNext = "Opening night";

// What playerctl says of our player (empty when it does not list it).
QString playerctl(const QStringList &args)
{
    QString out;
    runTool("playerctl", QStringList{"--player=quokka"} + args, &out);
    return out;
}

// A property of the program's MPRIS player, read over the session bus.
QVariant mprisProperty(const char *name)
{
    QDBusInterface properties(QStringLiteral("org.mpris.MediaPlayer2.quokka"),
                              QStringLiteral("/org/mpris/MediaPlayer2"),
                              QStringLiteral("org.freedesktop.DBus.Properties"));
    const QDBusReply<QDBusVariant> reply = properties.call(
        QStringLiteral("Get"), QStringLiteral("org.mpris.MediaPlayer2.Player"), QString::fromLatin1(name));
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// The region of b that differs from a, within the rectangle given.
QRect changedRegion(const QImage &a, const QImage &b, QRect within)
{
    within &= a.rect() & b.rect();
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The dominant frequency of 16-bit mono samples: the rate over the median distance between rising
// zero crossings (gaps of silence do not move the median).
double dominantFrequency(const QByteArray &pcm, int rate)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    std::vector<double> periods;
    double last = -1;
    for (qsizetype i = 1; i < n; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0 && samples[i] - samples[i - 1] > 200) {
            const double at = double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
            if (last >= 0)
                periods.push_back(at - last);
            last = at;
        }
    }
    if (periods.size() < 50)
        return 0;
    std::nth_element(periods.begin(), periods.begin() + qsizetype(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

} // namespace

class TestPlayerSurfacesProgram : public QObject
{
    Q_OBJECT

    ProgramHome m_home;
    // Serves the sample episodes' audio from the home's "standin-data" folder.
    StandinServerProcess m_standin{m_home.filePath("standin-data")};
    std::unique_ptr<RunningProgram> m_program;
    QString m_window;

    std::unique_ptr<RunningProgram> start()
    {
        QProcessEnvironment env;
        env.insert("LANG", "en_US.UTF-8");
        env.insert("LC_ALL", "en_US.UTF-8");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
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

    // The first showing object of the program that matches, once it shows in the same place twice
    // in a row (pages and sheets slide in); the tree is printed when none does.
    std::optional<Accessible> waitForObject(const std::function<bool(const Accessible &)> &match,
                                            int ms = 15000)
    {
        std::optional<Accessible> found, previous;
        QList<Accessible> last;
        (void)QTest::qWaitFor(
            [&] {
                last = showingObjects(m_program->process.processId());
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
    bool gone(const std::function<bool(const Accessible &)> &match, int ms = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                const QList<Accessible> all = showingObjects(m_program->process.processId());
                return std::none_of(all.begin(), all.end(), match);
            },
            ms);
    }

    // The long tone follows the short second episode by itself.
    bool onTheLongTone()
    {
        return QTest::qWaitFor([&] { return playerctl({"metadata", "xesam:title"}) == kLongTitle; }, 30000);
    }

    // Pointer actions at screen coordinates.
    void clickAt(QPoint at)
    {
        QVERIFY(runTool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                    "click", "1"}));
    }
    // Button down at from, moved in small steps to to, released there.
    void drag(QPoint from, QPoint to)
    {
        QVERIFY(runTool("xdotool", {"mousemove", "--sync", QString::number(from.x()),
                                    QString::number(from.y()), "mousedown", "1"}));
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            const QPoint at = from + (to - from) * i / steps;
            QVERIFY(runTool("xdotool",
                            {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
            QTest::qWait(20);
        }
        QVERIFY(runTool("xdotool", {"mouseup", "1"}));
    }

    QImage grab()
    {
        const QString shot = m_home.filePath("grab.png");
        return runTool("import", {"-window", m_window, shot})
                   ? QImage(shot).convertToFormat(QImage::Format_RGB32)
                   : QImage();
    }

    // The band near the bottom of the wide window where the keyboard indicator shows, above the
    // mini player.
    static QRect indicatorBand(const QImage &window)
    {
        return QRect(0, window.height() - 280, window.width(), 200);
    }

    // The indicator's text after a key: what changed in the band against the calm window, read by
    // OCR once two grabs agree (the pill has faded in). Empty when it was not caught while up.
    QString readIndicator(const QImage &calm)
    {
        QString text;
        QImage previous;
        (void)QTest::qWaitFor(
            [&] {
                const QImage now = grab();
                const QRect box = changedRegion(calm, now, indicatorBand(calm));
                const bool settled =
                    !box.isEmpty() && !previous.isNull() && changedRegion(previous, now, box).isEmpty();
                previous = now;
                if (!settled)
                    return false;
                // The percent follows the speaker glyph, right of the pill's middle.
                const QRect digits(box.center().x() - 12, box.top(), box.right() - box.center().x() + 12,
                                   box.height());
                const QString crop = m_home.filePath("indicator.png");
                now.copy(digits)
                    .convertToFormat(QImage::Format_Grayscale8)
                    .scaled(digits.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(crop);
                QString out;
                runTool("tesseract",
                        {crop, "stdout", "--psm", "7", "-c", "tessedit_char_whitelist=0123456789%"}, &out);
                text = out.remove(QRegularExpression("\\s"));
                return true;
            },
            2000);
        return text;
    }

    // Presses key once for each value expected on the indicator (those it was caught showing must
    // match), then again until it shows the last value once more: at the end of the range the
    // volume stays.
    void volumeSteps(const QString &key, const QList<int> &expected)
    {
        // The calm window: the band unchanged over a second, longer than the indicator stays up
        // and fades (700 + 200 ms) after a key. Taken again when something else in the band
        // changed since (a cover that arrived late).
        QImage calm;
        auto settle = [&] {
            return QTest::qWaitFor(
                [&] {
                    const QImage before = grab();
                    QTest::qWait(1000);
                    const QImage after = grab();
                    if (before.isNull() || before.size() != after.size() ||
                        !changedRegion(before, after, indicatorBand(after)).isEmpty())
                        return false;
                    calm = after;
                    return true;
                },
                20000);
        };
        QVERIFY(settle());
        // A key once the indicator of the one before has gone.
        auto press = [&] {
            const bool calmAgain =
                QTest::qWaitFor([&] { return changedRegion(calm, grab(), indicatorBand(calm)).isEmpty(); },
                                3000) ||
                settle();
            return calmAgain && runTool("xdotool", {"key", key});
        };
        int read = 0;
        for (int value : expected) {
            QVERIFY(press());
            const QString text = readIndicator(calm);
            if (!text.isEmpty()) {
                QCOMPARE(text, QString::number(value) + "%");
                ++read;
            }
        }
        qInfo("%s: the indicator was read after %d of %d keys", qPrintable(key), read, int(expected.size()));
        QString last;
        for (int i = 0; i < 8 && last.isEmpty(); ++i) {
            QVERIFY(press());
            last = readIndicator(calm);
        }
        QCOMPARE(last, QString::number(expected.last()) + "%");
    }

    // The stream the program plays into the sound server, recorded for ms: 16-bit mono samples at
    // 44.1 kHz. Empty when the server lists no stream of the program.
    QByteArray recordProgramStream(int ms)
    {
        QString list;
        if (!runTool("pactl", {"list", "sink-inputs"}, &list))
            return {};
        QString index, stream;
        for (const QString &line : list.split('\n')) {
            if (line.startsWith("Sink Input #"))
                stream = line.mid(12).trimmed();
            if (line.trimmed() ==
                QStringLiteral("application.process.id = \"%1\"").arg(m_program->process.processId()))
                index = stream;
        }
        if (index.isEmpty())
            return {};
        QProcess parec;
        parec.start("parec",
                    {"--monitor-stream=" + index, "--raw", "--format=s16le", "--channels=1", "--rate=44100"});
        if (!parec.waitForStarted(5000))
            return {};
        QByteArray pcm;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            parec.waitForReadyRead(100);
            pcm += parec.readAll();
        }
        parec.terminate();
        parec.waitForFinished(5000);
        return pcm + parec.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "playerctl", "import", "sox", "espeak-ng", "tesseract"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        QVERIFY(m_home.isValid());
        // The stand-in's sample data: short spoken episodes and a four-minute 440 Hz tone.
        // The stand-in reads its files on each request, so the data is made once its port is known.
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        m_home.setPorts({m_standin.port(), m_home.ports().auth});
        QString made;
        QVERIFY2(makeStandinSampleData(m_home.filePath("standin-data"), m_standin.baseUrl(), &made),
                 qPrintable(made));
        m_standin.control("POST", QStringLiteral("/__state"), {{"version_policy", {{"status", "none"}}}});
        const QString folder = m_home.filePath("data/Wombeck/Quokka");
        QFile settings(folder + "/quokka_settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true,)"
            R"( "language_settings.native_lang.v1": "zh", "minor_mode.prompt_suppressed.v1": true})");
        settings.close();
        // Sample episodes queued for the guest, the first at the head: two short ones, the long
        // tone, and two short ones more for the queue sheet.
        auto db = PlaybackDatabase::openFile(folder + "/" + PlaybackDatabase::kFileName);
        QVERIFY(db);
        SqlitePlaybackStore store(db);
        struct Episode
        {
            const char *show, *guid, *title;
            qint64 durationMs;
        };
        const Episode episodes[] = {{"show-slow-english", "ses-001", "The lighthouse keeper", 4000},
                                    {"show-slow-english", "ses-002", "Walking in the rain", 4000},
                                    {"show-slow-english", "ses-003", kLongTitle, 240000},
                                    {"show-daily-news", "dns-001", kFirstUpNext, 4000},
                                    {"show-late-night", "lnt-001", kSecondUpNext, 4000}};
        for (int i = int(std::size(episodes)) - 1; i >= 0; --i) {
            PlaybackRecord r;
            r.showId = QString::fromLatin1(episodes[i].show);
            r.rssGuid = QString::fromLatin1(episodes[i].guid);
            r.title = QString::fromLatin1(episodes[i].title);
            r.showTitle = "Slow English";
            r.audioUrl = m_standin.baseUrl() + QStringLiteral("/files/audio/%1.mp3").arg(r.rssGuid);
            r.durationMs = episodes[i].durationMs;
            r.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
            auto f = store.moveToHead(std::nullopt, r);
            QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 30000));
        }
        QCOMPARE(store.pending(std::nullopt).size(), 5);
        QCOMPARE(store.pending(std::nullopt).first().rssGuid, QStringLiteral("ses-001"));
        QVERIFY(atspi_init() >= 0);
    }

    void playsFromTheMiniPlayerAndTheDesktop()
    {
        m_program = start();
        const QString window = m_window = m_program->visibleWindow();
        QVERIFY(!window.isEmpty());
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", window, "1200", "760"}));
        // Wide: the parked head at the bottom right of the detail pane. The cover is found by its
        // colours in a screenshot (the minor-mode prompt, which would dim the window, was answered
        // by an earlier run), once the busy machine has laid the new size out.
        QPoint cover;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         cover = miniPlayerCover(window);
                         return !cover.isNull() && cover.x() > 150;
                     },
                     30000),
                 qPrintable(QStringLiteral("in the wide layout the mini player sits in the detail pane "
                                           "(cover at x=%1)")
                                .arg(cover.x())));
        // Compact: above the tab bar, across the window.
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", window, "420", "760"}));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         cover = miniPlayerCover(window);
                         return !cover.isNull() && cover.x() < 80;
                     },
                     30000),
                 qPrintable(QStringLiteral("in the compact layout the mini player spans the window "
                                           "(cover at x=%1)")
                                .arg(cover.x())));
        // A click on the parked bar plays the head; the desktop lists it.
        click(window, cover + QPoint(120, 0));
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Playing"; }, 60000));
        QCOMPARE(playerctl({"metadata", "xesam:title"}), QStringLiteral("The lighthouse keeper"));
        QCOMPARE(playerctl({"metadata", "xesam:album"}), QStringLiteral("Slow English"));
        QVERIFY(runTool("playerctl", {"--player=quokka", "pause"}));
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Paused"; }, 30000));
        QVERIFY(runTool("playerctl", {"--player=quokka", "position", "1.5"}));
        QVERIFY(
            QTest::qWaitFor([&] { return std::abs(playerctl({"position"}).toDouble() - 1.5) < 0.3; }, 30000));
        // Space toggles playback from the keyboard; the desktop sees it.
        focusWindow(window);
        keys({"space"});
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Playing"; }, 30000));
        keys({"space"});
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Paused"; }, 30000));
        // Left skips back to the start (the sample is shorter than the interval).
        keys({"Left"});
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"position"}).toDouble() < 0.3; }, 30000));
        // A short episode's Next is the next episode.
        QVERIFY(runTool("playerctl", {"--player=quokka", "next"}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return playerctl({"metadata", "xesam:title"}) == "Walking in the rain";
            },
            30000));
    }

    void arrowsStepTheVolumeWithTheIndicator()
    {
        QVERIFY(m_program);
        QVERIFY(onTheLongTone());
        // Paused, so nothing moves in the window but the indicator (a pause while the episode
        // still opens may be taken over by its start: ask until it holds).
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (playerctl({"status"}) == "Paused")
                    return true;
                runTool("playerctl", {"--player=quokka", "pause"});
                return false;
            },
            60000));
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", m_window, "1200", "760"}));
        // The pointer rests outside the window, so no hover changes the picture.
        QVERIFY(runTool("xdotool", {"mousemove", "--sync", "1270", "790"}));
        focusWindow(m_window);
        QVERIFY(QTest::qWaitFor([&] { return !miniPlayerCover(m_window).isNull(); }, 30000));
        // Down from full volume shows 90 % down to 0 %, which stays; Up climbs back to 100 %.
        volumeSteps("Down", {90, 80, 70, 60, 50, 40, 30, 20, 10, 0});
        volumeSteps("Up", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    }

    void speedRulerPlaysFasterAtTheSamePitch()
    {
        QVERIFY(m_program);
        QVERIFY(onTheLongTone());
        QVERIFY(runTool("playerctl", {"--player=quokka", "play"}));
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) == "Playing"; }, 30000));
        // In the compact layout the sheets rise from the bottom.
        QVERIFY(runTool("xdotool", {"windowsize", "--sync", m_window, "420", "760"}));
        // A tap on the playing mini player opens its episode's page, with the control bar.
        QPoint cover;
        QVERIFY(QTest::qWaitFor([&] { return !(cover = miniPlayerCover(m_window)).isNull(); }, 30000));
        click(m_window, cover);
        const auto button = waitForObject([](const Accessible &a) {
            return a.name == u"Speed" && a.description.isEmpty() && a.box.width() < 100;
        });
        QVERIFY(button);
        clickAt(button->box.center());
        auto isRuler = [](const Accessible &a) { return a.name == u"Speed" && a.description.endsWith('x'); };
        const auto ruler = waitForObject(isRuler);
        QVERIFY(ruler);
        QCOMPARE(ruler->description, QStringLiteral("1x"));
        // The knob dragged from 1x to where 1.5x lies on the ruler.
        const double span = ruler->box.width() - 2 * SpeedSliderSheet::kInset;
        auto at = [&](double speed) {
            return QPoint(ruler->box.left() +
                              int(std::lround(SpeedSliderSheet::kInset + (speed - 0.5) / 1.5 * span)),
                          ruler->box.center().y());
        };
        drag(at(1.0), at(1.5));
        QVERIFY(waitForObject(
            [](const Accessible &a) { return a.name == u"Speed" && a.description == u"1.5x"; }));
        QVERIFY(
            QTest::qWaitFor([] { return std::abs(mprisProperty("Rate").toDouble() - 1.5) < 1e-6; }, 30000));
        QVERIFY(runTool("xdotool", {"key", "Escape"}));
        QVERIFY(gone(isRuler));

        // Playback runs 1.5 s a second, and the tone keeps its 440 Hz (without pitch correction
        // it would sound at 660 Hz).
        QElapsedTimer clock;
        const qint64 from = mprisProperty("Position").toLongLong();
        clock.start();
        const QByteArray pcm = recordProgramStream(4000);
        const double wall = clock.elapsed() / 1000.0;
        const double played = (mprisProperty("Position").toLongLong() - from) / 1e6;
        QVERIFY2(played / wall > 1.3 && played / wall < 1.7,
                 qPrintable(QStringLiteral("%1 s played in %2 s").arg(played).arg(wall)));
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no sound server to record the pitch from");
        const double pitch = dominantFrequency(pcm, 44100);
        QVERIFY2(std::abs(pitch - 440) < 15,
                 qPrintable(QStringLiteral("the tone sounds at %1 Hz").arg(pitch)));
    }

    void queueSheetReordersAndDeletesByDrag()
    {
        QVERIFY(m_program);
        const auto button = waitForObject([](const Accessible &a) { return a.description == u"Queue"; });
        QVERIFY(button);
        clickAt(button->box.center());
        auto row = [this](const char *title) {
            return waitForObject([title](const Accessible &a) {
                return a.name.startsWith(QString::fromLatin1(title)) && a.box.height() > 40;
            });
        };
        auto first = row(kFirstUpNext), second = row(kSecondUpNext);
        QVERIFY(first && second);
        QVERIFY(first->box.top() < second->box.top());
        // The second row's handle dragged up over the first: it is up next now.
        const QPoint handle = QueueRowDelegate::trailingRect(QRectF(second->box)).center().toPoint();
        drag(handle, handle - QPoint(0, second->box.top() - first->box.top() + 8));
        QVERIFY(QTest::qWaitFor(
            [&] {
                first = row(kFirstUpNext);
                second = row(kSecondUpNext);
                return first && second && second->box.top() < first->box.top();
            },
            30000));
        // A slide towards the row's start shows Delete at its end; a click there deletes it.
        const QPoint middle = first->box.center();
        drag(middle, middle - QPoint(first->box.width() * 0.3, 0));
        clickAt(QPoint(first->box.right() - int(first->box.width() * QueueListView::kPaneFraction / 2),
                       middle.y()));
        QVERIFY(
            gone([](const Accessible &a) { return a.name.startsWith(QString::fromLatin1(kFirstUpNext)); }));
        QVERIFY(row(kSecondUpNext));
        QVERIFY(runTool("xdotool", {"key", "Escape"}));
        QVERIFY(
            gone([](const Accessible &a) { return a.name.startsWith(QString::fromLatin1(kSecondUpNext)); }));
    }

    void oneMinuteSleepTimerPausesPlayback()
    {
        QVERIFY(m_program);
        QCOMPARE(playerctl({"status"}), QStringLiteral("Playing"));
        // Still compact: the sheet rises from the bottom. The timer's button is among the bar's
        // extras.
        const auto extras = waitForObject([](const Accessible &a) {
            return a.description == u"More controls" || a.description == u"Fewer controls";
        });
        QVERIFY(extras);
        if (extras->description == u"More controls")
            clickAt(extras->box.center());
        const auto button =
            waitForObject([](const Accessible &a) { return a.description == u"Sleep timer"; });
        QVERIFY(button);
        clickAt(button->box.center());
        auto isRuler = [](const Accessible &a) {
            return a.name == u"Sleep timer" && a.description == u"Off";
        };
        const auto ruler = waitForObject(isRuler);
        QVERIFY(ruler);
        // A tap where one minute lies on the ruler starts the countdown.
        int left = -1, right = -1;
        for (int x = 0; x < ruler->box.width(); ++x)
            if (SleepTimerSheet::minutesAt(x, ruler->box.width()) == 1) {
                left = left < 0 ? x : left;
                right = x;
            }
        QVERIFY(left >= 0);
        clickAt(QPoint(ruler->box.left() + (left + right) / 2, ruler->box.center().y()));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitForObject(
            [](const Accessible &a) { return a.name == u"Sleep timer" && a.description == u"1 min"; }));
        QVERIFY(runTool("xdotool", {"key", "Escape"}));
        // Playback goes on until the minute is over, then pauses.
        QVERIFY(QTest::qWaitFor([&] { return playerctl({"status"}) != "Playing"; }, 120000));
        QCOMPARE(playerctl({"status"}), QStringLiteral("Paused"));
        QVERIFY2(clock.elapsed() > 50000,
                 qPrintable(QStringLiteral("paused after %1 ms").arg(clock.elapsed())));

        // The queue holds what the sheet left: the moved episode is next, the deleted one gone.
        QVERIFY(runTool("playerctl", {"--player=quokka", "next"}));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return playerctl({"metadata", "xesam:title"}) == kSecondUpNext;
            },
            30000));
    }
};

int main(int argc, char **argv)
{
    IsolatedDesktop desktop;
    if (!desktop.start(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestPlayerSurfacesProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_surfaces_program_x11.moc"
