/*
 * Holds the state of one show's page: the show itself, its episodes, the favourite flag and how
 * many rows are visible. loadShow fetches the show and then starts the feed, which fills the
 * episodes first from the cache and then from the network, while the page follows the observable
 * values. Coroutines and feed callbacks share the m_alive flag and check it before they write
 * state after a wait.
 */
#include "features/show_detail/show_detail_controller.h"

#include "app/localization/translator.h"
#include "app/nav/sign_in_gate.h"
#include "features/show_detail/transcript_badge.h"
#include "models/note_records.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/logger/app_logger.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/takedown/takedown_service.h"
#include "services/transcription/show_transcribable_store.h"

#include <algorithm>
#include <utility>

ShowDetailController::ShowDetailController(QString showId_, PodcastApi *api, PodcastFeedService *feeds,
                                           PodcastFaveApi *faves, QObject *parent)
    : QObject(parent)
    , showId(std::move(showId_))
    , m_api(api)
    , m_feeds(feeds)
    , m_faves(faves)
{}

// Pending work holds its own copy of the shared flag, so it can still read the false set here
// after the controller is gone.
ShowDetailController::~ShowDetailController()
{
    *m_alive = false;
}

qk::Future<void> ShowDetailController::loadShow()
{
    return qk::toFuture(loadShowTask());
}

// After a failed request the early cache read stays in m_earlyCached, so a second load uses it
// again and does not start another.
QCoro::Task<> ShowDetailController::loadShowTask()
{
    loading.set(true);
    error.set(std::nullopt);
    // The cache needs no feed address: its read runs while the show is asked for.
    if (m_feeds && !m_feedFuture && !m_earlyCached)
        m_earlyCached = m_feeds->readCached(showId);
    // Copied into the coroutine, because the member cannot be read once the controller is
    // destroyed.
    auto alive = m_alive;
    try {
        // Thrown inside the try so that a missing API ends in the same log entry and error message
        // as a failed request.
        if (!m_api)
            throw std::runtime_error("podcast API not registered");
        const Show loaded = co_await m_api->getShow(showId);
        if (!*alive)
            co_return;
        show.set(loaded);
        // The episode pages of this show ask whether a transcription can be requested.
        if (auto *transcribable = ShowTranscribableStore::maybe())
            transcribable->put(showId, loaded.transcribable);
        faved.set(loaded.isFaved);
        // Not awaited: loading ends as soon as the show is known, and the episodes report progress
        // through episodesLoading.
        startFeed(loaded.feedUrl);
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load show failed id=") + showId,
                                AppLogger::describe(std::current_exception()));
        error.set(trKey(QStringLiteral("showDetail.loadError")));
    }
    loading.set(false);
}

// Starts one read of the feed, for the first load and for retries. The early cache read is handed
// over once; a later call passes none. Without an address or a feed service nothing changes,
// m_feedFuture included.
void ShowDetailController::startFeed(const QString &feedUrl)
{
    if (feedUrl.isEmpty() || !m_feeds)
        return;
    episodesError.set(std::nullopt);
    auto alive = m_alive;
    // A fetched list replaces the cached one, which never comes back over it.
    auto updated = std::make_shared<bool>(false);
    SwrFeedRead read = m_feeds->readEpisodes(
        showId, feedUrl,
        [this, alive, updated](const QList<RssEpisode> &list) {
            *updated = true;
            if (*alive)
                episodes.set(list);
        },
        [this, alive](const QString &description) {
            if (*alive)
                channelDescription.set(description);
        },
        [this, alive](const PodcastFeedException &) {
            // A failed fetch over shown episodes keeps them on screen without a message.
            if (*alive && episodes.value().isEmpty())
                episodesError.set(trKey(QStringLiteral("showDetail.episodesError")));
        },
        std::exchange(m_earlyCached, std::nullopt));
    // A cache kept in files answers later: the spinner shows until it or the feed does. A cached
    // list shows without one.
    const qk::Future<QList<RssEpisode>> cached = read.cached;
    // Does nothing if a fetched list came first. A cached list with episodes is shown and stops
    // the spinner; an empty or failed cache turns it on.
    auto showCached = [this, alive, updated, cached] {
        if (!*alive || *updated)
            return;
        if (!cached.hasError() && !cached.result().isEmpty()) {
            episodes.set(cached.result());
            episodesLoading.set(false);
        } else {
            episodesLoading.set(true);
        }
    };
    // A cache that is already there is handled at once, so the spinner does not flash before its
    // list.
    if (cached.isReady()) {
        showCached();
    } else {
        episodesLoading.set(true);
        cached.onFinished(showCached);
    }
    qk::Promise<void> done;
    const qk::Future<void> revalidate = read.revalidate;
    // done completes whether the fetch succeeded or failed, and even if the controller is gone, so
    // nobody waits on it forever. The spinner is cleared first.
    revalidate.onFinished([this, alive, done] {
        if (*alive)
            episodesLoading.set(false);
        done.setValue();
    });
    m_feedFuture = done.future();
}

