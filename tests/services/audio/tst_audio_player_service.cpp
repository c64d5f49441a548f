/*
 * Tests AudioPlayerService mostly with a fake engine, a fake clock and an address resolver whose
 * answers can be held back, so starts complete synchronously unless a test delays them. The tests
 * call the service, push engine state through the fake's observable values, and then read the
 * service, the store or the fake's records. Before each test, init() builds a new database,
 * preference file and service. The last test replaces the fakes with the real engine and clock,
 * and runs two service instances over one database file.
 */
#include "platform/clock.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/audio_test_support.h"
#include "services/audio/caching_audio_engine.h"
#include "services/playback/sqlite_playback_store.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <clocale>

namespace {

// An engine the test drives: loads finish when the test says so, streams are set by hand.
class FakeEngine final : public AudioEngine
{
public:
    QStringList loads;
    QList<qint64> loadPositions;
    QList<qint64> seeks;
    int plays = 0;
    double lastSpeed = 0;
    bool holdLoads = false;
    std::exception_ptr loadError;
    QList<qk::Promise<void>> heldLoads;

    qk::Future<void> load(const QString &url, std::optional<qint64> at) override
    {
        loads << url;
        // -1 records that no position was passed, which keeps it apart from an explicit start at
        // 0.
        loadPositions << at.value_or(-1);
        // The call is recorded before this check, so failed loads appear in loads too.
        if (loadError)
            return qk::Future<void>::failed(loadError);
        if (holdLoads) {
            heldLoads << qk::Promise<void>();
            return heldLoads.last().future();
        }
        return qk::Future<void>::ready();
    }
    qk::Future<void> play() override
    {
        ++plays;
        // Sets the observable value as a real engine would once playback runs. The fake does not
        // move position, duration or state by itself; tests set those.
        playing.set(true);
        return qk::Future<void>::ready();
    }
    qk::Future<void> pause() override
    {
        playing.set(false);
        return qk::Future<void>::ready();
    }
    qk::Future<void> stop() override { return qk::Future<void>::ready(); }
    qk::Future<void> seek(qint64 ms) override
    {
        seeks << ms;
        return qk::Future<void>::ready();
    }
    qk::Future<void> setSpeed(double s) override
    {
        lastSpeed = s;
        return qk::Future<void>::ready();
    }
    qk::Future<void> setVolume(double) override { return qk::Future<void>::ready(); }
    void dispose() override {}
    std::optional<QString> cachedAudioFilePath(bool) const override { return std::nullopt; }
};

RssEpisode episode(const QString &guid, std::optional<qint64> durationMs = 600000)
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    e.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    e.durationMs = durationMs;
    return e;
}

} // namespace

class TestAudioPlayerService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Time stands still unless a test calls advance(), which makes the save interval exact.
    qk::FakeClock m_clock;
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // Declared after the store and the preferences it refers to, so it is destroyed before them.
    std::unique_ptr<AudioPlayerService> m_service;
    // Points at the engine owned by m_service, so it is valid only while that service lives.
    // init() sets it back to null.
    FakeEngine *m_engine = nullptr;
    int m_enginesMade = 0;
    QList<NowPlayingPtr> m_started;
    QStringList m_toasts;
    QList<qk::Promise<QString>> m_heldResolves;
    bool m_holdResolves = false;
    bool m_engineAvailable = true;
    const UserId u = QStringLiteral("u1");

    // Also called in the middle of a test to get a service that reads preferences changed since
    // init().
    void makeService()
    {
        AudioPlayerService::Options o;
        o.isEngineAvailable = [this] { return m_engineAvailable; };
        o.createEngine = [this] {
            auto e = std::make_unique<FakeEngine>();
            // The raw pointer is taken before ownership moves to the service, and is the test's
            // only way to reach the engine.
            m_engine = e.get();
            ++m_enginesMade;
            return e;
        };
        o.showToast = [this](const QString &key, const QString &, int) { m_toasts << key; };
        m_service = std::make_unique<AudioPlayerService>(
            [this] { return u; }, [] { return qk::Future<void>::ready(); },
            [this](const NowPlayingPtr &np) { m_started << np; }, *m_store, PlaybackPreferences(m_kv.get()),
            [this](const QString &url) {
                if (!m_holdResolves)
                    return qk::Future<QString>::ready(url);
                // The promise is kept in the list so that a test decides when, and in which order,
                // addresses arrive.
                m_heldResolves << qk::Promise<QString>();
                return m_heldResolves.last().future();
            },
            o);
    }

    void play(const QString &guid, std::optional<qint64> startAt = std::nullopt)
    {
        auto f = m_service->playEpisode(episode(guid), std::nullopt, QStringLiteral("show"), std::nullopt,
                                        startAt);
        // The resolver and the fake engine answer at once, so a start must be finished on return.
        // It holds no error even when loading failed, because the service reports that with a
        // toast. A failed check leaves only this helper, not the calling test.
        QVERIFY(f.isReady() && !f.hasError());
    }

    void storeRecord(const QString &guid, qint64 positionMs, qint64 durationMs, bool played)
    {
        PlaybackRecord r = PlaybackRecord::fromEpisode(episode(guid, durationMs), QStringLiteral("show"),
                                                       std::nullopt, std::nullopt, 1);
        // fromEpisode builds the record from the episode, and the position under test is then set
        // on top. Marking as played is a separate store call made after the record has been
        // written.
        r.positionMs = positionMs;
        QVERIFY(!m_store->upsertProgress(u, r).hasError());
        if (played)
            QVERIFY(!m_store->markPlayed(u, QStringLiteral("show"), guid, 2).hasError());
    }

