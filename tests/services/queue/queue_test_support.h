// One listening profile for the queue tests: a real playback database file, the playback service
// over an engine the test drives, the sleep timer, the temporary playlist over a feed the test
// sets, the play queue and the listening history, wired as the program wires them.
#pragma once

#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/sleep_timer_service.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/queue/listening_history_controller.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/temp_playlist_service.h"

#include <QTest>

#include <memory>
#include <vector>

namespace queue_test {

// Loads and plays at once; the test ends an episode with finish().
class DrivenEngine final : public AudioEngine
{
public:
    // Holds one address per load, in order. Tests compare its size before and after an action to
    // prove whether an episode was started.
    QStringList loads;
    QList<qint64> seeks;
    qk::Future<void> load(const QString &url, std::optional<qint64>) override
    {
        // The ready state is set before the call returns and the future is already complete, so
        // nothing here waits for an event loop. The start position is ignored, so a load never
        // moves `position`.
        loads << url;
        state.set(AudioEngineState::ready);
        return qk::Future<void>::ready();
    }
    qk::Future<void> play() override
    {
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
        // The position changes inside the call, so a test can read it back from the player right
        // after seeking.
        position.set(ms);
        return qk::Future<void>::ready();
    }
    qk::Future<void> setSpeed(double) override { return qk::Future<void>::ready(); }
    qk::Future<void> setVolume(double) override { return qk::Future<void>::ready(); }
    void dispose() override {}
    std::optional<QString> cachedAudioFilePath(bool) const override { return std::nullopt; }
    // Playing goes off first, so whoever reacts to `completed` already sees an engine that is not
    // playing. Whatever follows the end of an episode runs from the second set, which is why tests
    // can check the outcome straight after this call.
    void finish()
    {
        playing.set(false);
        state.set(AudioEngineState::completed);
    }
};

// The audio address is derived from the guid, so two episodes with different guids also load
// different addresses. The default length is 600000 ms, which makes 1% equal to 6000 ms in tests
// that work with listened shares.
inline RssEpisode episode(const QString &guid, qint64 durationMs = 600000, bool isExplicit = false)
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    e.audioUrl = QStringLiteral("https://feeds.example/") + guid + QStringLiteral(".mp3");
    e.durationMs = durationMs;
    e.isExplicit = isExplicit;
    return e;
}

inline PlaybackRecord record(const QString &showId, const QString &guid, qint64 durationMs = 600000,
                             bool isExplicit = false)
{
    // The time comes from the clock instance, so under a fake clock two records made without an
    // advance between them carry the same time.
    return PlaybackRecord::fromEpisode(episode(guid, durationMs, isExplicit), showId,
                                       QStringLiteral("Show ") + showId, std::nullopt,
                                       qk::Clock::instance().nowMs());
}

