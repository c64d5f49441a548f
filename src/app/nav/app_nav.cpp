/*
 * Picks the navigator that a page is pushed onto, a tab's or the root one, and turns the outcome
 * into a future. The openers look up the layout and the navigators when they run and pass what the
 * push returns through fromPush(). Where a tab must be emptied first, maybePopTabToRoot() walks
 * its stack down and afterGate() pushes only if that walk answered true. A missing navigator leads
 * to an empty result, not to an error, so callers have to tell "nothing opened" from "page closed"
 * by the optional.
 */
#include "app/nav/app_nav.h"

#include "app/localization/translator.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/routes/app_pages.h"
#include "features/account/avatar_edit_page.h"
#include "features/auth/login_page.h"
#include "features/auth/otp_verification_page.h"
#include "features/auth/phone_link_page.h"
#include "features/discover/discover_nav_edit.h"
#include "features/feedback/feedback_page.h"
#include "features/main/player_expansion.h"
#include "features/main/shell_navigation.h"
#include "features/main/shell_panes.h"
#include "features/settings/local_dict_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/url_opener.h"
#include "services/audio/audio_player_service.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_layout.h"

#include <stdexcept>

namespace {

// Already completed and without an error, so code waiting on it continues at once.
NavResult none()
{
    return NavResult::ready(std::optional<QVariant>());
}

// A route's completion as a nav result; nothing when no route was opened.
NavResult fromPush(const std::optional<qk::Future<QVariant>> &pushed)
{
    if (!pushed)
        return none();
    qk::Promise<std::optional<QVariant>> promise;
    const qk::Future<QVariant> route = *pushed;
    // Fires when the opened page completes, not when it is pushed. The lambda keeps its own copy
    // of the future to read the result or the error from.
    route.onFinished([promise, route] {
        if (route.hasError())
            promise.setException(route.error());
        else
            promise.setValue(std::optional<QVariant>(route.result()));
    });
    return promise.future();
}

// Runs then() once gate answers true; nothing is opened when it answers false.
NavResult afterGate(const qk::Future<bool> &gate, std::function<NavResult()> then)
{
    // One promise covers both stages: an error of the gate or of the inner push is passed on, a
    // false gate gives an empty value, and otherwise the inner result is handed through.
    qk::Promise<std::optional<QVariant>> promise;
    gate.onFinished([promise, gate, then = std::move(then)] {
        if (gate.hasError()) {
            promise.setException(gate.error());
            return;
        }
        if (!gate.result()) {
            promise.setValue(std::optional<QVariant>());
            return;
        }
        // Called only now, so whatever then() looks up is looked up after the gate has finished,
        // which may be long after the call.
        const NavResult inner = then();
        inner.onFinished([promise, inner] {
            if (inner.hasError())
                promise.setException(inner.error());
            else
                promise.setValue(inner.result());
        });
    });
    return promise.future();
}

std::optional<int> activeNavId()
{
    auto *shell = qk::Registry::instance().require<ShellNavigation>();
    return shell ? shell->activeNavId() : std::nullopt;
}

qk::Navigator *activeNavigator()
{
    // Null both when no tab is active and when the active id has no navigator.
    const auto id = activeNavId();
    return id ? qk::Navigator::byId(*id) : nullptr;
}

// Modal pages the wide layout opens inside the active tab; null while this build lacks the page.
using ModalBuilder = std::function<QWidget *(const QVariant &arguments)>;
const QList<QPair<QString, ModalBuilder>> &modalTable()
{
    // The table is built once, but its builders run on each use, so each opening gets a new page.
    static const QList<QPair<QString, ModalBuilder>> table = {
        {QStringLiteral("/login"), [](const QVariant &) { return new LoginPage; }},
        {QStringLiteral("/phone-link"), [](const QVariant &) { return new PhoneLinkPage; }},
        // The phone number comes from the arguments' "phoneNumber" when they are a map.
        {QStringLiteral("/otp-verification"),
         [](const QVariant &arguments) {
             // A map without the key also gives an empty phone number; the page is built either
             // way.
             const QString phone = arguments.typeId() == QMetaType::QVariantMap
                                       ? arguments.toMap().value(QStringLiteral("phoneNumber")).toString()
                                       : QString();
             return new OtpVerificationPage(phone);
         }},
        {QStringLiteral("/feedback"),
         [](const QVariant &arguments) { return new FeedbackPage(FeedbackPage::argumentsFrom(arguments)); }},
        {QStringLiteral("/settings/profile/avatar"), [](const QVariant &) { return new AvatarEditPage; }},
        // pushModal registered a fresh controller for the page just before.
        {QStringLiteral("/discover/nav-edit"), [](const QVariant &) { return new DiscoverNavEditPage; }},
    };
    return table;
}

} // namespace

