// The episode page's actions: its favourite state, the show details filled in after opening, and
// the ways out of the page (show, author, links, share, the page menu).
#include "features/episode_detail/episode_detail_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/sign_in_gate.h"
#include "features/episode_detail/episode_detail_views.h"
#include "features/feedback/feedback_form.h"
#include "features/share/share_menus.h"
#include "features/takedown/takedown_dialog.h"
#include "platform/registry.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_debug_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/takedown/takedown_service.h"
#include "widgets/app_snackbar.h"

#include <QUrl>

// ---- fave ----

void EpisodeDetailPage::loadFaveState()
{
    if (!m_arguments || !qk::Registry::instance().tryFind<PodcastFaveApi>() || !isSignedIn())
        return;
    qk::toFuture(loadFaveStateTask());
}

QCoro::Task<> EpisodeDetailPage::loadFaveStateTask()
{
    // This copy stays readable after the page is destroyed. It has to be checked after each
    // co_await, before any member is touched.
    auto alive = m_alive;
    auto *api = qk::Registry::instance().tryFind<PodcastFaveApi>();
    try {
        const QList<FaveItem> faves = co_await api->listFaves(FaveTargetType::episode);
        // If the user toggled the favourite while the list was loading, the list may predate that
        // tap and must not overwrite it.
        if (!*alive || m_faveTouched)
            co_return;
        const EpisodeDetailArguments &a = *args();
        bool found = false;
        // Both ids must match, because a feed's guid is not guaranteed to be unique across shows.
        for (const FaveItem &f : faves)
            found = found || (f.rssGuid == a.episode.guid && f.showId == a.showId);
        m_faved = found;
        if (m_faveButton)
            m_faveButton->setFaved(found);
    } catch (...) {
        // A failed load leaves the button as it was and is only logged, since the user did not ask
        // for anything.
        if (*alive)
            AppLogger::instance().w(QStringLiteral("Load episode fave state failed"),
                                    AppLogger::describe(std::current_exception()));
    }
}

qk::Future<void> EpisodeDetailPage::toggleFave()
{
    return qk::toFuture(toggleFaveTask());
}

// Flips the button first and sends the request afterwards, so the tap shows at once; a failure
// flips it back and tells the user.
QCoro::Task<> EpisodeDetailPage::toggleFaveTask()
{
    auto *api = qk::Registry::instance().tryFind<PodcastFaveApi>();
    if (m_faveBusy || !api || !args())
        co_return;
    auto alive = m_alive;
    // A second tap while sign-in or the request runs is ignored.
    m_faveBusy = true;
    const bool signedIn = co_await requireLogin();
    if (!*alive)
        co_return;
    if (!signedIn) {
        // Each path on which the page survives has to clear the flag, or later taps would be
        // ignored for good.
        m_faveBusy = false;
        co_return;
    }
    // Read after sign-in, because loadFaveStateTask() may have changed m_faved during the wait.
    // From the next line on, a late list can no longer do so.
    const bool target = !m_faved;
    m_faveTouched = true;
    m_faved = target;
    if (m_faveButton)
        m_faveButton->setFaved(target);
    // A copy, because the page may close or applyBackfill() may replace the arguments while the
    // request runs.
    const EpisodeDetailArguments a = *args();
    try {
        if (target)
            co_await api->addFave(a.showId, FaveTargetType::episode, a.episode.guid,
                                  EpisodeSnapshot::fromEpisode(a.episode, a.coverUrl));
        else
            co_await api->removeFave(a.showId, FaveTargetType::episode, a.episode.guid);
    } catch (...) {
        AppLogger::instance().w(QStringLiteral("Toggle episode fave failed"),
                                AppLogger::describe(std::current_exception()));
        if (*alive) {
            // The opposite of target is the earlier state: the busy flag kept out other taps and
            // m_faveTouched kept out the loaded list.
            m_faved = !target;
            if (m_faveButton)
                m_faveButton->setFaved(!target);
            showAppSnackbar(this, trKey(QStringLiteral("showDetail.faveFailed")));
        }
    }
    if (*alive)
        m_faveBusy = false;
}

// ---- backfill ----

QCoro::Task<> EpisodeDetailPage::backfillTask()
{
    auto &registry = qk::Registry::instance();
    auto *api = registry.tryFind<PodcastApi>();
    auto *feeds = registry.tryFind<PodcastFeedService>();
    // Only an episode opened without a description needs the extra requests.
    if (!m_arguments || !m_arguments->episode.description.isEmpty() || !api || !feeds)
        co_return;
    auto alive = m_alive;
    const QString showId = m_arguments->showId;
    try {
        const Show show = co_await api->getShow(showId);
        if (!*alive || show.feedUrl.isEmpty())
            co_return;
        QPointer<EpisodeDetailPage> self(this);
        // A fetched list replaces the cached one, which never comes back over it.
        auto updated = std::make_shared<bool>(false);
        // The callback can arrive long after this coroutine has ended, so it holds its own copies
        // and a guarded page pointer. It sets the flag first, which makes the code below drop a
        // cached list that arrives later.
        SwrFeedRead read =
            feeds->readEpisodes(showId, show.feedUrl, [self, show, updated](const QList<RssEpisode> &list) {
                *updated = true;
                if (self)
                    self->applyBackfill(show.title, show.author, show.coverUrl, list);
            });
        const qk::Future<QList<RssEpisode>> cachedRead = read.cached;
        const QList<RssEpisode> cached = co_await cachedRead;
        if (!*alive || *updated)
            co_return;
        applyBackfill(show.title, show.author, show.coverUrl, cached);
    } catch (...) {
        if (*alive)
            AppLogger::instance().w(QStringLiteral("Backfill episode detail failed"),
                                    AppLogger::describe(std::current_exception()));
    }
}

