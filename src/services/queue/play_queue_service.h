// The play queue ("up next"): the user's pending rows of the playback store, head first. Every
// started episode goes to the head; an ending episode is marked played and the next one starts,
// unless the temporary playlist is active (it plays its show on) or the sleep timer asks to stop.
#pragma once

#include "models/now_playing.h"
#include "models/playback_record.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/playback/playback_store.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>

class AudioPlayerService;
class TempPlaylistService;

class PlayQueueService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPreviousHistoryLimit = 20;

    PlayQueueService(AudioPlayerService &player, std::function<bool()> consumeEndOfEpisodeStop,
                     std::function<UserId()> currentUserId, std::function<bool()> minorModeEnabled,
                     PlaybackStore &store, TempPlaylistService &playlist, QObject *parent = nullptr);
    ~PlayQueueService() override;

    // The registered instance, or null.
    static PlayQueueService *to();
    // Start: reads the queue and follows the ends of episodes.
    void onInit();
    void onClose();

    void reload();
    qk::Future<void> handleEpisodeStarted(const NowPlayingPtr &nowPlaying);
    // False when refused: no guid or audio address, or the episode playing now.
    qk::Future<bool> playNext(const PlaybackRecord &record);
    qk::Future<void> playAt(int index);
    qk::Future<void> playRecord(const PlaybackRecord &record);
    qk::Future<void> removeAt(int index);
    qk::Future<void> reorder(int from, int to);
    qk::Future<void> removeExplicit();
    qk::Future<void> skipToNext();
    qk::Future<void> skipToPrevious();

    // Index 0 is the head.
    qk::Rx<QList<PlaybackRecord>> queue;
    // Raised on every reload and when a started episode moves the playlist's pointer.
    qk::Rx<qint64> queueRevision{0};

private:
    QCoro::Task<> handleEpisodeStartedTask(NowPlayingPtr np);
    QCoro::Task<bool> playNextTask(PlaybackRecord record);
    QCoro::Task<> playRecordTask(PlaybackRecord record);
    QCoro::Task<> removeAtTask(int index);
    QCoro::Task<> reorderTask(int from, int to);
    QCoro::Task<> removeExplicitTask();
    QCoro::Task<> advancePlaylistTask(NowPlayingPtr ended);
    void onPlaybackCompleted();
    void markPlayedThenReload(const UserId &u, const QString &showId, const QString &guid);
    qk::Future<void> playPlaylistNeighbour(int step);
    void raiseRevision() { queueRevision.set(queueRevision() + 1); }
    UserId user() const { return m_currentUserId ? m_currentUserId() : UserId{}; }

    AudioPlayerService *m_player;
    std::function<bool()> m_consumeEndOfEpisodeStop;
    std::function<UserId()> m_currentUserId;
    std::function<bool()> m_minorModeEnabled;
    PlaybackStore *m_store;
    TempPlaylistService *m_playlist;
    qk::Worker m_completedWatch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