// The returned future belongs to the read just started. Without a loaded show or a feed address it
// is ready at once.
qk::Future<void> ShowDetailController::retryEpisodes()
{
    const QString feedUrl = show.value() ? show.value()->feedUrl : QString();
    if (feedUrl.isEmpty())
        return qk::Future<void>::ready();
    startFeed(feedUrl);
    return m_feedFuture ? *m_feedFuture : qk::Future<void>::ready();
}

// Works on a copy, so the stored episodes keep the order of the feed.
QList<RssEpisode> ShowDetailController::displayEpisodes() const
{
    QList<RssEpisode> list = visibleRssEpisodes(showId, episodes.value());
    // Feed order is newest first; the other order is the same list reversed, never a sort.
    if (!newestFirst.value())
        std::reverse(list.begin(), list.end());
    return list;
}

// True once two different image addresses turn up among the first kCoverProbe episodes. Images a,
// a, b give true at the third; a repeated throughout gives false, and episodes without an image do
// not count.
bool ShowDetailController::showEpisodeCovers() const
{
    QSet<QString> images;
    const QList<RssEpisode> &all = episodes.value();
    for (qsizetype i = 0; i < std::min<qsizetype>(kCoverProbe, all.size()); ++i) {
        if (all[i].imageUrl && !all[i].imageUrl->isEmpty())
            images.insert(*all[i].imageUrl);
        if (images.size() >= 2)
            return true;
    }
    return false;
}

QString ShowDetailController::displaySummary() const
{
    if (show.value() && !show.value()->summary.isEmpty())
        return show.value()->summary;
    return channelDescription.value();
}

qk::Future<void> ShowDetailController::toggleFave()
{
    return qk::toFuture(toggleFaveTask());
}

QCoro::Task<> ShowDetailController::toggleFaveTask()
{
    if (faveBusy.value())
        co_return;
    auto alive = m_alive;
    const bool signedIn = co_await requireLogin();
    // faveBusy is checked again because two taps can both pass the first check and wait for the
    // sign-in; the first to resume sets it and the second stops here.
    if (!*alive || !signedIn || !m_faves || faveBusy.value())
        co_return;
    faveBusy.set(true);
    // Read after the sign-in, so it reflects the flag as it stands now and not at the tap.
    const bool want = !faved.value();
    try {
        const bool now = want ? co_await m_faves->addFave(showId, FaveTargetType::show)
                              : co_await m_faves->removeFave(showId, FaveTargetType::show);
        // Stores the state the API returned, not the wanted one. After a failure the flag keeps
        // its old value.
        if (*alive)
            faved.set(now);
    } catch (...) {
        if (*alive)
            AppLogger::instance().w(QStringLiteral("Toggle show fave failed show=") + showId,
                                    AppLogger::describe(std::current_exception()));
    }
    if (*alive)
        faveBusy.set(false);
}

qk::Future<EpisodeFaveResult> ShowDetailController::faveEpisode(const RssEpisode &episode)
{
    return qk::toFuture(faveEpisodeTask(episode));
}

// The episode is taken by value: the coroutine keeps its own copy across the waits, where a
// reference could outlive the caller's object.
QCoro::Task<EpisodeFaveResult> ShowDetailController::faveEpisodeTask(RssEpisode episode)
{
    const bool signedIn = co_await requireLogin();
    if (!signedIn || !m_faves)
        co_return EpisodeFaveResult::needsLogin;
    // The snapshot gets the show's cover, or none while the show is not loaded.
    const std::optional<QString> cover =
        show.value() ? std::optional<QString>(show.value()->coverUrl) : std::nullopt;
    try {
        co_await m_faves->addFave(showId, FaveTargetType::episode, episode.guid,
                                  EpisodeSnapshot::fromEpisode(episode, cover));
        co_return EpisodeFaveResult::success;
    } catch (...) {
        AppLogger::instance().w(QStringLiteral("Fave episode failed show=") + showId,
                                AppLogger::describe(std::current_exception()));
        co_return EpisodeFaveResult::failed;
    }
}

// With 45 episodes and a step of 20, a count of 40 becomes 60, and the next call changes nothing.
void ShowDetailController::showMoreEpisodes()
{
    // Compared with the unfiltered list, so the count may pass the rows shown; the page clamps.
    if (visibleCount.value() < episodes.value().size())
        visibleCount.set(visibleCount.value() + kPageStep);
}

void ShowDetailController::requestStatus(const QString &guid)
{
    if (m_statusAsked.contains(guid))
        return;
    // Recorded before the request goes out, so repeated calls for the same episode send only one.
    m_statusAsked.insert(guid);
    requestTranscriptStatus(showId, guid);
}
