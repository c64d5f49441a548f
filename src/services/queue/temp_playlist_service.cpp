/*
 * Plays one show's feed as a temporary list, keeping the list's settings in the store and its
 * episodes only in memory. m_canonical holds the feed newest first, and rebuildEpisodes derives
 * the published play order from it and from the playlist's direction. Changes to an existing
 * playlist go through setActive, which publishes, rebuilds and saves together, while exit and
 * reload set the playlist directly. After a reload the episodes are empty until ensureEpisodes has
 * fetched the feed. A generation number keeps a fetch begun for an earlier playlist from writing
 * into a later one.
 */
#include "services/queue/temp_playlist_service.h"

#include "platform/clock.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/queue/detached.h"
#include "services/queue/now_playing_record.h"
#include "services/takedown/takedown_service.h"

#include <algorithm>

TempPlaylistService::TempPlaylistService(AudioPlayerService &player, std::function<UserId()> currentUserId,
                                         LoadEpisodes loadEpisodes, PlaybackStore &store, QObject *parent)
    : QObject(parent)
    , m_player(&player)
    , m_currentUserId(std::move(currentUserId))
    , m_loadEpisodes(std::move(loadEpisodes))
    , m_store(&store)
{}

// loadTask and nextAfterTask hold their own copy of this flag across a wait and read it before
// they touch a member again.
TempPlaylistService::~TempPlaylistService()
{
    *m_alive = false;
}

TempPlaylistService *TempPlaylistService::to()
{
    return qk::Registry::instance().tryFind<TempPlaylistService>();
}

void TempPlaylistService::resetCanonical()
{
    m_canonical.clear();
    // Makes a fetch still under way stale: loadTask then drops its result and leaves loading and
    // m_loadInFlight alone, as they may belong to a newer load by then.
    m_generation.next();
    m_loadInFlight.reset();
    loading.set(false);
}

void TempPlaylistService::rebuildEpisodes()
{
    const auto &p = playlist();
    if (!p) {
        episodes.set({});
        return;
    }
    // Works on a copy, so m_canonical keeps its order. A feed [c, b, a] with newestFirst false is
    // published as [a, b, c].
    QList<RssEpisode> ordered = m_canonical;
    if (!p->newestFirst)
        std::reverse(ordered.begin(), ordered.end());
    episodes.set(std::move(ordered));
}

void TempPlaylistService::setActive(const TempPlaylist &p)
{
    playlist.set(p);
    rebuildEpisodes();
    // The save is not awaited, so callers go on with the new state even if the write fails later.
    warnOnFailure(m_store->writeMeta(user(), QString::fromLatin1(kMetaKey), p.toJson()),
                  QStringLiteral("[Queue] Temp playlist save failed show=") + p.showId);
}

qk::Future<void> TempPlaylistService::enterAndPlay(const QList<RssEpisode> &list, const QString &feedUrl,
                                                   bool newestFirst, const std::optional<QString> &coverUrl,
                                                   const QString &showId,
                                                   const std::optional<QString> &showTitle)
{
    // Tested before the reset, so a call without episodes or feed address leaves the current
    // playlist as it was. The code below also needs a first entry.
    if (list.isEmpty() || feedUrl.isEmpty())
        return qk::Future<void>::ready();
    resetCanonical();
    // The list arrives in display order; the canonical list is always newest first.
    m_canonical = list;
    // A list shown oldest first as [a, b, c] is kept as [c, b, a]; rebuildEpisodes turns it round
    // again, so a stays the first to play.
    if (!newestFirst)
        std::reverse(m_canonical.begin(), m_canonical.end());
    TempPlaylist p;
    p.showId = showId;
    p.feedUrl = feedUrl;
    p.showTitle = showTitle;
    p.coverUrl = coverUrl;
    p.newestFirst = newestFirst;
    p.currentGuid = list.first().guid;
    p.parked = false;
    setActive(p);
    return m_player->playEpisode(list.first(), coverUrl, showId, showTitle);
}

qk::Future<void> TempPlaylistService::playEpisode(const RssEpisode &episode)
{
    return qk::toFuture(playEpisodeTask(episode));
}

// Takes the episode by value, since the coroutine can outlast the reference its caller passed.
QCoro::Task<> TempPlaylistService::playEpisodeTask(RssEpisode episode)
{
    const auto p = playlist();
    if (!p)
        co_return;
    // Choosing an episode also ends parking: the new guid and parked = false are saved in one
    // write.
    const TempPlaylist next = p->copyWith(episode.guid, std::nullopt, false);
    setActive(next);
    co_await m_player->playEpisode(episode, next.coverUrl, next.showId, next.showTitle);
}

qk::Future<void> TempPlaylistService::park()
{
    // Only the flag changes and playback is left alone. A list that is already parked is not
    // written again.
    if (const auto p = playlist(); p && !p->parked)
        setActive(p->copyWith(std::nullopt, std::nullopt, true));
    return qk::Future<void>::ready();
}

qk::Future<void> TempPlaylistService::setDirection(bool newestFirst)
{
    // The current episode stays the same, only its successor changes: for a feed [c, b, a] at b,
    // the next one is a while newest first and c after the switch.
    if (const auto p = playlist(); p && p->newestFirst != newestFirst)
        setActive(p->copyWith(std::nullopt, newestFirst));
    return qk::Future<void>::ready();
}

qk::Future<void> TempPlaylistService::resumeParked()
{
    return qk::toFuture(resumeParkedTask());
}