qk::Future<bool> AppNav::openExternalUrl(const QUrl &url)
{
    auto *opener = qk::Registry::instance().require<qk::UrlOpener>();
    return opener ? opener->open(url) : qk::Future<bool>::ready(false);
}

bool AppNav::isLaunchableUrl(const QUrl &url)
{
    // Web addresses need a host, so "https:" followed by a path alone is refused. The
    // application's own scheme only has to be valid, and another scheme such as mailto gives
    // false.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.isValid() && !url.host().isEmpty();
    return scheme == QLatin1String("quokka") && url.isValid();
}

QWidget *AppNav::shellPaneContext()
{
    return activeNavigator();
}

bool AppNav::isWide()
{
    // Without a root navigator the answer is false, which sends callers down their compact path.
    qk::Navigator *root = qk::Navigator::root();
    return root && AdaptiveLayoutContext::isWideLayout(root);
}

qk::Route *AppNav::topRouteOf(qk::Navigator *navigator)
{
    return navigator ? navigator->top() : nullptr;
}

// Repeats maybePop() until the tab has nothing left to pop. With two pages above the root it pops
// twice, and the third step finds canPop() false and answers true. A tab without a navigator has
// nothing to pop and also counts as true.
qk::Future<bool> AppNav::maybePopTabToRoot(int navId)
{
    // A guarded pointer, because the navigator may be destroyed while a page is still deciding
    // about its pop.
    QPointer<qk::Navigator> nav = qk::Navigator::byId(navId);
    if (!nav)
        return qk::Future<bool>::ready(true);
    qk::Promise<bool> promise;
    // One polite pop after another; a refusal, or a top that stays, ends the walk with false.
    auto step = std::make_shared<std::function<void()>>();
    *step = [nav, promise, step] {
        if (!nav || !nav->canPop()) {
            // The stored function holds a shared pointer to itself. Clearing it wherever the walk
            // ends breaks that cycle, which would otherwise keep it alive for good.
            promise.setValue(true);
            *step = nullptr;
            return;
        }
        // Remembered because a pop can report true while the same page stays on top; without the
        // comparison the walk could go on asking that page.
        qk::Route *before = topRouteOf(nav);
        const qk::Future<bool> popped = nav->maybePop();
        popped.onFinished([nav, promise, step, before, popped] {
            if (popped.hasError() || !popped.result() || !nav || topRouteOf(nav) == before) {
                promise.setValue(false);
                *step = nullptr;
                return;
            }
            // Runs a copy, since the step may clear the stored function while it is executing.
            auto next = *step;
            if (next)
                next();
        });
    };
    (*step)();
    return promise.future();
}

void AppNav::dismissRootOverlays()
{
    if (qk::Navigator *root = qk::Navigator::root())
        root->popUntilRoot();
}

// With fromMaster in the wide layout the tab is emptied first, so choosing B while A is open
// leaves root and B, not root, A and B. If A refuses to close, B is not opened. In the compact
// layout fromMaster has no effect.
NavResult AppNav::pushInTab(const QString &name, int navId, const QVariant &arguments, bool fromMaster)
{
    // Looks the navigator up by id when it runs, because the tab may have gone while the pops were
    // pending.
    auto push = [name, navId, arguments]() -> NavResult {
        qk::Navigator *nav = qk::Navigator::byId(navId);
        if (!nav || navId == 0)
            return none();
        return fromPush(nav->pushNamed(name, arguments));
    };
    if (fromMaster && isWide())
        return afterGate(maybePopTabToRoot(navId), push);
    return push();
}

QWidget *AppNav::buildModalPage(const QString &name, const QVariant &arguments)
{
    for (const auto &entry : modalTable()) {
        if (entry.first != name)
            continue;
        // An entry with an empty builder ends in the same exception as an unknown name.
        if (!entry.second)
            break;
        return new AdaptiveContentWidth(entry.second(arguments));
    }
    throw std::invalid_argument(QStringLiteral("Unknown modal route: %1").arg(name).toStdString());
}

NavResult AppNav::pushModal(const QString &name, const QVariant &arguments)
{
    // The category editor always opens in view mode.
    if (name == QLatin1String("/discover/nav-edit"))
        DiscoverNavEditController::registerFresh();
    // The wide form needs an active tab as well; without one the page goes to the root navigator
    // even in a wide window.
    qk::Navigator *nav = activeNavigator();
    if (isWide() && nav) {
        QWidget *page = nullptr;
        try {
            // Built before the route exists, so that an exception from the table or from a page's
            // constructor becomes a failed future here. The root path below does not use this
            // table: there the root navigator resolves the name.
            page = buildModalPage(name, arguments);
        } catch (...) {
            return NavResult::failed(std::current_exception());
        }
        // The route's builder returns the page made above and creates none itself.
        auto route = std::make_unique<qk::Route>(
            qk::RouteSettings{name, arguments}, [page](qk::Route &) { return page; },
            qk::RouteTransition::SlideFromRight);
        return fromPush(nav->push(std::move(route)));
    }
    qk::Navigator *root = qk::Navigator::root();
    return root ? fromPush(root->pushNamed(name, arguments)) : none();
}