struct Profile
{
    // The store is built from `db`, so `db` must stay declared ahead of it. The settings file name
    // is derived from the database path, which gives each profile its own settings as well.
    explicit Profile(const QString &dbPath)
        : db(PlaybackDatabase::openFile(dbPath))
        , store(db)
        , settings(dbPath + QStringLiteral(".settings.json"))
    {
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        o.createEngine = [this] {
            auto e = std::make_unique<DrivenEngine>();
            // The player owns the engine; this is only a view of it. It stays null until the
            // player asks for an engine and must not be used once the player is gone.
            engine = e.get();
            return e;
        };
        player = std::make_unique<AudioPlayerService>(
            [this] { return user; }, [] { return qk::Future<void>::ready(); },
            [this](const NowPlayingPtr &np) {
                // The player is built before the queue, so the queue is looked up at the time of
                // the call rather than captured. The future is kept so that `play()` can check
                // that the queue's own work succeeded too.
                if (auto *q = queue ? queue.get() : PlayQueueService::to())
                    lastStart = q->handleEpisodeStarted(np);
            },
            store, PlaybackPreferences(&settings),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o);
        sleepTimer = std::make_unique<SleepTimerService>([this] { return player->pause(); });
        playlist = std::make_unique<TempPlaylistService>(
            *player, [this] { return user; },
            [this](const QString &feedUrl) {
                feedLoads << feedUrl;
                // Holding is tested before the error flag, so with both set the load stays open.
                // The test completes it later through `heldFeeds`.
                if (holdFeed) {
                    heldFeeds << qk::Promise<QList<RssEpisode>>();
                    return heldFeeds.last().future();
                }
                if (feedError)
                    return qk::Future<QList<RssEpisode>>::failed(
                        std::make_exception_ptr(std::runtime_error("feed unreachable")));
                return qk::Future<QList<RssEpisode>>::ready(feed);
            },
            store);
        queue = std::make_unique<PlayQueueService>(
            *player,
            [this] {
                // Counts how often the queue asks whether the sleep timer claims an ending. One
                // finished episode should add exactly one, whether it came from the queue or the
                // playlist.
                ++endChecks;
                return sleepTimer->consumeEndOfEpisodeStop();
            },
            [this] { return user; }, [this] { return minorMode; }, store, *playlist);
        history = std::make_unique<ListeningHistoryController>([this] { return user; }, store,
                                                               [this] { return minorMode; });
        // Initialisation waits until all the services exist, because their callbacks reach each
        // other through this struct.
        playlist->onInit();
        queue->onInit();
        history->onInit();
        // As the program links them: every queue change and saved position reloads the history.
        ListeningHistoryController *h = history.get();
        links = {qk::ever(queue->queueRevision, h, [h] { h->reload(); }),
                 qk::ever(player->progressWrites, h, [h] { h->reload(); })};
    }

    ~Profile()
    {
        // Users go before what they use: the queue refers to the playlist and the player, the
        // playlist refers to the player, and the sleep timer's callback pauses the player. The
        // player therefore goes last, while the store and settings are still alive.
        queue.reset();
        playlist.reset();
        history.reset();
        sleepTimer.reset();
        player.reset();
    }

    // Plays a show's episode as a show page does, the queue taking it to the head.
    void play(const QString &showId, const RssEpisode &e)
    {
        // A failed QVERIFY returns from this helper only. The test is marked as failed, but the
        // calling test function carries on.
        const auto f = player->playEpisode(e, std::nullopt, showId, QStringLiteral("Show ") + showId);
        QVERIFY(f.isReady() && !f.hasError());
        QVERIFY(lastStart.isReady() && !lastStart.hasError());
    }

    QStringList queueGuids() const
    {
        QStringList out;
        for (const auto &r : queue->queue())
            out << r.rssGuid;
        return out;
    }
    QStringList historyGuids() const
    {
        QStringList out;
        for (const auto &r : history->played())
            out << r.rssGuid;
        return out;
    }
    QString playingGuid() const { return player->nowPlaying() ? player->nowPlaying()->guid : QString(); }

    std::shared_ptr<PlaybackDatabase> db;
    SqlitePlaybackStore store;
    qk::KeyValueStore settings;
    // The services read this through callbacks, so a change needs no rebuilding, but lists already
    // in memory stay as they are until a reload. Empty means the guest.
    UserId user;
    bool minorMode = false;
    QList<RssEpisode> feed;
    bool feedError = false;
    bool holdFeed = false;
    QStringList feedLoads;
    // One promise for each held load, in the order of the requests, so a test can complete an
    // older load after a newer one has begun.
    QList<qk::Promise<QList<RssEpisode>>> heldFeeds;
    int endChecks = 0;
    DrivenEngine *engine = nullptr;
    qk::Future<void> lastStart = qk::Future<void>::ready();
    std::unique_ptr<AudioPlayerService> player;
    std::unique_ptr<SleepTimerService> sleepTimer;
    std::unique_ptr<TempPlaylistService> playlist;
    std::unique_ptr<PlayQueueService> queue;
    std::unique_ptr<ListeningHistoryController> history;
    std::vector<qk::Worker> links;
};

} // namespace queue_test