void EpisodeDetailPage::applyBackfill(const QString &showTitle, const QString &author, const QString &cover,
                                      const QList<RssEpisode> &episodes)
{
    // Once one list has supplied the description, later lists change nothing, so the page is
    // rebuilt at most once by this route.
    if (!m_arguments || m_argsOverride)
        return;
    for (const RssEpisode &e : episodes) {
        if (e.guid != m_arguments->episode.guid)
            continue;
        // Nothing is stored here, so a later list that does carry the description can still be
        // used.
        if (e.description.isEmpty())
            return;
        EpisodeDetailArguments next = *m_arguments;
        next.episode = e;
        // Only missing values are filled in. Details the page was opened with are kept, even when
        // they are empty strings.
        if (!next.showTitle)
            next.showTitle = showTitle;
        if (!next.showAuthor)
            next.showAuthor = author;
        if (!next.coverUrl)
            next.coverUrl = cover;
        // The arguments and the parsed notes change together before rebuild(), so the page is
        // never rebuilt from a mismatched pair.
        m_argsOverride = next;
        m_shownote = parseShownote(e.description);
        rebuild();
        return;
    }
}

// ---- navigation and links ----

void EpisodeDetailPage::openShow()
{
    if (args())
        (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, args()->showId);
}

void EpisodeDetailPage::openAuthor()
{
    // A missing author and an empty one both make the tap do nothing.
    if (args() && args()->showAuthor && !args()->showAuthor->isEmpty())
        (void)AppNav::pushInTab(QStringLiteral("/author"), AppNav::kDiscoverNav, *args()->showAuthor);
}

void EpisodeDetailPage::openLink(const QString &url)
{
    // fromUserInput accepts a bare host name and gives it the http scheme, so loosely written
    // links in show notes still open.
    const QUrl parsed = QUrl::fromUserInput(url.trimmed());
    // Only web addresses leave the application; show notes cannot launch other schemes.
    const QString scheme = parsed.scheme().toLower();
    // The host test also stops mail links, which have none, and local file paths fail the scheme
    // test.
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    (void)AppNav::openExternalUrl(parsed);
}

void EpisodeDetailPage::share()
{
    auto *links = qk::Registry::instance().tryFind<PodcastLinkService>();
    if (!links || !args())
        return;
    const RssEpisode &e = args()->episode;
    // An unknown duration is passed on as absent and not as zero.
    const QString link = links->buildEpisodeLink(
        args()->showId, e.guid, e.title,
        e.durationMs ? std::optional<qint64>(qint64(*e.durationMs)) : std::nullopt, e.publishedAt);
    (void)showShareSheet(this, trKey(QStringLiteral("share.episodeDescription")), link, e.title);
}

// Each action is passed as a function that stays empty when it does not apply.
void EpisodeDetailPage::openMenu()
{
    if (!args())
        return;
    // The menu's callbacks run later, when the page may have new arguments or be gone, so they
    // work on this copy.
    const EpisodeDetailArguments a = *args();
    auto &registry = qk::Registry::instance();
    auto *takedowns = registry.tryFind<TakedownService>();
    // Without the takedown service, neither the episode nor the show counts as taken down.
    const bool episodeDown = takedowns && takedowns->isEpisodeTakenDown(a.showId, a.episode.guid);
    const bool showDown = takedowns && takedowns->isShowTakenDown(a.showId);
    auto *minorMode = registry.require<MinorModeService>();
    // A missing service counts as minor mode being off, so feedback is then offered.
    const bool minor = minorMode && minorMode->isEnabled.value();
    QPointer<EpisodeDetailPage> self(this);
    std::function<void()> onShare, onFeedback, onTakedown;
    if (!episodeDown && !showDown && registry.tryFind<PodcastLinkService>())
        onShare = [self] {
            if (self)
                self->share();
        };
    // This callback does not touch the page, so unlike the other two it needs no guard.
    if (!minor)
        onFeedback = [a] {
            FeedbackArguments args;
            args.showTitle = a.showTitle;
            args.episodeTitle = a.episode.title;
            args.showId = a.showId;
            args.episodeGuid = a.episode.guid;
            (void)AppNav::pushModal(QStringLiteral("/feedback"), QVariant::fromValue(args));
        };
    if (takedowns && takedowns->managing() && registry.tryFind<PodcastDebugApi>())
        onTakedown = [self, a, episodeDown] {
            // Looked up again at the tap, since the service found when the menu opened may be gone
            // by then.
            auto *debug = qk::Registry::instance().tryFind<PodcastDebugApi>();
            if (!self || !debug)
                return;
            const TakedownApi calls = takedownApiFor(*debug);
            const TakedownUi ui = takedownUiFor(self, calls);
            // Uses the state captured when the menu opened, the same value the menu receives
            // below, so the action agrees with what the menu was told.
            if (episodeDown)
                (void)restoreTakedown(calls, ui, TakedownKind::episode, a.showId, true, a.episode.guid);
            else
                (void)takedownWithReason(
                    ui, TakedownTarget{TakedownKind::episode, a.showId, a.episode.guid, a.episode.title});
        };
    // If the menu button cannot be found by its object name, the page itself serves as the anchor.
    QWidget *anchor = findChild<QWidget *>(QStringLiteral("episode-detail-menu"));
    (void)showPageActionMenu(anchor ? anchor : this, onFeedback, onShare, onTakedown, episodeDown);
}
