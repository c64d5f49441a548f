// The mini player with the real playback service, queue and temporary playlist over an engine the
// test drives: what it shows (playing, the parked queue head, nothing), its taps, and the shrink
// gesture's thresholds.
#include "../../services/queue/queue_test_support.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/main/player_expansion.h"
#include "features/player/mini_player.h"
#include "platform/registry.h"
#include "support/view_renders.h"
#include "widgets/shared_controls.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace queue_test;

// The services are built once in initTestCase and live in the registry for the whole run, so
// init() has to bring them back to nothing playing, an empty queue and an expanded bar. The tests
// put episodes in the queue, act on a MiniPlayer of their own by mouse or through m_shrink, and
// read the result from the services' observable values or from the widget.
class TestMiniPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    AudioPlayerService *m_player = nullptr;
    PlayQueueService *m_queue = nullptr;
    MiniPlayerShrink *m_shrink = nullptr;
    // Belongs to the player service, which asks for an engine through createEngine. Null until
    // that happens, so a test has to start playback before it uses this.
    DrivenEngine *m_engine = nullptr;

    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }
    void queueTwo()
    {
        // Each insertion is awaited before the next, which fixes the order: "a" stays the head
        // although "b" is also added with playNext, and parkedHeadShowsAndATapPlaysIt depends on
        // that.
        for (const auto *guid : {"a", "b"}) {
            auto f = m_queue->playNext(record(QStringLiteral("s"), QString::fromLatin1(guid), 200000));
            QTRY_VERIFY(f.isReady());
        }
        QTRY_COMPARE(m_queue->queue.value().size(), 2);
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        auto &registry = qk::Registry::instance();
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        o.createEngine = [this] {
            auto e = std::make_unique<DrivenEngine>();
            // Taken before the engine is handed over, so that the tests can still drive it after
            // the service has become its owner.
            m_engine = e.get();
            return e;
        };
        o.showToast = [](const QString &, const QString &, int) {};
        m_player = registry.put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(); }, [] { return qk::Future<void>::ready(); },
            [](const NowPlayingPtr &np) {
                // The queue is built from the player and so cannot exist yet when this callback is
                // made. It is looked up at the time of the call, and a start that comes before it
                // is registered is ignored.
                if (auto *q = PlayQueueService::to())
                    (void)q->handleEpisodeStarted(np);
            },
            *m_store, PlaybackPreferences(m_kv.get()),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
        auto *playlist = registry.put<TempPlaylistService>(std::make_unique<TempPlaylistService>(
            *m_player, [] { return UserId(); },
            [](const QString &) { return qk::Future<QList<RssEpisode>>::ready({}); }, *m_store));
        m_queue = registry.put<PlayQueueService>(std::make_unique<PlayQueueService>(
            *m_player, [] { return false; }, [] { return UserId(); }, [] { return false; }, *m_store,
            *playlist));
        m_shrink = registry.put<MiniPlayerShrink>(std::make_unique<MiniPlayerShrink>());
    }
    // The services were built on m_store and m_kv, so they are dropped while those members are
    // still alive.
    void cleanupTestCase() { qk::Registry::instance().clear(); }
    void init()
    {
        applyTheme(false);
        m_shrink->expand();
        (void)m_player->stop();
        // The queue outlives a test, so it is emptied from the head. Each removal is awaited, so
        // that the loop tests the shortened list and does not ask for index 0 again too soon.
        while (!m_queue->queue.value().isEmpty()) {
            auto f = m_queue->removeAt(0);
            QTRY_VERIFY(f.isReady());
        }
    }

    // The rows stand on both sides of each limit: 47 pixels at a low speed stay, 48 shrink even
    // with no speed known, and a flick of 12 pixels shrinks at 320 but not at 319. The last row
    // shows that the sign counts: -200 at -900 exceeds both limits in size and still does nothing.
    void shrinkThresholds_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<std::optional<double>>("velocity");
        QTest::addColumn<bool>("shrinks");
        QTest::newRow("47 px, slow") << 47.0 << std::optional<double>(10) << false;
        QTest::newRow("48 px") << 48.0 << std::optional<double>() << true;
        QTest::newRow("fast short flick") << 12.0 << std::optional<double>(320) << true;
        QTest::newRow("just under the speed") << 12.0 << std::optional<double>(319) << false;
        QTest::newRow("leftwards, fast") << -200.0 << std::optional<double>(-900) << false;
    }
    void shrinkThresholds()
    {
        QFETCH(double, dx);
        QFETCH(std::optional<double>, velocity);
        QFETCH(bool, shrinks);
        QCOMPARE(MiniPlayer::dragShrinks(dx, velocity), shrinks);
    }

    void parkedHeadShowsAndATapPlaysIt()
    {
        // Nothing is playing or queued after init(), and in that state the bar must ask for no
        // height at all.
        MiniPlayer empty;
        QCOMPARE(empty.sizeHint().height(), 0);
        queueTwo();
        MiniPlayer mini;
        // There is no layout here to apply the size hint, so the test sets the size itself.
        mini.resize(400, MiniPlayer::kBarHeight);
        mini.show();
        QTRY_VERIFY(mini.parked().has_value());
        QCOMPARE(mini.parked()->rssGuid, QStringLiteral("a"));
        QVERIFY(!mini.isPlayingBar());
        QCOMPARE(mini.sizeHint().height(), MiniPlayer::kBarHeight);
        QTest::mouseClick(&mini, Qt::LeftButton, {}, QPoint(100, 28));
        QTRY_VERIFY(m_player->nowPlaying.value());
        QCOMPARE(m_player->nowPlaying.value()->guid, QStringLiteral("a"));
        QTRY_VERIFY(mini.isPlayingBar());
        // The play button of the playing bar toggles.
        QTRY_VERIFY(m_player->isPlaying.value());
        // The button toggles, so this click is a pause only because isPlaying was seen to be true
        // just before.
        QTest::mouseClick(&mini, Qt::LeftButton, {}, mini.playButtonRect().center().toPoint());
        QTRY_VERIFY(!m_player->isPlaying.value());
    }

    void dragsShrinkOnlyRightwards()
    {
        queueTwo();
        MiniPlayer mini;
        mini.resize(400, MiniPlayer::kBarHeight);
        mini.show();
        QTRY_VERIFY(mini.parked().has_value());
        // Spreads the drag over ten moves and about 200 ms, so that it arrives as a movement and
        // not as one jump. For 60 the pointer goes 206, 212 and so on up to 260.
        auto drag = [&](int dx) {
            QTest::mousePress(&mini, Qt::LeftButton, {}, QPoint(200, 28));
            for (int i = 1; i <= 10; ++i) {
                QTest::qWait(20);
                QTest::mouseMove(&mini, QPoint(200 + dx * i / 10, 28));
            }
            QTest::mouseRelease(&mini, Qt::LeftButton, {}, QPoint(200 + dx, 28));
        };
        drag(-120);
        QVERIFY(!m_shrink->shrunk.value());
        // 60 pixels pass the distance limit of 48, so the result does not hang on how fast the
        // test machine makes the moves.
        drag(60);
        QVERIFY(m_shrink->shrunk.value());
        // The release must not count as a tap as well, since a tap on the parked bar would have
        // started its episode.
        QVERIFY(!m_player->nowPlaying.value());
        // A tap on the pill expands.
        QTest::mouseClick(&mini, Qt::LeftButton, {}, QPoint(400 - 28, 28));
        // The click was aimed at x = 372, the middle of the 56 pixel pill at the right end of a
        // bar 400 wide. The flag changes with the click itself, so there is no need to wait for
        // the animation.
        QVERIFY(!m_shrink->shrunk.value());
    }

    // The bar collapses towards its right edge into the pill, keeping its height; the pill's tap
    // grows it back.
    void shrinkAnimatesTowardsTheRightEdge()
    {
        queueTwo();
        MiniPlayer mini;
        mini.resize(400, MiniPlayer::kBarHeight);
        mini.show();
        QTRY_VERIFY(mini.parked().has_value());
        // The bar draws its glass's shadow itself; a change of theme restyles the glass without one.
        applyTheme(true);
        applyTheme(false);
        QCOMPARE(mini.glass()->geometry(), QRect(0, 0, 400, MiniPlayer::kBarHeight));
        m_shrink->shrink();
        // Catches the animation on its way. Both ends are left out, so that the checks on the
        // width below cannot be met by a bar that has not started or has already finished.
        QTRY_VERIFY(mini.shrinkProgress() > 0.1 && mini.shrinkProgress() < 0.9);
        const QRect mid = mini.glass()->geometry();
        // QRect::right() is left + width - 1, so an edge held at 400 reads as 399.
        QCOMPARE(mid.right(), 399);
        QCOMPARE(mid.height(), MiniPlayer::kBarHeight);
        QVERIFY(mid.width() < 400 && mid.width() > MiniPlayer::kBarHeight);
        QTRY_COMPARE(mini.shrinkProgress(), 1.0);
        // At the end the glass is a 56 pixel square whose left edge is at 400 - 56 = 344.
        QCOMPARE(mini.glass()->geometry(), QRect(400 - 56, 0, 56, 56));
        QCOMPARE(mini.accessibleName(), QStringLiteral("Expand player"));
        m_shrink->expand();
        QTRY_COMPARE(mini.shrinkProgress(), 0.0);
        QCOMPARE(mini.glass()->geometry().width(), 400);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shrunk");
        QTest::newRow("light-compact") << false << 380 << false;
        QTest::newRow("dark-compact") << true << 380 << false;
        QTest::newRow("light-wide") << false << 700 << false;
        QTest::newRow("dark-wide-shrunk") << true << 700 << true;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, width);
        QFETCH(bool, shrunk);
        applyTheme(dark);
        queueTwo();
        // Playing the queue's head makes the service ask for its engine, which is what sets
        // m_engine for the lines below.
        auto f = m_queue->playAt(0);
        QTRY_VERIFY(f.isReady());
        QVERIFY(m_engine);
        // 70000 of 200000 ms puts the progress at 35 %.
        m_engine->duration.set(200000);
        m_engine->position.set(70000);
        if (shrunk)
            m_shrink->shrink();
        QWidget page;
        // The extra 32 pixels leave a margin of 16 on each side, matching the bar's offset below.
        page.resize(width + 32, MiniPlayer::kBarHeight + 32);
        page.setStyleSheet(QStringLiteral("background: palette(window);"));
        auto *mini = new MiniPlayer(&page);
        mini->setGeometry(16, 16, width, MiniPlayer::kBarHeight);
        page.show();
        QTRY_VERIFY(mini->isPlayingBar());
        const QImage shot = page.grab().toImage();
        QVERIFY(!shot.isNull());
        // Without this variable the test checks only that the bar can be drawn. With it the
        // picture is saved under the name of the data row, for example mini-player-light-wide.png.
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + QStringLiteral("/mini-player-") + QString::fromLatin1(QTest::currentDataTag()) +
                      QStringLiteral(".png"));
        }
    }
};

QTEST_MAIN(TestMiniPlayer)
#include "tst_mini_player.moc"
