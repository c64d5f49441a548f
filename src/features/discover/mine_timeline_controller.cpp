/*
 * Loads the signed-in user's favourites and publishes them as observable values: followed shows
 * with a merged episode timeline, and saved episodes. A timeline load awaits the follows, then
 * starts several workers on one shared feed queue. Their results go through merge() into
 * m_episodesByShow, from which rebuild() derives both the timeline and the order of the follows.
 * The coroutines carry the generation they started with and compare it before writing state, so
 * replies for an earlier user or load are dropped. They also hold a shared alive flag, which has
 * to be tested after a co_await before a member is touched.
 */
#include "features/discover/mine_timeline_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/api/podcast_fave_api.h"
#include "services/auth/auth_controller.h"
#include "services/logger/app_logger.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/takedown/takedown_service.h"

#include <QHash>

#include <algorithm>

// A missing service and a missing session both give an empty string, so two guest states compare
// equal in syncUser() while signing out counts as a change of user.
QString mineCurrentUserId()
{
    auto *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;
    return session ? session->userId.trimmed() : QString();
}

namespace {
QString followsErrorText()
{
    return trKey(QStringLiteral("discover.mine.followsError"));
}

// An absent time stays absent instead of becoming a number, so the sorts can still place undated
// items last.
std::optional<qint64> msecs(const std::optional<QDateTime> &time)
{
    return time ? std::optional(time->toMSecsSinceEpoch()) : std::nullopt;
}
} // namespace

// ---- MineTimelineController ----

struct MineTimelineController::FeedQueue
{
    QList<FaveItem> shows;
    // Index of the next show to hand out, shared by the workers of one load.
    qsizetype cursor = 0;
};

MineTimelineController::MineTimelineController(PodcastFaveApi *faves, PodcastFeedService *feeds,
                                               QObject *parent)
    : QObject(parent)
    , m_faves(faves)
    , m_feeds(feeds)
    , m_userId(mineCurrentUserId())
{
    // m_userId is already set by now, so a session notification for the same user changes nothing.
    if (auto *auth = AuthController::to())
        m_sessionWorker = auth->session.listen(this, [this] { syncUser(); });
}

// Suspended coroutines and feed callbacks hold copies of this shared flag, so they can still read
// it once the controller is gone.
MineTimelineController::~MineTimelineController()
{
    *m_alive = false;
}

MineTimelineController *MineTimelineController::ensure()
{
    auto &registry = qk::Registry::instance();
    // Either lookup may give null: loadTask() turns a missing favourites API into an error, and
    // runFeedQueue() starts no workers without a feed service.
    return registry.putIfAbsent<MineTimelineController>([&registry] {
        return std::make_unique<MineTimelineController>(registry.tryFind<PodcastFaveApi>(),
                                                        registry.tryFind<PodcastFeedService>());
    });
}

MineTimelineController *MineTimelineController::to()
{
    return qk::Registry::instance().tryFind<MineTimelineController>();
}

bool MineTimelineController::compareDesc(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    // Two absent times give false in both directions, as std::sort requires of equal elements.
    // With one absent, the present one goes first.
    if (!a || !b)
        return a.has_value() && !b.has_value();
    return *a > *b;
}

bool MineTimelineController::byPublishedAtDesc(const RssEpisode &a, const RssEpisode &b)
{
    return compareDesc(a.publishedAt, b.publishedAt);
}

void MineTimelineController::syncUser()
{
    const QString user = mineCurrentUserId();
    // A session change that keeps the user id, such as a renewed session, leaves the loaded state
    // alone.
    if (user == m_userId)
        return;
    m_userId = user;
    reset();
}

void MineTimelineController::reset()
{
    // A new generation drops the old user's replies and stops their feed queue.
    ++m_generation;
    m_loaded = false;
    m_episodesByShow.clear();
    filterShowId.set(std::nullopt);
    follows.set({});
    timeline.set({});
    visibleCount.set(0);
    pendingFeeds.set(0);
    error.set(std::nullopt);
    // The old load can no longer clear this flag, because its generation check now fails; left
    // true, it would block the next load().
    loading.set(false);
}