NavResult AppNav::openEpisodePlayer(const RssEpisode &episode, const std::optional<QString> &coverUrl,
                                    const QString &showId, const std::optional<QString> &showTitle,
                                    const EpisodePlayerOptions &options)
{
    // Checked before anything visible changes: without the Discover navigator, overlays and the
    // active tab stay as they are.
    if (!qk::Navigator::byId(kDiscoverNav))
        return none();
    // Overlays lie above the shell and would cover the player page, so they go before the tab is
    // switched.
    dismissRootOverlays();
    if (auto *shell = qk::Registry::instance().require<ShellNavigation>())
        shell->switchTab(kDiscoverNav);
    EpisodeDetailArguments args;
    args.episode = episode;
    args.showId = showId;
    args.showTitle = showTitle;
    args.showAuthor = options.showAuthor;
    args.coverUrl = coverUrl;
    args.openedAsPlayer = true;
    args.autoplay = options.autoplay;
    args.startAtMs = options.startAtMs;
    const QVariant arguments = QVariant::fromValue(args);
    auto push = [arguments]() -> NavResult {
        qk::Navigator *nav = qk::Navigator::byId(kDiscoverNav);
        if (!nav)
            return none();
        const auto pushed = nav->pushNamed(QStringLiteral("/episode"), arguments);
        applyPreferredPlayerMode();
        return fromPush(pushed);
    };
    // Without replaceStack the gate is already true and the page goes on top of the stack. With
    // it, a page that refuses to close stops the push, although the overlays are gone and the tab
    // has been switched by then.
    const qk::Future<bool> gate =
        options.replaceStack ? maybePopTabToRoot(kDiscoverNav) : qk::Future<bool>::ready(true);
    return afterGate(gate, push);
}

void AppNav::applyPreferredPlayerMode()
{
    if (!isWide())
        return;
    // Read from the settings at each opening, so a changed preference applies from the next one.
    if (!PlaybackPreferences(qk::KeyValueStore::settings()).readPlayerOpenFullscreen())
        return;
    if (auto *expansion = PlayerExpansion::maybe())
        expansion->expand();
}

NavResult AppNav::openNowPlaying()
{
    auto *player = AudioPlayerService::to();
    const NowPlayingPtr now = player ? player->nowPlaying.value() : nullptr;
    if (!now)
        return none();
    // Rebuilds an episode from what the player knows; fields not set here keep their defaults.
    RssEpisode episode;
    episode.guid = now->guid;
    episode.title = now->title;
    episode.audioUrl = now->audioUrl;
    // An unknown duration leaves the episode's default in place.
    if (now->durationMs)
        episode.durationMs = *now->durationMs;
    episode.isExplicit = now->isExplicit;
    episode.guidIsFallback = false;
    EpisodePlayerOptions options;
    // Both options differ from their defaults: the item is already in the player, so opening its
    // page must not ask for playback, and the pages open in Discover are closed first.
    options.autoplay = false;
    options.replaceStack = true;
    return openEpisodePlayer(episode, now->coverUrl, now->showId, now->showTitle, options);
}

NavResult AppNav::openReview()
{
    qk::Navigator *root = qk::Navigator::root();
    // A side rail is enough to use the vocabulary tab: a window that is not wide but has a rail
    // wider than 0 still opens the page there. In that case fromMaster below does not pop, since
    // pushInTab() tests isWide() itself.
    const bool rail = root && AdaptiveLayoutContext::sideRailWidth(root) > 0;
    if ((!isWide() && !rail) || !qk::Navigator::byId(kVocabularyNav))
        return root ? fromPush(root->pushNamed(QStringLiteral("/review"))) : none();
    return pushInTab(QStringLiteral("/review"), kVocabularyNav, {}, true);
}

NavResult AppNav::pushVocabDetail(const QVariant &arguments)
{
    // Goes on top of the tab's open pages without popping them. A wide window without the
    // vocabulary navigator falls through to the root.
    if (isWide()) {
        if (qk::Navigator *nav = qk::Navigator::byId(kVocabularyNav))
            return fromPush(nav->pushNamed(QStringLiteral("/vocab"), arguments));
    }
    qk::Navigator *root = qk::Navigator::root();
    return root ? fromPush(root->pushNamed(QStringLiteral("/vocab"), arguments)) : none();
}

