/*
 * Keeps the pending rows of the playback store, the observable queue and the player in step.
 * Changes go to the store first; reload then reads the pending rows back into queue and raises the
 * revision, so the store stays the source of the order. A started episode comes in through
 * handleEpisodeStarted, an ended one through the watch on completedCount, and both first ask
 * whether the temporary playlist holds the episode. Work that waits runs in coroutines that hold a
 * copy of m_alive and check it before touching the service again.
 */
#include "services/queue/play_queue_service.h"

#include "platform/clock.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/queue/detached.h"
#include "services/queue/now_playing_record.h"
#include "services/queue/temp_playlist_service.h"

namespace {

qint64 nowMs()
{
    return qk::Clock::instance().nowMs();
}

} // namespace

PlayQueueService::PlayQueueService(AudioPlayerService &player, std::function<bool()> consumeEndOfEpisodeStop,
                                   std::function<UserId()> currentUserId,
                                   std::function<bool()> minorModeEnabled, PlaybackStore &store,
                                   TempPlaylistService &playlist, QObject *parent)
    : QObject(parent)
    , m_player(&player)
    , m_consumeEndOfEpisodeStop(std::move(consumeEndOfEpisodeStop))
    , m_currentUserId(std::move(currentUserId))
    , m_minorModeEnabled(std::move(minorModeEnabled))
    , m_store(&store)
    , m_playlist(&playlist)
{}

// Clearing the shared flag tells coroutines and callbacks still waiting that the service is gone;
// they hold their own copy of the pointer, so they can read it after this object is destroyed.
PlayQueueService::~PlayQueueService()
{
    onClose();
    *m_alive = false;
}

PlayQueueService *PlayQueueService::to()
{
    return qk::Registry::instance().tryFind<PlayQueueService>();
}

// The earlier watch is cancelled first, so a repeated call does not leave two handlers advancing
// on one completion.
void PlayQueueService::onInit()
{
    reload();
    m_completedWatch.cancel();
    m_completedWatch = qk::ever(m_player->completedCount, this, [this] { onPlaybackCompleted(); });
}

void PlayQueueService::onClose()
{
    m_completedWatch.cancel();
}

void PlayQueueService::reload()
{
    queue.set(m_store->pending(user()));
    raiseRevision();
}

qk::Future<void> PlayQueueService::handleEpisodeStarted(const NowPlayingPtr &nowPlaying)
{
    if (!nowPlaying)
        return qk::Future<void>::ready();
    return qk::toFuture(handleEpisodeStartedTask(nowPlaying));
}

// np is taken by value because the coroutine outlives the call that started it. An episode of the
// active playlist only moves that playlist's pointer and leaves the pending rows alone; another
// episode parks the playlist and then becomes the queue's head.
QCoro::Task<> PlayQueueService::handleEpisodeStartedTask(NowPlayingPtr np)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (m_playlist->isActive()) {
        if (m_playlist->containsEpisode(np->showId, np->guid)) {
            co_await m_playlist->updatePointer(*np);
            if (!*alive)
                co_return;
            // The queue itself has not changed on this path, so the revision is the only signal
            // observers of it get.
            raiseRevision();
            co_return;
        }
        co_await m_playlist->park();
        if (!*alive)
            co_return;
    }
    // Read once, so that the mark and the move below address the same user even if the account
    // changes during a wait.
    const UserId u = user();
    const QList<PlaybackRecord> pending = m_store->pending(u);
    if (!pending.isEmpty()) {
        const PlaybackRecord &head = pending.first();
        // The old head leaves the queue only when it is finished or played. With A half heard at
        // the head and B started, A is not marked and stays pending; had A finished, it would be
        // marked before B moves up.
        if (!head.sameEpisode(np->showId, np->guid) && (head.finished() || head.played)) {
            co_await m_store->markPlayed(u, head.showId, head.rssGuid, nowMs());
            if (!*alive)
                co_return;
        }
    }
    // An existing row keeps its saved position.
    co_await m_store->moveToHead(u, recordOfNowPlaying(*np, nowMs()));
    if (!*alive)
        co_return;
    reload();
}