private Q_SLOTS:
    void initTestCase() { qk::Clock::setInstance(&m_clock); }

    void destroyedWhileAStartWaits()
    {
        m_holdResolves = true;
        auto start =
            m_service->playEpisode(episode("g1"), std::nullopt, QStringLiteral("show"), std::nullopt);
        // One held promise proves that the start is waiting for its address when the service is
        // destroyed.
        QCOMPARE(m_heldResolves.size(), 1);
        m_service.reset();
        // The address arrives after the service is gone: nothing of it may be touched.
        m_heldResolves.first().setValue(QStringLiteral("https://a.example/g1.mp3"));
        QVERIFY(m_started.isEmpty());
    }
    // The clock is a member of this object, so the global pointer is cleared before the object
    // goes away.
    void cleanupTestCase() { qk::Clock::setInstance(nullptr); }
    void init()
    {
        // Torn down from user to used: the service refers to the store, and the store works on the
        // database.
        m_service.reset();
        m_store.reset();
        m_db.reset();
        // Each test and data row gets its own file, so records do not leak between them. The row
        // "94% resumes" of resumePosition uses "presumePosition.db94%_resumes".
        const QString db = m_dir.filePath(QStringLiteral("p%1.db").arg(QTest::currentTestFunction()) +
                                          QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        m_db = PlaybackDatabase::openFile(db);
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(db + QStringLiteral(".json"));
        m_engine = nullptr;
        m_enginesMade = 0;
        m_started.clear();
        m_toasts.clear();
        m_heldResolves.clear();
        m_holdResolves = false;
        m_engineAvailable = true;
        makeService();
    }

    void resumePosition_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("played");
        QTest::addColumn<std::optional<qint64>>("startAt");
        QTest::addColumn<qint64>("expected");
        // The stored duration is 100000 ms, so 94000 is 94 percent and 96000 is 96 percent. The
        // limit for starting over lies between these two.
        QTest::newRow("94% resumes") << qint64(94000) << false << std::optional<qint64>() << qint64(94000);
        QTest::newRow("96% starts over") << qint64(96000) << false << std::optional<qint64>() << qint64(0);
        // At 30 percent the position alone would resume, so the 0 comes from the played mark.
        QTest::newRow("played starts over") << qint64(30000) << true << std::optional<qint64>() << qint64(0);
        // An explicit start skips the stored record: 96000 would mean starting over at 0, yet 7000
        // is used.
        QTest::newRow("startAt wins")
            << qint64(96000) << false << std::optional<qint64>(7000) << qint64(7000);
    }
    void resumePosition()
    {
        QFETCH(qint64, stored);
        QFETCH(bool, played);
        QFETCH(std::optional<qint64>, startAt);
        QFETCH(qint64, expected);
        storeRecord(QStringLiteral("e"), stored, 100000, played);
        play(QStringLiteral("e"), startAt);
        QCOMPARE(m_engine->loadPositions, (QList<qint64>{expected}));
        // The fake engine has reported no position, so this value comes from the service itself,
        // which takes over the start position.
        QCOMPARE(m_service->position(), expected);
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_started[0]->guid, QStringLiteral("e"));
        QCOMPARE(m_engine->plays, 1);
    }

    void startingTheLoadedEpisodeSeeksAndResumes()
    {
        play(QStringLiteral("a"));
        const auto first = m_service->nowPlaying();
        // Show and guid match the loaded episode, so the service seeks and plays on the existing
        // load. The started callback does not run again and the NowPlaying object stays the same.
        play(QStringLiteral("a"), 42000);
        QCOMPARE(m_service->nowPlaying(), first);
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_engine->loads.size(), 1);
        QCOMPARE(m_engine->seeks, (QList<qint64>{42000}));
        QCOMPARE(m_engine->plays, 2);
        // Same guid in another show is another episode.
        auto f = m_service->playEpisode(episode(QStringLiteral("a")), std::nullopt, QStringLiteral("other"),
                                        std::nullopt);
        QVERIFY(f.isReady());
        QCOMPARE(m_engine->loads.size(), 2);
        QCOMPARE(m_started.size(), 2);
    }

    void overlappingStartsLoadOnlyTheNewest()
    {
        m_holdResolves = true;
        auto first = m_service->playEpisode(episode(QStringLiteral("a")), std::nullopt,
                                            QStringLiteral("show"), std::nullopt);
        auto second = m_service->playEpisode(episode(QStringLiteral("b")), std::nullopt,
                                             QStringLiteral("show"), std::nullopt);
        QCOMPARE(m_heldResolves.size(), 2);
        // The newer start gets its address first and loads. The older one is settled only
        // afterwards, when it is already outdated.
        m_heldResolves[1].setValue(QStringLiteral("https://a.example/b.mp3"));
        // The older start fails late: logged, but no toast and no reset of the newer episode.
        m_heldResolves[0].setException(std::make_exception_ptr(std::runtime_error("proxy down")));
        QVERIFY(first.isReady() && second.isReady());
        QCOMPARE(m_engine->loads, (QStringList{"https://a.example/b.mp3"}));
        QCOMPARE(m_service->nowPlaying()->guid, QStringLiteral("b"));
        QVERIFY(m_toasts.isEmpty());
        QCOMPARE(m_started.size(), 1);
    }

    void failedStartReturnsToIdle()
    {
        m_engineAvailable = true;
        play(QStringLiteral("a"));
        // The error is set on the engine that played "a", and it takes effect because the service
        // keeps that engine for the next episode.
        m_engine->loadError =
            std::make_exception_ptr(AudioEngineError(-13, QStringLiteral("loading failed")));
        play(QStringLiteral("b"));
        QVERIFY(!m_service->nowPlaying());
        // Nothing of "a" or "b" remains: position and duration are cleared, and the started count
        // stays at the 1 from "a".
        QCOMPARE(m_service->position(), 0);
        QVERIFY(!m_service->duration());
        QCOMPARE(m_toasts, (QStringList{"player.loadFailed"}));
        QCOMPARE(m_started.size(), 1);
    }

    void unavailableEngineShowsMessageAndMakesNoEngine()
    {
        m_engineAvailable = false;
        play(QStringLiteral("a"));
        // The start ends without an error, but nothing is playing and the user sees a message.
        QVERIFY(!m_service->nowPlaying());
        QCOMPARE(m_toasts, (QStringList{"player.mediaFeaturePackRequired"}));
    }

    void engineDurationReplacesFeedEstimate()
    {
        auto f = m_service->playEpisode(episode(QStringLiteral("a"), 30 * 60000), std::nullopt,
                                        QStringLiteral("show"), std::nullopt);
        QVERIFY(f.isReady());
        QCOMPARE(m_service->duration(), std::optional<qint64>(30 * 60000));
        QVERIFY(!m_service->engineDuration());
        // A null from the engine means it does not know the duration yet, and must not erase the
        // 1800000 ms from the feed.
        m_engine->duration.set(std::nullopt);
        QCOMPARE(m_service->duration(), std::optional<qint64>(30 * 60000));
        m_engine->duration.set(31 * 60000);
        QCOMPARE(m_service->engineDuration(), std::optional<qint64>(31 * 60000));
        // Pausing writes the record, which shows that the stored duration also changes to the
        // engine's 1860000 ms.
        m_service->pause();
        QCOMPARE(m_store->find(u, QStringLiteral("show"), QStringLiteral("a"))->durationMs,
                 std::optional<qint64>(31 * 60000));
    }

    void skipsClampToTheEnds()
    {
        play(QStringLiteral("a"));
        // The engine's 100000 ms replaces the episode's 600000, so skipping forward from 90000
        // stops at 100000. Skipping back from 5000 stops at 0.
        m_engine->duration.set(100000);
        m_service->seekTo(90000);
        m_service->skipForward();
        QCOMPARE(m_service->position(), 100000);
        m_service->seekTo(5000);
        m_service->skipBackward();
        QCOMPARE(m_service->position(), 0);
    }

    void completionCountsOncePerEnding()
    {
        play(QStringLiteral("a"));
        m_engine->duration.set(100000);
        const qint64 writes = m_service->progressWrites();
        m_engine->state.set(AudioEngineState::completed);
        // Notifies again with the same completed state. The count must stay at 1, and the ending
        // may write progress only once.
        m_engine->state.refresh();
        QCOMPARE(m_service->completedCount(), 1);
        QCOMPARE(m_service->position(), 100000);
        QCOMPARE(m_service->progressWrites(), writes + 1);
        play(QStringLiteral("b"));
        // Leaving completed and reaching it again is a new ending, so the count goes to 2.
        m_engine->state.set(AudioEngineState::ready);
        m_engine->state.set(AudioEngineState::completed);
        QCOMPARE(m_service->completedCount(), 2);
    }

    void progressIsSavedAtMostEveryFiveSeconds()
    {
        play(QStringLiteral("a"));
        const qint64 base = m_service->progressWrites();
        for (int i = 1; i <= 100; ++i) { // 10 s of 100 ms position updates
            // The clock moves before the position does, so the service sees the new time when it
            // handles the update. 100 steps of 100 ms make 10 s, which leaves room for two saves,
            // the last at position 10000.
            m_clock.advance(100);
            m_engine->position.set(i * 100);
        }
        QCOMPARE(m_service->progressWrites(), base + 2);
        QCOMPARE(m_store->find(u, QStringLiteral("show"), QStringLiteral("a"))->positionMs, 10000);
        // Pausing the app saves at once, without waiting for the interval.
        m_service->onAppPaused();
        QCOMPARE(m_service->progressWrites(), base + 3);
        // Changing episode saves the old one first.
        m_engine->position.set(12345);
        play(QStringLiteral("b"));
        QCOMPARE(m_store->find(u, QStringLiteral("show"), QStringLiteral("a"))->positionMs, 12345);
    }

    void speedAndSkipSettings_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("expected");
        // Speeds are rounded to one decimal: 2.04 becomes 2.0 and 1.25 becomes 1.3. 0.3 is raised
        // to the lower limit of 0.5.
        QTest::newRow("2.04") << 2.04 << 2.0;
        QTest::newRow("0.3") << 0.3 << 0.5;
        QTest::newRow("1.25") << 1.25 << 1.3;
        QTest::newRow("1.0") << 1.0 << 1.0;
    }
    void speedAndSkipSettings()
    {
        QFETCH(double, speed);
        QFETCH(double, expected);
        play(QStringLiteral("a"));
        m_service->setSpeed(speed);
        // The adjusted speed must be the same in the service, the engine and the stored
        // preferences, so the raw input is kept nowhere.
        QCOMPARE(m_service->speed(), expected);
        QCOMPARE(m_engine->lastSpeed, expected);
        QCOMPARE(PlaybackPreferences(m_kv.get()).readSpeed(), expected);
        // 90 is above the upper limit of 60, and the limited value is also what gets stored.
        m_service->setSkipBackSeconds(90);
        QCOMPARE(m_service->skipBackSeconds(), 60);
        QCOMPARE(PlaybackPreferences(m_kv.get()).readSkipBackSeconds(), 60);
    }

    void storedPreferencesAreReadLeniently()
    {
        // Values are stored with unexpected types. Text that is no number gives the default speed
        // 1.0, 12.9 is cut to 12, "45" is read as a number, a split of 1 is lowered to 0.75, and
        // the text "true" does not count as a boolean.
        m_kv->setString(QString::fromLatin1(PlaybackPreferences::kSpeedKey), QStringLiteral("fast"));
        m_kv->setDouble(QString::fromLatin1(PlaybackPreferences::kSkipBackKey), 12.9);
        m_kv->setString(QString::fromLatin1(PlaybackPreferences::kSkipForwardKey), QStringLiteral("45"));
        m_kv->setInt(QString::fromLatin1(PlaybackPreferences::kSubtitleSplitKey), 1);
        m_kv->setString(QString::fromLatin1(PlaybackPreferences::kOpenFullscreenKey), QStringLiteral("true"));
        PlaybackPreferences p(m_kv.get());
        QCOMPARE(p.readSpeed(), 1.0);
        QCOMPARE(p.readSkipBackSeconds(), 12);
        QCOMPARE(p.readSkipForwardSeconds(), 45);
        QCOMPARE(p.readSubtitleSplit(), 0.75);
        QVERIFY(!p.readPlayerOpenFullscreen());
        // The service from init() was built before these values existed, so a new one is made to
        // pick them up.
        makeService();
        QCOMPARE(m_service->skipBackSeconds(), 12);
        // Without a key-value store the reader returns its default, here two thirds.
        QCOMPARE(PlaybackPreferences(nullptr).readSubtitleSplit(), 2.0 / 3.0);
    }

    void stopClearsState()
    {
        play(QStringLiteral("a"));
        m_engine->position.set(3000);
        m_service->stop();
        QVERIFY(!m_service->nowPlaying());
        QCOMPARE(m_service->position(), 0);
        // The position is saved before the state is cleared; in the other order the record would
        // hold 0.
        QCOMPARE(m_store->find(u, QStringLiteral("show"), QStringLiteral("a"))->positionMs, 3000);
        // With nothing loaded, resume() finishes at once.
        QVERIFY(m_service->resume().isReady());
    }

    // The real engine over a real database file: a position saved by one service instance is where
    // the next one, over the same file, resumes.
    void positionSurvivesARestart()
    {
        // The real engine plays in real time, which the fake clock would not follow. The fake is
        // put back at the end of the test.
        qk::Clock::setInstance(nullptr);
        // On Unix, QCoreApplication adopts the user's locale, and a decimal comma there would
        // change how C functions read and write numbers.
        std::setlocale(LC_NUMERIC, "C");
        const QString mp3 = m_dir.filePath(QStringLiteral("restart.mp3"));
        QVERIFY(!audio_test::makeTone(mp3, 4).isEmpty());
        const QString dbPath = m_dir.filePath(QStringLiteral("restart.db"));
        RssEpisode ep = episode(QStringLiteral("r"), std::nullopt);
        ep.audioUrl = QStringLiteral("https://feed.example/r.mp3");
        // One call stands for one run of the application: database, store and service are created
        // here and destroyed on return. A negative seekTo only starts playback; otherwise the run
        // seeks, plays on and pauses to save. It returns the resume position read before the
        // start.
        auto run = [&](qint64 seekTo) -> qint64 {
            auto db = PlaybackDatabase::openFile(dbPath);
            SqlitePlaybackStore store(db);
            AudioPlayerService::Options o;
            o.createEngine = [this] {
                AudioEngineOptions e;
                // The null output plays without a sound device.
                e.audioOutput = QStringLiteral("null");
                e.cacheFolder = m_dir.filePath(QStringLiteral("restart-cache"));
                return std::make_unique<CachingAudioEngine>(e);
            };
            AudioPlayerService service(
                [this] { return u; }, nullptr, nullptr, store, PlaybackPreferences(m_kv.get()),
                [mp3](const QString &) {
                    // The resolver ignores the feed address and returns the generated local file,
                    // so no network is needed.
                    return qk::Future<QString>::ready(QUrl::fromLocalFile(mp3).toString());
                },
                o);
            const qint64 resumeAt = service.resumePosition(QStringLiteral("show"), QStringLiteral("r"));
            auto started = service.playEpisode(ep, std::nullopt, QStringLiteral("show"), std::nullopt);
            // On failure QTRY_VERIFY does a bare return, which does not compile in a lambda
            // returning qint64. Each check therefore sits in its own void lambda, and a failure
            // leaves only that inner one.
            [&] { QTRY_VERIFY(started.isReady()); }();
            // Playing from the resume position (the player starts at the frame that holds it).
            const qint64 now = service.position();
            [&] {
                // Playback may start up to 60 ms early at a frame border and may have run on for
                // less than a second. For 1750 this accepts 1690 to 2749.
                QVERIFY2(now >= resumeAt - 60 && now < resumeAt + 1000, qPrintable(QString::number(now)));
            }();
            [&] { QTRY_VERIFY(service.isPlaying()); }();
            if (seekTo >= 0) {
                service.seekTo(seekTo);
                // Waiting for more than 200 ms of playback proves that the saved position comes
                // from playing and not from the seek target.
                [&] { QTRY_VERIFY(service.position() > seekTo + 200); }();
                service.pause();
            }
            return resumeAt;
        };
        QCOMPARE(run(1500), 0);
        const auto saved = PlaybackDatabase::openFile(dbPath);
        const qint64 pos =
            SqlitePlaybackStore(saved).find(u, QStringLiteral("show"), QStringLiteral("r"))->positionMs;
        // The lower bound is the seek to 1500 plus the 200 ms waited for, and the upper bound is
        // the 4 s length of the tone.
        QVERIFY(pos > 1700 && pos < 4000);
        // The second instance must compute the same resume position from the file alone.
        QCOMPARE(run(-1), pos);
        qk::Clock::setInstance(&m_clock);
    }
};

QTEST_GUILESS_MAIN(TestAudioPlayerService)
#include "tst_audio_player_service.moc"