qk::Future<void> MineTimelineController::load(bool force)
{
    // Has to come before the loading test: for a new user it resets the flag, so the previous
    // user's running load does not hold this one back.
    syncUser();
    // The caller gets a finished future here, which does not wait for the load already running.
    if (loading())
        return qk::Future<void>::ready();
    // The error test lets a plain load() retry after a forced reload failed, when m_loaded is
    // still true from the earlier success.
    if (m_loaded && !force && !error())
        return qk::Future<void>::ready();
    loading.set(true);
    error.set(std::nullopt);
    // Raising the generation also retires the feed workers of an earlier load, which may still be
    // running after its future finished.
    return qk::toFuture(loadTask(++m_generation));
}

QCoro::Task<> MineTimelineController::loadTask(int g)
{
    // A local copy keeps the flag readable after the controller's destruction; m_alive itself
    // would be gone with it.
    auto alive = m_alive;
    try {
        if (!m_faves)
            throw std::runtime_error("favourites API not registered");
        const qk::Future<QList<FaveItem>> request = m_faves->listFaves(FaveTargetType::show);
        const QList<FaveItem> fetched = co_await request;
        if (!*alive)
            co_return;
        if (m_generation == g) {
            // Old state is replaced only once the new follows have arrived, so a failed request
            // leaves the previous shows and timeline in place.
            m_episodesByShow.clear();
            follows.set(fetched);
            // A filter on a show that is no longer followed would leave the filtered timeline
            // empty, so it is dropped.
            if (const auto filter = filterShowId();
                filter && std::none_of(fetched.begin(), fetched.end(),
                                       [&](const FaveItem &f) { return f.showId == *filter; }))
                filterShowId.set(std::nullopt);
            visibleCount.set(pageSize);
            // With no episodes merged yet, this empties the timeline and orders the follows by the
            // time they were saved.
            rebuild();
            m_loaded = true;
            AppLogger::instance().i(QStringLiteral("Mine follows loaded count=%1").arg(fetched.size()));
            runFeedQueue(fetched, g);
        }
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load mine follows failed"),
                                AppLogger::describe(std::current_exception()));
        if (m_generation == g)
            error.set(followsErrorText());
    }
    // A load that was overtaken must not clear the flag, which by then belongs to the newer one.
    if (m_generation == g)
        loading.set(false);
}

void MineTimelineController::runFeedQueue(const QList<FaveItem> &shows, int g)
{
    auto queue = std::make_shared<FeedQueue>();
    // Shows without a feed address are left out of the queue and the pending count, but remain
    // among the follows.
    for (const FaveItem &show : shows)
        if (show.feedUrl && !show.feedUrl->isEmpty())
            queue->shows << show;
    // Without a feed service no refresh would ever count down.
    pendingFeeds.set(m_feeds ? int(queue->shows.size()) : 0);
    if (!m_feeds)
        return;
    // A worker that finds the queue already used up ends at once, so fewer shows than workers does
    // no harm.
    for (int i = 0; i < workerCount; ++i)
        qk::toFuture(feedWorker(queue, g));
}

QCoro::Task<> MineTimelineController::feedWorker(std::shared_ptr<FeedQueue> queue, int g)
{
    auto alive = m_alive;
    while (*alive && queue->cursor < queue->shows.size()) {
        if (m_generation != g)
            co_return;
        // Nothing suspends between the bounds check and this increment, so two workers do not take
        // the same show. The show is copied because it is used across the awaits below.
        const FaveItem show = queue->shows[queue->cursor++];
        bool failed = false;
        try {
            const QString showId = show.showId;
            // A fetched list replaces the cached one, which never comes back over it.
            auto updated = std::make_shared<bool>(false);
            // The callback may run after this coroutine or the controller has ended, so it owns
            // its copies of the flags and the id, and tests alive before calling merge().
            SwrFeedRead read = m_feeds->readEpisodes(
                showId, *show.feedUrl, [this, alive, showId, g, updated](const QList<RssEpisode> &fresh) {
                    *updated = true;
                    if (*alive)
                        merge(showId, fresh, g);
                });
            const qk::Future<QList<RssEpisode>> cachedRead = read.cached;
            const QList<RssEpisode> cached = co_await cachedRead;
            if (!*alive)
                co_return;
            // If the network list arrived while the cache was being read, the older cached list is
            // skipped.
            if (!*updated && !cached.isEmpty())
                merge(showId, cached, g);
            const qk::Future<void> revalidate = read.revalidate;
            co_await revalidate;
        } catch (...) {
            failed = true;
            if (*alive)
                AppLogger::instance().w(QStringLiteral("Mine feed refresh failed show=") + show.showId,
                                        AppLogger::describe(std::current_exception()));
        }
        if (!*alive)
            co_return;
        // Reached after success and failure alike, so a failed feed is also counted as done.
        // Workers of an older generation leave the new load's count alone.
        if (m_generation == g)
            pendingFeeds.set(pendingFeeds() - 1);
        if (failed)
            co_return;
    }
}