// Starts the mark without waiting for it and reloads when it ends, also after a failure, so queue
// shows what the store really holds.
void PlayQueueService::markPlayedThenReload(const UserId &u, const QString &showId, const QString &guid)
{
    // The mark takes effect at the call, so what is read next already skips the episode.
    const auto marked = m_store->markPlayed(u, showId, guid, nowMs());
    const std::shared_ptr<bool> alive = m_alive;
    marked.onFinished([this, alive, marked, guid] {
        if (!*alive)
            return;
        if (marked.hasError())
            AppLogger::instance().w(QStringLiteral("[Queue] Mark played failed guid=") + guid,
                                    AppLogger::describe(marked.error()));
        reload();
    });
}

// With A and B pending and A ending, A is marked, the second read gives B first, and B is played.
// An ended episode that is not the head is not marked, and the current head is played instead.
void PlayQueueService::onPlaybackCompleted()
{
    const UserId u = user();
    const NowPlayingPtr np = m_player->nowPlaying();
    if (m_playlist->isActive() && np && m_playlist->containsEpisode(np->showId, np->guid)) {
        markPlayedThenReload(u, np->showId, np->guid);
        // Asked once for each completion, as this branch returns before the other check; the mark
        // above is made whether or not playback stops here.
        if (!m_consumeEndOfEpisodeStop || !m_consumeEndOfEpisodeStop())
            warnOnFailure(qk::toFuture(advancePlaylistTask(np)),
                          QStringLiteral("[Queue] Temp playlist advance failed guid=") + np->guid);
        return;
    }
    const QList<PlaybackRecord> pending = m_store->pending(u);
    if (np && !pending.isEmpty() && pending.first().sameEpisode(np->showId, np->guid))
        markPlayedThenReload(u, np->showId, np->guid);
    // Comes after the mark, so an episode that ends with a stop requested still counts as played.
    if (m_consumeEndOfEpisodeStop && m_consumeEndOfEpisodeStop())
        return;
    // Read again because the list above was taken before the mark and may still start with the
    // ended episode.
    const QList<PlaybackRecord> next = m_store->pending(u);
    if (!next.isEmpty())
        warnOnFailure(m_player->playFromRecord(next.first()),
                      QStringLiteral("[Queue] Advance failed guid=") + next.first().rssGuid);
}

// Plays the playlist's next episode. When there is none, the playlist is parked and playback falls
// back to the head of the pending rows, where the ended episode was already marked by the caller.
QCoro::Task<> PlayQueueService::advancePlaylistTask(NowPlayingPtr ended)
{
    const std::shared_ptr<bool> alive = m_alive;
    const auto p = m_playlist->playlist();
    const auto next = co_await m_playlist->nextAfterEnsured(ended->guid);
    if (!*alive)
        co_return;
    if (!next || !p) {
        co_await m_playlist->park();
        if (!*alive)
            co_return;
        const QList<PlaybackRecord> pending = m_store->pending(user());
        if (!pending.isEmpty())
            co_await m_player->playFromRecord(pending.first());
        co_return;
    }
    co_await m_player->playEpisode(*next, p->coverUrl, p->showId, p->showTitle);
}

qk::Future<bool> PlayQueueService::playNext(const PlaybackRecord &record)
{
    return qk::toFuture(playNextTask(record));
}

// The checks run before the store is touched, so a refused record changes nothing. The result is
// also false when the service is destroyed during the insert.
QCoro::Task<bool> PlayQueueService::playNextTask(PlaybackRecord record)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (record.rssGuid.isEmpty() || record.audioUrl.isEmpty())
        co_return false;
    if (m_player->isCurrent(record.showId, record.rssGuid))
        co_return false;
    co_await m_store->insertAfterHead(user(), record);
    if (!*alive)
        co_return false;
    reload();
    co_return true;
}

qk::Future<void> PlayQueueService::playAt(int index)
{
    const QList<PlaybackRecord> &q = queue();
    if (index < 0 || index >= q.size())
        return qk::Future<void>::ready();
    return playRecord(q[index]);
}