namespace {
qk::Future<void> asVoid(const qk::Future<bool> &f)
{
    qk::Promise<void> promise;
    // Completes in either case: a refusal or an error of the walk is dropped, and the caller
    // learns only that it ended.
    f.onFinished([promise] { promise.setValue(); });
    return promise.future();
}
qk::Future<void> asVoid(const NavResult &f)
{
    Q_UNUSED(f)
    // Completes once the push happened, not when the pushed page closes.
    return qk::Future<void>::ready();
}
} // namespace

qk::Future<void> AppNav::openFollowedShows()
{
    // The wide layout pushes nothing here; it only returns the Discover tab to its root.
    if (isWide())
        return asVoid(maybePopTabToRoot(kDiscoverNav));
    return asVoid(pushInTab(QStringLiteral("/followed-shows"), kDiscoverNav));
}

qk::Future<void> AppNav::clearTabPane()
{
    // Works on the vocabulary tab whichever tab is active; the compact layout has nothing to
    // clear.
    if (isWide())
        return asVoid(maybePopTabToRoot(kVocabularyNav));
    return qk::Future<void>::ready();
}

NavResult AppNav::openDictionarySettings()
{
    const QString name = QStringLiteral("/settings/local-dict");
    qk::Navigator *nav = activeNavigator();
    if (isWide() && nav) {
        // The settings navigator's own page for this name, pushed into whichever tab is active.
        auto *settingsNav = qk::Navigator::byId(kSettingsNav);
        std::unique_ptr<qk::Route> route = settingsNav && settingsNav->factory()
                                               ? settingsNav->factory()(qk::RouteSettings{name, {}})
                                               : nullptr;
        // Reached when the settings navigator is missing, has no factory, or its factory makes no
        // route for the name.
        if (!route)
            return none();
        return fromPush(nav->push(std::move(route)));
    }
    // The top-level form: a page route of its own over the shell.
    qk::Navigator *root = qk::Navigator::root();
    if (!root)
        return none();
    auto route = std::make_unique<qk::Route>(
        qk::RouteSettings{name, {}},
        [](qk::Route &) -> QWidget * {
            // Asked when the route builds its page, not when the route is created.
            if (LocalDictPage::canBuild())
                return new LocalDictPage;
            return new ShellStandInPage(kSettingsNav, QStringLiteral("/settings/local-dict"));
        },
        qk::RouteTransition::SlideFromRight);
    return fromPush(root->push(std::move(route)));
}

qk::Future<QVariant> AppNav::showGlobalDialog(OverlayBuilder builder, bool barrierDismissible)
{
    QWidget *pane = shellPaneContext();
    // A hidden pane cannot show the dialog, so it is then opened without a pane, as it is outside
    // the shell.
    if (pane && pane->isVisible())
        return showPaneDialog(pane, std::move(builder), PaneDialogOptions{barrierDismissible});
    return showPaneDialog(nullptr, std::move(builder), PaneDialogOptions{barrierDismissible});
}

qk::Future<void> AppNav::openWebView(const QString &title, const QString &address)
{
    Q_UNUSED(title)
    auto failed = [address] {
        AppLogger::instance().w(QStringLiteral("System browser did not open: %1").arg(address));
        showAppSnackbar(qk::Navigator::root(), trKey(QStringLiteral("webview.loadFailed")));
    };
    // Strict parsing refuses a malformed address, such as one with a raw space in its path, where
    // tolerant parsing would repair it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !isLaunchableUrl(url)) {
        // Only web addresses and the application's own links leave the application.
        failed();
        return qk::Future<void>::ready();
    }
    qk::Future<bool> launched;
    // The opener can fail in two ways: by throwing during the call, handled here, or later through
    // the future, handled in the callback below.
    try {
        launched = openExternalUrl(url);
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("System browser failed: %1").arg(address), e);
        failed();
        return qk::Future<void>::ready();
    }
    qk::Promise<void> done;
    launched.onFinished([launched, address, failed, done] {
        if (launched.hasError()) {
            try {
                // The stored exception has to be thrown again to reach its type and message for
                // the log.
                std::rethrow_exception(launched.error());
            } catch (const std::exception &e) {
                AppLogger::instance().w(QStringLiteral("System browser failed: %1").arg(address), e);
            } catch (...) {
                AppLogger::instance().w(QStringLiteral("System browser failed: %1").arg(address),
                                        QStringLiteral("unknown error"));
            }
            failed();
        } else if (!launched.result()) {
            failed();
        }
        // Set after success and failure alike, so a waiting caller continues; the user learns of a
        // failure from the snackbar.
        done.setValue();
    });
    return done.future();
}