void MineTimelineController::merge(const QString &showId, const QList<RssEpisode> &episodes, int g)
{
    if (g != m_generation)
        return;
    // Filtering comes before the cut, so hidden episodes use up none of the show's places. With
    // 130 episodes of which 20 are filtered out, 110 are sorted and the newest 100 kept.
    QList<RssEpisode> kept = visibleRssEpisodes(showId, episodes);
    // rebuild() and lastUpdatedAt() take the first element as the show's newest episode and depend
    // on this order.
    std::sort(kept.begin(), kept.end(), &MineTimelineController::byPublishedAtDesc);
    if (kept.size() > perShowLimit)
        kept.resize(perShowLimit);
    auto it = std::find_if(m_episodesByShow.begin(), m_episodesByShow.end(),
                           [&](const auto &entry) { return entry.first == showId; });
    // A later list for the same show replaces the earlier one entirely; the two are not combined.
    if (it != m_episodesByShow.end())
        it->second = std::move(kept);
    else
        m_episodesByShow.emplace_back(showId, std::move(kept));
    rebuild();
}

void MineTimelineController::rebuild()
{
    // The follows are only pointed at: they stay untouched until the end.
    QHash<QString, const FaveItem *> index;
    index.reserve(follows().size());
    for (const FaveItem &f : follows())
        index.insert(f.showId, &f);
    // Sorted as small keys first, so each merge copies every entry once rather than on every swap.
    struct Key
    {
        std::optional<qint64> at;
        const RssEpisode *episode;
        const FaveItem *show;
    };
    // The keys point into m_episodesByShow and the follows, so neither may change until the
    // entries have been copied out below.
    std::vector<Key> keys;
    for (const auto &[showId, episodes] : m_episodesByShow) {
        const auto found = index.constFind(showId);
        // Episodes of a show that is not among the follows are left out, as an entry needs its
        // FaveItem.
        if (found == index.constEnd())
            continue;
        for (const RssEpisode &e : episodes) {
            std::optional<qint64> at;
            if (e.publishedAt)
                at = e.publishedAt->toMSecsSinceEpoch();
            keys.push_back({at, &e, found.value()});
        }
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (!a.at || !b.at)
            return a.at.has_value() && !b.at.has_value();
        return *a.at > *b.at;
    });
    QList<TimelineEntry> entries;
    entries.reserve(qsizetype(keys.size()));
    for (const Key &k : keys)
        entries.append({*k.episode, *k.show});
    timeline.set(std::move(entries));

    // Each show's newest episode looked up once per show with episodes, not once per follow: a
    // library may follow thousands of shows. The follows are ordered by index, stably, and copied
    // only when their order changes, which most merges leave as it is.
    QHash<QString, std::optional<qint64>> newest;
    newest.reserve(qsizetype(m_episodesByShow.size()));
    for (const auto &[showId, episodes] : m_episodesByShow)
        if (!newest.contains(showId))
            newest.insert(showId, episodes.isEmpty() ? std::nullopt : msecs(episodes.first().publishedAt));
    const QList<FaveItem> &current = follows();
    std::vector<std::optional<qint64>> followKeys(std::size_t(current.size()));
    std::vector<qsizetype> order(std::size_t(current.size()));
    for (qsizetype i = 0; i < current.size(); ++i) {
        const auto found = newest.constFind(current[i].showId);
        // A show with no episodes yet, or whose first episode is undated, is ranked by when it was
        // followed. If that is absent too, it goes last.
        followKeys[std::size_t(i)] =
            found != newest.constEnd() && *found ? *found : msecs(current[i].createdAt);
        order[std::size_t(i)] = i;
    }
    // Sorting positions instead of items keeps FaveItem copies out of the sort. Keys 10, 30, 20
    // give the order 1, 2, 0; shows with equal keys keep their present order.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const auto &ka = followKeys[std::size_t(a)];
        const auto &kb = followKeys[std::size_t(b)];
        if (!ka || !kb)
            return ka.has_value() && !kb.has_value();
        return *ka > *kb;
    });
    // Any position that differs from its own index means the order changed; 0, 1, 2 leaves the
    // follows unset and their listeners undisturbed.
    bool moved = false;
    for (std::size_t i = 0; i < order.size() && !moved; ++i)
        moved = order[i] != qsizetype(i);
    if (!moved)
        return;
    QList<FaveItem> ordered;
    ordered.reserve(current.size());
    for (const qsizetype i : order)
        ordered.append(current[i]);
    follows.set(std::move(ordered));
}