QCoro::Task<> TempPlaylistService::resumeParkedTask()
{
    // Without a stored row for the current episode there is no position to resume from, so the
    // list stays parked.
    const auto record = currentRecord();
    if (!record)
        co_return;
    if (const auto p = playlist(); p && p->parked)
        setActive(p->copyWith(std::nullopt, std::nullopt, false));
    co_await m_player->playFromRecord(*record);
}

qk::Future<void> TempPlaylistService::exit()
{
    playlist.set(std::nullopt);
    resetCanonical();
    episodes.set({});
    // Unlike in setActive, the write's future goes to the caller, who can wait for it.
    return m_store->writeMeta(user(), QString::fromLatin1(kMetaKey), std::nullopt);
}

qk::Future<void> TempPlaylistService::updatePointer(const NowPlaying &nowPlaying)
{
    return qk::toFuture(updatePointerTask(nowPlaying));
}

QCoro::Task<> TempPlaylistService::updatePointerTask(NowPlaying np)
{
    if (const auto p = playlist())
        setActive(p->copyWith(np.guid));
    const UserId u = user();
    // An existing row is left alone so that its progress is not overwritten by a new one.
    if (m_store->find(u, np.showId, np.guid))
        co_return;
    // A progress row of its own makes the episode show in the history at once.
    co_await m_store->upsertProgress(u, recordOfNowPlaying(np, qk::Clock::instance().nowMs()));
}

bool TempPlaylistService::containsEpisode(const QString &showId, const QString &guid) const
{
    const auto &p = playlist();
    if (!p || p->showId != showId)
        return false;
    // The current episode is accepted even when the loaded feed does not list it.
    if (m_canonical.isEmpty() || guid == p->currentGuid)
        return true;
    return std::any_of(m_canonical.cbegin(), m_canonical.cend(),
                       [&](const RssEpisode &e) { return e.guid == guid; });
}

qk::Future<std::optional<RssEpisode>> TempPlaylistService::nextAfterEnsured(const QString &guid)
{
    return qk::toFuture(nextAfterTask(guid));
}

QCoro::Task<std::optional<RssEpisode>> TempPlaylistService::nextAfterTask(QString guid)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!isActive())
        co_return std::nullopt;
    co_await ensureEpisodes();
    // The service may be gone after the wait, so the local copy of the flag is read before any
    // member.
    if (!*alive)
        co_return std::nullopt;
    const QList<RssEpisode> &list = episodes();
    // Stops one short of the end: in [a, b, c], a gives b, while c and an unknown guid give
    // nothing.
    for (qsizetype i = 0; i + 1 < list.size(); ++i) {
        if (list[i].guid == guid)
            co_return list[i + 1];
    }
    co_return std::nullopt;
}

qk::Future<void> TempPlaylistService::ensureEpisodes()
{
    if (!m_canonical.isEmpty() || !playlist())
        return qk::Future<void>::ready();
    if (m_loadInFlight)
        return *m_loadInFlight;
    // loadTask runs at once up to its first real wait. Keeping an already finished future would
    // make later calls return it, and an empty list would not be fetched again.
    auto load = qk::toFuture(loadTask());
    // A load that finished at once has already cleared itself.
    if (!load.isReady())
        m_loadInFlight = load;
    return load;
}

QCoro::Task<> TempPlaylistService::loadTask()
{
    const std::shared_ptr<bool> alive = m_alive;
    const auto p = playlist();
    if (!p)
        co_return;
    // Taken before the wait, to be compared afterwards with the generation then in force.
    const int generation = m_generation.current();
    loading.set(true);
    try {
        const QList<RssEpisode> fetched = co_await m_loadEpisodes(p->feedUrl);
        if (!*alive)
            co_return;
        const QList<RssEpisode> visible = visibleRssEpisodes(p->showId, fetched);
        // An empty result is not kept, so a later ensureEpisodes tries again.
        if (m_generation.isCurrent(generation) && !visible.isEmpty()) {
            m_canonical = visible;
            rebuildEpisodes();
        }
    } catch (...) {
        if (!*alive)
            co_return;
        // The failure ends here: whoever waits on the load sees an empty list, not an exception.
        AppLogger::instance().w(QStringLiteral("Temp playlist feed load failed show=") + p->showId,
                                AppLogger::describe(std::current_exception()));
    }
    // Reached after success and failure alike, but a stale load must not clear the state of the
    // one that replaced it.
    if (m_generation.isCurrent(generation)) {
        loading.set(false);
        m_loadInFlight.reset();
    }
}

QHash<QString, PlaybackRecord> TempPlaylistService::showRecordsByGuid() const
{
    QHash<QString, PlaybackRecord> out;
    const auto &p = playlist();
    if (!p)
        return out;
    // The guid alone is enough as a key because the rows belong to one show; for a repeated guid
    // the later row wins.
    for (const PlaybackRecord &r : m_store->showRecords(user(), p->showId))
        out.insert(r.rssGuid, r);
    return out;
}

std::optional<PlaybackRecord> TempPlaylistService::currentRecord() const
{
    const auto &p = playlist();
    if (!p)
        return std::nullopt;
    return m_store->find(user(), p->showId, p->currentGuid);
}

void TempPlaylistService::reload()
{
    resetCanonical();
    episodes.set({});
    const auto stored = m_store->readMeta(user(), QString::fromLatin1(kMetaKey));
    // A stored form that no longer reads counts as none and stays until the next write.
    playlist.set(stored ? TempPlaylist::fromJson(*stored) : std::nullopt);
    // Not awaited: the playlist is published first and its episodes follow when the feed arrives.
    if (playlist())
        (void)ensureEpisodes();
}
