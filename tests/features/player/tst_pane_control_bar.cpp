// The control bar with a real playback service over an engine the test drives: when it shows, the
// seek slider's drag and release, the unknown duration, its two forms and their slot widths, the
// coupling of the one-row extras to the full-screen player, and the clock text.
#include "../../services/queue/queue_test_support.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/main/player_expansion.h"
#include "features/player/pane_control_bar.h"
#include "features/player/player_clock.h"
#include "features/subtitle/subtitle_views.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/sleep_timer_service.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "support/view_renders.h"
#include "widgets/glyphs/glyphs.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using queue_test::DrivenEngine;

namespace {

// The title and the audio address are both made from the guid, so episodes with different guids
// differ in these too. An empty durationMs stands for an episode of unknown length.
RssEpisode episodeOf(const QString &guid, std::optional<qint64> durationMs)
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    e.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    e.durationMs = durationMs;
    return e;
}

} // namespace

// One player service and one PlayerExpansion are shared by the tests and reset in init(). A test
// usually calls play() to load an episode, then host() to build a bar for show "show" and guid
// "g1" at a chosen width, and finds the controls by their object names. Changes are made through
// the mouse, the driven engine or m_expansion, and seeks are read from the engine's own list.
class TestPaneControlBar : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    AudioPlayerService *m_player = nullptr;
    // Owned by the player service and set when it first asks for an engine. Null until then, which
    // is why init() tests it and play() verifies it.
    DrivenEngine *m_engine = nullptr;
    PlayerExpansion *m_expansion = nullptr;

    // Starts an episode and leaves the engine ready for a test: it reports the same length as the
    // episode, or none if that is unknown, and its list of seeks is emptied, so that the counts in
    // the tests start from 0.
    void play(const QString &showId, const QString &guid, std::optional<qint64> durationMs = 600000)
    {
        auto f = m_player->playEpisode(episodeOf(guid, durationMs), std::nullopt, showId, std::nullopt);
        QTRY_VERIFY(f.isReady());
        QVERIFY(!f.hasError());
        QVERIFY(m_engine);
        m_engine->duration.set(durationMs);
        m_engine->seeks.clear();
    }
    // A window of the given width holding the bar at the given width.
    struct Host
    {
        // Owns the bar too, as the bar's parent. The Host has to stay in scope for as long as the
        // test uses the bar pointer.
        std::unique_ptr<QWidget> window;
        PaneControlBar *bar;
    };
    // The two widths are separate because the form depends on both: formsAndSlots has a bar of 900
    // pixels that stays in two rows in a window of 900, while 760 are enough for one row in a
    // window of 1200. A trailing widget raises the number of slots from 7 to 8.
    Host host(int windowWidth, int barWidth, bool trailing, const QString &guid = QStringLiteral("g1"))
    {
        Host h{std::make_unique<QWidget>(), nullptr};
        h.window->resize(windowWidth, 400);
        h.bar = new PaneControlBar(QStringLiteral("show"), guid, trailing ? new QWidget : nullptr,
                                   h.window.get());
        h.bar->setGeometry(0, 0, barWidth, h.bar->sizeHint().height());
        h.window->show();
        h.bar->resize(barWidth, h.bar->height());
        return h;
    }
    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        o.createEngine = [this] {
            auto e = std::make_unique<DrivenEngine>();
            // Remembers the engine before ownership passes to the service, so the tests can set
            // its position and duration and read its seeks.
            m_engine = e.get();
            return e;
        };
        o.showToast = [](const QString &, const QString &, int) {};
        m_player = qk::Registry::instance().put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(QStringLiteral("u")); }, [] { return qk::Future<void>::ready(); },
            [](const NowPlayingPtr &) {}, *m_store, PlaybackPreferences(m_kv.get()),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
        m_expansion =
            qk::Registry::instance().put<PlayerExpansion>(std::make_unique<PlayerExpansion>(m_kv.get()));
    }
    void cleanupTestCase() { qk::Registry::instance().clear(); }
    void init()
    {
        (void)m_player->stop();
        // The driven engine keeps its playing flag through a stop; the next start must raise it.
        if (m_engine)
            (void)m_engine->pause();
        // The expansion is shared and some tests leave it expanded, such as
        // barButtonsOpenTheirSheets. Left so, the one-row extras would already be showing when
        // extrasFollowExpansion expects them hidden.
        m_expansion->collapse();
        applyTheme(false);
    }

    // The rows fix the rounding and the form: part seconds are cut off (9999 ms is 0:09), negative
    // times count as zero, and hours appear from 3600000 ms on, with the minutes then padded to
    // two digits. The last row is 36065000 ms, which is 10 hours, 1 minute and 5 seconds.
    void clockText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("negative") << qint64(-5000) << "0:00";
        QTest::newRow("seconds") << qint64(9999) << "0:09";
        QTest::newRow("minutes") << qint64(61000) << "1:01";
        QTest::newRow("under an hour") << qint64(3599000) << "59:59";
        QTest::newRow("an hour") << qint64(3600000) << "1:00:00";
        QTest::newRow("hours") << qint64(36000000 + 65000) << "10:01:05";
    }
    void clockText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatClock(ms), text);
    }

    // Only the page's own episode shows the bar; another show's episode with the same guid does not.
    void showsOnlyForItsEpisode_data()
    {
        QTest::addColumn<QString>("playShow");
        QTest::addColumn<QString>("playGuid");
        QTest::addColumn<bool>("shown");
        QTest::newRow("nothing loaded") << QString() << QString() << false;
        QTest::newRow("its episode") << "show"
                                     << "g1" << true;
        QTest::newRow("another episode") << "show"
                                         << "g2" << false;
        QTest::newRow("same guid, other show") << "other"
                                               << "g1" << false;
    }
    void showsOnlyForItsEpisode()
    {
        QFETCH(QString, playShow);
        QFETCH(QString, playGuid);
        QFETCH(bool, shown);
        // The row without a guid starts nothing, and init() has already stopped what an earlier
        // row played.
        if (!playGuid.isEmpty())
            play(playShow, playGuid);
        auto h = host(420, 420, true);
        QCOMPARE(h.bar->isShown(), shown);
        QCOMPARE(h.bar->sizeHint().height() > 0, shown);
        // The button exists in the hidden bar as well, so it is found in each row and only its
        // visibility differs.
        QCOMPARE(h.bar->findChild<QWidget *>(QStringLiteral("bar-play-pause"))->isVisible(), shown);
        // Pausing keeps it; a stop removes it.
        if (shown) {
            (void)m_player->pause();
            QVERIFY(h.bar->isShown());
            (void)m_player->stop();
            // A stop, unlike a pause, unloads the episode; the bar then has to give up its height
            // as well, so that it leaves no gap.
            QTRY_VERIFY(!h.bar->isShown());
            QCOMPARE(h.bar->height(), 0);
        }
    }

    void dragMovesOnlyTheShownTimeAndReleaseSeeksOnce()
    {
        // A length of 100000 ms makes the sums simple: 1 % of the slider is one second, and the
        // total reads 1:40.
        play(QStringLiteral("show"), QStringLiteral("g1"), 100000);
        auto h = host(420, 420, false);
        auto *slider = h.bar->findChild<QWidget *>(QStringLiteral("bar-seek-slider"));
        QVERIFY(slider && slider->isEnabled());
        QCOMPARE(slider->focusPolicy(), Qt::NoFocus);
        const int y = slider->height() / 2;
        // The track starts 12 pixels in from each end of the widget, so a fraction f of the
        // episode lies at x = 12 + span * f.
        const double span = slider->width() - 24;
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(12 + int(span * 0.25), y));
        QTest::mouseMove(slider, QPoint(12 + int(span * 0.5), y));
        QVERIFY(h.bar->dragValue().has_value());
        // The pointer stands on whole pixels, so the value can miss one half by a little.
        QVERIFY(qAbs(*h.bar->dragValue() - 0.5) < 0.01);
        QVERIFY(h.bar->timeText().endsWith(QStringLiteral(" / 1:40")));
        // One half of 100 seconds is 0:50, but int() cuts the position down to a whole pixel,
        // which may leave the time just below it, in the 0:40s.
        QVERIFY(h.bar->timeText().startsWith(QStringLiteral("0:4")) || h.bar->timeText().startsWith("0:50"));
        // While the button is held the player is left alone; the single seek comes with the
        // release below.
        QVERIFY(m_engine->seeks.isEmpty());
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(12 + int(span * 0.5), y));
        QVERIFY(!h.bar->dragValue());
        QTRY_COMPARE(m_engine->seeks.size(), 1);
        // 50000 ms is half the length, and the margin of 1000 ms is the same 1 % that was allowed
        // for the drag value.
        QVERIFY(qAbs(m_engine->seeks.first() - 50000) < 1000);
        // A tap is a drag of zero length: one seek.
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(12, y));
        QTRY_COMPARE(m_engine->seeks.size(), 2);
        // x = 12 is the very start of the track, so the tap has to seek to exactly 0.
        QCOMPARE(m_engine->seeks.last(), 0);
    }

    void unknownDurationDisablesTheSlider()
    {
        // Neither the episode nor the engine has a length here, so a position on the slider could
        // not be turned into a time. The elapsed part is still known and goes on showing.
        play(QStringLiteral("show"), QStringLiteral("g1"), std::nullopt);
        m_engine->position.set(5000);
        auto h = host(420, 420, false);
        auto *slider = h.bar->findChild<QWidget *>(QStringLiteral("bar-seek-slider"));
        QVERIFY(!slider->isEnabled());
        QCOMPARE(h.bar->sliderValue(), 0.0);
        QTRY_COMPARE(h.bar->timeText(), QStringLiteral("0:05 / --:--"));
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, slider->height() / 2));
        QVERIFY(m_engine->seeks.isEmpty());
    }

    // In the two-row form the slot width is the smaller of 440 and the bar's width less 32,
    // divided by the number of slots: 440 / 8 = 55 with a trailing widget, 440 / 7 without, and
    // for 360 pixels (360 - 32) / 7, about 46.9. The first two rows stand on either side of the
    // 760 pixels that a single row needs in a wide window; there the slot width is 0.
    void formsAndSlots_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("barWidth");
        QTest::addColumn<bool>("trailing");
        QTest::addColumn<bool>("oneRow");
        QTest::addColumn<double>("slot");
        QTest::newRow("wide 759") << 1200 << 759 << true << false << 55.0;
        QTest::newRow("wide 760") << 1200 << 760 << true << true << 0.0;
        QTest::newRow("compact 900") << 900 << 900 << true << false << 55.0;
        QTest::newRow("compact, no trailing") << 900 << 600 << false << false << 440.0 / 7;
        QTest::newRow("narrow content") << 360 << 360 << false << false << (360.0 - 32) / 7;
    }
    void formsAndSlots()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, barWidth);
        QFETCH(bool, trailing);
        QFETCH(bool, oneRow);
        QFETCH(double, slot);
        play(QStringLiteral("show"), QStringLiteral("g1"));
        auto h = host(windowWidth, barWidth, trailing);
        QCOMPARE(h.bar->isOneRow(), oneRow);
        QCOMPARE(h.bar->slotCount(), trailing ? 8 : 7);
        QVERIFY(qAbs(h.bar->slotWidth() - slot) < 0.01);
        if (!oneRow) {
            // The extras row uses the main row's slot width, centred.
            auto *sleep = h.bar->findChild<QWidget *>(QStringLiteral("bar-sleep-timer"));
            auto *subs = h.bar->findChild<QWidget *>(QStringLiteral("bar-subtitle-settings"));
            QVERIFY(sleep->isVisible() && subs->isVisible());
            // Widgets have whole-pixel widths while a slot may be a fraction such as 62.86, hence
            // the margin of one pixel.
            QVERIFY(qAbs(sleep->width() - slot) <= 1);
            // geometry().right() is the last pixel inside the widget, so 1 is added to get its
            // outer edge. The middle between the two outer edges is then compared with the middle
            // of the bar.
            const double mid = (sleep->geometry().left() + subs->geometry().right() + 1) / 2.0;
            QVERIFY(qAbs(mid - barWidth / 2.0) <= 2);
        }
    }

    // Expanding shows the one-row extras; the toggle hides them until the next change of expansion.
    // The two-row extras are not coupled and the flags survive a change of form.
    void extrasFollowExpansion()
    {
        play(QStringLiteral("show"), QStringLiteral("g1"));
        // A bar of 1000 pixels in a window of 1200 takes the one-row form, whose extras are hidden
        // while the player is collapsed.
        auto h = host(1200, 1000, true);
        auto *sleep = h.bar->findChild<QWidget *>(QStringLiteral("bar-sleep-timer"));
        auto *more = h.bar->findChild<QWidget *>(QStringLiteral("bar-more-toggle"));
        QVERIFY(h.bar->isOneRow());
        QVERIFY(!sleep->isVisible());
        m_expansion->expand();
        QTRY_VERIFY(sleep->isVisible());
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY(!h.bar->wideExtrasShown() && !sleep->isVisible());
        // Hiding by the toggle lasts only until the expansion changes, so collapsing and expanding
        // again has to bring the extras back.
        m_expansion->collapse();
        m_expansion->expand();
        QTRY_VERIFY(sleep->isVisible());
        // 700 is below the 760 that one row needs, so the same bar changes to two rows. That form
        // keeps a flag of its own, which starts out as shown.
        h.bar->resize(700, h.bar->height());
        QVERIFY(!h.bar->isOneRow());
        QVERIFY(h.bar->compactExtrasShown() && sleep->isVisible());
        // The toggle acts on the form in view: the compact flag goes off while the wide one keeps
        // its value for the next time the bar is wide.
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY(!h.bar->compactExtrasShown() && !sleep->isVisible());
        QVERIFY(h.bar->wideExtrasShown());
        // A change of expansion leaves the two-row flag as the toggle set it.
        m_expansion->collapse();
        QVERIFY(!h.bar->compactExtrasShown());
    }

    // The queue and sleep-timer buttons open their sheets; the subtitle button opens the sheet the
    // subtitle views register, as start-up installs them.
    void barButtonsOpenTheirSheets_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("queue") << "bar-queue"
                               << "play-queue-panel";
        QTest::newRow("sleep timer") << "bar-sleep-timer"
                                     << "sleep-timer-sheet";
        QTest::newRow("subtitle settings") << "bar-subtitle-settings"
                                           << "subtitle-settings-sheet";
    }
    void barButtonsOpenTheirSheets()
    {
        QFETCH(QString, button);
        QFETCH(QString, sheet);
        auto &registry = qk::Registry::instance();
        // The subtitle button opens whatever sheet has been registered, so this has to come before
        // the click.
        installSubtitleViews();
        // The function runs once for each data row on the same registry, so the later rows go on
        // using the services that the first one put there.
        registry.putIfAbsent<SleepTimerService>(
            [this] { return std::make_unique<SleepTimerService>([this] { return m_player->pause(); }); });
        registry.putIfAbsent<SubtitleSettingsService>(
            [this] { return std::make_unique<SubtitleSettingsService>(m_kv.get()); });
        play(QStringLiteral("show"), QStringLiteral("g1"));
        // In one row the sleep timer and subtitle buttons belong to the extras, which are visible
        // only after expanding; without this the wait for the button would fail.
        m_expansion->expand();
        auto h = host(1200, 1000, true);
        auto *b = h.bar->findChild<QWidget *>(button);
        QVERIFY(b);
        QTRY_VERIFY(b->isVisible());
        // Checked before the click, so that the sheet found afterwards must have been opened by
        // it.
        QVERIFY(!h.window->findChild<QWidget *>(sheet));
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_VERIFY(h.window->findChild<QWidget *>(sheet));
    }

    void controlsDriveThePlayer()
    {
        play(QStringLiteral("show"), QStringLiteral("g1"));
        m_engine->seeks.clear();
        auto h = host(420, 420, false);
        auto *pp = h.bar->findChild<QWidget *>(QStringLiteral("bar-play-pause"));
        // The click below is a pause only if the player is already playing, so both the state and
        // the button's name are awaited first.
        QTRY_VERIFY(m_player->isPlaying.value());
        QTRY_COMPARE(pp->accessibleName(), QStringLiteral("Pause"));
        QTest::mouseClick(pp, Qt::LeftButton);
        QTRY_VERIFY(!m_player->isPlaying.value());
        QCOMPARE(pp->accessibleName(), QStringLiteral("Play"));
        m_engine->position.set(60000);
        QTest::mouseClick(h.bar->findChild<QWidget *>(QStringLiteral("bar-skip-forward")), Qt::LeftButton);
        QTRY_COMPARE(m_engine->seeks.size(), 1);
        // The step comes from the service's own setting, given in seconds, and not from a fixed
        // number: a setting of 30 would make the expected seek 90000.
        QCOMPARE(m_engine->seeks.last(), 60000 + m_player->skipForwardSeconds.value() * 1000);
        // Without a subtitle controller the sentence controls do nothing and the A·B label is dimmed.
        QTest::mouseClick(h.bar->findChild<QWidget *>(QStringLiteral("bar-next-sentence")), Qt::LeftButton);
        QTest::mouseClick(h.bar->findChild<QWidget *>(QStringLiteral("bar-ab-loop")), Qt::LeftButton);
        // Still the one seek from the skip button, so neither the sentence button nor the loop
        // button has moved the player.
        QCOMPARE(m_engine->seeks.size(), 1);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        QTest::newRow("light-compact") << false << false;
        QTest::newRow("dark-compact") << true << false;
        QTest::newRow("light-wide") << false << true;
        QTest::newRow("dark-wide") << true << true;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        applyTheme(dark);
        // 1865000 ms and the position of 425000 ms show as 7:05 / 31:05, a little under a quarter
        // of the way.
        play(QStringLiteral("show"), QStringLiteral("g1"), 1865000);
        m_engine->position.set(425000);
        if (wide)
            m_expansion->expand();
        // 1100 pixels in a window of 1200 give the one-row form, which is why the wide rows expand
        // the player first: its extras are then in the picture. At 420 the bar has two rows and
        // shows them anyway.
        auto h = host(wide ? 1200 : 420, wide ? 1100 : 420, true);
        const QImage shot = h.bar->grab().toImage();
        QVERIFY(!shot.isNull() && shot.height() > 0);
        // The picture is saved only when this variable names a directory, and the data row's name
        // keeps the four files apart. Without it the test still proves that the bar draws with a
        // height above 0.
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + QStringLiteral("/pane-control-bar-") +
                      QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        }
    }
};

QTEST_MAIN(TestPaneControlBar)
#include "tst_pane_control_bar.moc"