int MineTimelineController::selectSubTab(int index)
{
    subTab.set(index);
    return index;
}

// Choosing the filtered show again clears the filter. Either way paging starts over, since the
// count belonged to a different list.
void MineTimelineController::toggleShowFilter(const QString &showId)
{
    if (filterShowId() == showId)
        filterShowId.set(std::nullopt);
    else
        filterShowId.set(showId);
    visibleCount.set(pageSize);
}

void MineTimelineController::showMore()
{
    // The count grows by whole pages and may pass the end: with 35 entries it goes from 30 to 60
    // and then stays. Users of it have to cap it at the list's size.
    if (visibleCount() < filteredTimeline().size())
        visibleCount.set(visibleCount() + pageSize);
}

// Keeps the timeline's newest-first order, as entries are only skipped.
QList<TimelineEntry> MineTimelineController::filteredTimeline() const
{
    const auto filter = filterShowId();
    if (!filter)
        return timeline();
    QList<TimelineEntry> out;
    for (const TimelineEntry &e : timeline())
        if (e.show.showId == *filter)
            out.append(e);
    return out;
}

std::optional<QDateTime> MineTimelineController::lastUpdatedAt(const QString &showId) const
{
    // Gives nothing both for a show without merged episodes and for one whose first episode is
    // undated.
    for (const auto &[id, episodes] : m_episodesByShow)
        if (id == showId)
            return episodes.isEmpty() ? std::nullopt : episodes.first().publishedAt;
    return std::nullopt;
}

// ---- FavedEpisodesController ----

FavedEpisodesController::FavedEpisodesController(PodcastFaveApi *faves, QObject *parent)
    : QObject(parent)
    , m_faves(faves)
    , m_userId(mineCurrentUserId())
{
    if (auto *auth = AuthController::to())
        m_sessionWorker = auth->session.listen(this, [this] { syncUser(); });
}

FavedEpisodesController::~FavedEpisodesController()
{
    *m_alive = false;
}

FavedEpisodesController *FavedEpisodesController::ensure()
{
    auto &registry = qk::Registry::instance();
    return registry.putIfAbsent<FavedEpisodesController>([&registry] {
        return std::make_unique<FavedEpisodesController>(registry.tryFind<PodcastFaveApi>());
    });
}

FavedEpisodesController *FavedEpisodesController::to()
{
    return qk::Registry::instance().tryFind<FavedEpisodesController>();
}

void FavedEpisodesController::syncUser()
{
    const QString user = mineCurrentUserId();
    if (user == m_userId)
        return;
    m_userId = user;
    // Only a change of user raises this generation. Loads for one user cannot overlap because of
    // the loading flag, so load() passes the number on unchanged.
    ++m_generation;
    items.set({});
    error.set(std::nullopt);
    loading.set(false);
}

qk::Future<void> FavedEpisodesController::load()
{
    syncUser();
    if (loading())
        return qk::Future<void>::ready();
    loading.set(true);
    error.set(std::nullopt);
    return qk::toFuture(loadTask(m_generation));
}

QCoro::Task<> FavedEpisodesController::loadTask(int g)
{
    auto alive = m_alive;
    try {
        if (!m_faves)
            throw std::runtime_error("favourites API not registered");
        const qk::Future<QList<FaveItem>> request = m_faves->listFaves(FaveTargetType::episode);
        QList<FaveItem> fetched = co_await request;
        if (!*alive)
            co_return;
        if (m_generation == g) {
            // Sorted by the time of saving, not of publication; items without one go last.
            std::sort(fetched.begin(), fetched.end(), [](const FaveItem &a, const FaveItem &b) {
                return MineTimelineController::compareDesc(a.createdAt, b.createdAt);
            });
            items.set(fetched);
            AppLogger::instance().i(QStringLiteral("Faved episodes loaded count=%1").arg(fetched.size()));
        }
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load faved episodes failed"),
                                AppLogger::describe(std::current_exception()));
        // The earlier items stay in place beside the error, as they are replaced only after a
        // successful fetch.
        if (m_generation == g)
            error.set(followsErrorText());
    }
    if (m_generation == g)
        loading.set(false);
}