qk::Future<void> PlayQueueService::playRecord(const PlaybackRecord &record)
{
    return qk::toFuture(playRecordTask(record));
}

// Parks the playlist before playing, so a record picked from the queue or history takes over from
// it. The record is a copy: a reload during the wait may replace the list it came from.
QCoro::Task<> PlayQueueService::playRecordTask(PlaybackRecord record)
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await m_playlist->park();
    if (!*alive)
        co_return;
    co_await m_player->playFromRecord(record);
}

qk::Future<void> PlayQueueService::removeAt(int index)
{
    return qk::toFuture(removeAtTask(index));
}

QCoro::Task<> PlayQueueService::removeAtTask(int index)
{
    const std::shared_ptr<bool> alive = m_alive;
    // A copy, since queue can be set anew while the removal is awaited.
    const QList<PlaybackRecord> q = queue();
    if (index < 0 || index >= q.size())
        co_return;
    // The head that is loaded (playing or paused) stays.
    if (index == 0 && m_player->isCurrent(q[0].showId, q[0].rssGuid))
        co_return;
    co_await m_store->removeFromPending(user(), q[index].showId, q[index].rssGuid);
    if (!*alive)
        co_return;
    reload();
}

qk::Future<void> PlayQueueService::reorder(int from, int to)
{
    return qk::toFuture(reorderTask(from, to));
}

QCoro::Task<> PlayQueueService::reorderTask(int from, int to)
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await m_store->reorder(user(), from, to);
    if (!*alive)
        co_return;
    reload();
}

qk::Future<void> PlayQueueService::removeExplicit()
{
    return qk::toFuture(removeExplicitTask());
}

QCoro::Task<> PlayQueueService::removeExplicitTask()
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await m_store->removeExplicitFromPending(user());
    if (!*alive)
        co_return;
    reload();
}

// Steps from the current episode to the one step places away in the playlist's list. If the
// playing episode belongs to another show, the playlist's saved guid is the starting point. A guid
// not in the list does nothing.
qk::Future<void> PlayQueueService::playPlaylistNeighbour(int step)
{
    const auto p = m_playlist->playlist();
    if (!p)
        return qk::Future<void>::ready();
    // An episode is its show and guid: a playing episode of another show does not place the pointer.
    const NowPlayingPtr np = m_player->nowPlaying();
    const QString current = np && np->showId == p->showId ? np->guid : p->currentGuid;
    const QList<RssEpisode> &list = m_playlist->episodes();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].guid != current)
            continue;
        // With 3 episodes and the last one (index 2) current, a step of 1 gives 3, which is out of
        // range, so nothing is played.
        const qsizetype target = i + step;
        if (target < 0 || target >= list.size())
            return qk::Future<void>::ready();
        return m_player->playEpisode(list[target], p->coverUrl, p->showId, p->showTitle);
    }
    return qk::Future<void>::ready();
}

// Index 0 is the head, so the queue needs at least two rows for a skip: with one row the call does
// nothing.
qk::Future<void> PlayQueueService::skipToNext()
{
    if (m_playlist->isActive())
        return playPlaylistNeighbour(1);
    if (queue().size() >= 2)
        return playAt(1);
    return qk::Future<void>::ready();
}

// Outside the playlist this plays the first history row that is neither the current episode nor
// hidden by minor mode. Only kPreviousHistoryLimit rows are looked at; if all of them are passed
// over, nothing happens.
qk::Future<void> PlayQueueService::skipToPrevious()
{
    if (m_playlist->isActive())
        return playPlaylistNeighbour(-1);
    const bool minor = m_minorModeEnabled && m_minorModeEnabled();
    for (const PlaybackRecord &r : m_store->playedHistory(user(), kPreviousHistoryLimit)) {
        if (m_player->isCurrent(r.showId, r.rssGuid))
            continue;
        if (minor && r.isExplicit)
            continue;
        return playRecord(r);
    }
    return qk::Future<void>::ready();
}
