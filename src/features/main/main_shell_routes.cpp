// The shell's tab navigators: the pages each builds by name, the tab selection, search, the
// back key and the player's collapse on a new top route.
#include "features/main/main_shell_page.h"

#include "app/nav/app_nav.h"
#include "features/discover/author_shows_page.h"
#include "features/discover/discover_page.h"
#include "features/discover/followed_shows_page.h"
#include "features/episode_detail/episode_detail_page.h"
#include "features/main/player_expansion.h"
#include "features/main/shell_navigation.h"
#include "features/main/tab_bar_visibility_controller.h"
#include "features/minor_mode/minor_mode_page.h"
#include "features/notes/note_detail.h"
#include "features/search/search_page.h"
#include "features/search/show_episode_search.h"
#include "features/settings/app_log_page.h"
#include "features/settings/local_dict_page.h"
#include "features/settings/settings_routes.h"
#include "features/settings/settings_tab.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "features/vocabulary/review_page.h"
#include "features/vocabulary/vocab_detail_page.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/minor_mode/minor_mode_service.h"

#include <QStackedWidget>

#include <algorithm>

namespace {

// Pages that AppNav pushes into the active tab in the wide layout while the full player may stay
// open over them; any other top route collapses the player.
bool keepsPlayerExpanded(const std::optional<qk::RouteSettings> &top)
{
    // Built once, on the first call, and shared by later calls. The match is on the whole name, so
    // "/settings/local-dict" keeps the player open while "/settings/profile" does not.
    static const QStringList names = {"/episode",           "/login",    "/phone-link",
                                      "/otp-verification",  "/feedback", "/settings/profile/avatar",
                                      "/discover/nav-edit", "/webview",  "/settings/local-dict"};
    // An empty top, meaning no route has been published, counts as not keeping the player, so the
    // caller collapses it.
    return top && names.contains(top->name);
}

// One row of the table that both generateTabRoute and tabRoutes read, so a row added here reaches
// the builder and the listing together.
struct TabRoute
{
    // Compared and converted as Latin-1, so names stay plain ASCII literals.
    const char *name;
    int navId; // 0: every tab
};

// The pages the tabs' navigators build by name.
const std::vector<TabRoute> &tabRouteTable()
{
    static const std::vector<TabRoute> table = {
        {"/search", 0},
        {"/show/episode-search", 0},
        {"/show", 1},
        {"/episode", 1},
        {"/author", 1},
        {"/followed-shows", 1},
        {"/vocab", 2},
        {"/vocab-list", 2},
        {"/note", 2},
        {"/review", 2},
        {"/about", 3},
        {"/settings/filing-info", 3},
        {"/settings/app-log", 3},
        {"/settings/subtitle-corrections", 3},
        {"/settings/takedowns", 3},
        {"/settings/app-info", 3},
        {"/playback-settings", 3},
        {"/settings/storage", 3},
        {"/settings/minor-mode", 3},
        {"/settings/contact-us", 3},
        {"/settings/local-dict", 3},
        {"/settings/copyright-info", 3},
        {"/settings/profile", 3},
    };
    return table;
}

} // namespace

QWidget *MainShellPageState::tabRootPage(int navId)
{
    if (navId == 1 && DiscoverPage::canBuild())
        return new DiscoverPage;
    if (navId == 2 && VocabularyPage::canBuild())
        return new VocabularyPage;
    if (navId == 3)
        return new SettingsTab;
    // Without the server client (a bare shell) the discover and vocabulary roots stand in.
    return new ShellStandInPage(navId == 1 || navId == 2 ? navId : 1, QString());
}

std::unique_ptr<qk::Route> MainShellPageState::tabRootRoute(int navId, const qk::RouteSettings &settings)
{
    // The builder lambda can run after this function has returned, so it holds the shell page
    // through a QPointer, which reads as null once that page is destroyed. The route builds only
    // an empty host; the tab's root page is put into it separately, which lets a layout switch
    // move that page without touching the route.
    QPointer<QWidget> park(m_page);
    return std::make_unique<qk::Route>(
        settings, [navId, park](qk::Route &) -> QWidget * { return new TabRootHost(navId, park); },
        qk::RouteTransition::None);
}

QList<QPair<QString, int>> MainShellPageState::tabRoutes()
{
    // Copies the table in its own order, keeping 0 as the mark for names served by every tab.
    QList<QPair<QString, int>> out;
    for (const TabRoute &r : tabRouteTable())
        out.append({QString::fromLatin1(r.name), r.navId});
    return out;
}

std::unique_ptr<qk::Route> MainShellPageState::generateTabRoute(int navId, const qk::RouteSettings &settings)
{
    // A row matches only if the name is equal and the tab fits. "/search" has id 0 and matches on
    // tabs 1, 2 and 3; "/vocab" asked for on tab 1 skips its row, the loop ends and the tab root
    // route is returned.
    for (const TabRoute &s : tabRouteTable()) {
        if (settings.name != QLatin1String(s.name) || (s.navId != 0 && s.navId != navId))
            continue;
        const QString name = settings.name;
        if (name == QLatin1String("/show"))
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
                    // The id is read from the route when the page is built, so the lambda need not
                    // capture the settings.
                    return new ShowDetailPage(ShowDetailPage::readShowId(route.arguments()),
                                              route.settings());
                },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/episode"))
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
                    return new EpisodeDetailPage(EpisodeDetailArguments::from(route.arguments()), &route);
                },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/show/episode-search"))
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
                    // The argument is the controller that openSearch passes. An argument that is
                    // no QObject pointer, or an object of another class, turns into null here, and
                    // the page is then constructed with null.
                    return new ShowEpisodeSearchPage(
                        qobject_cast<ShowDetailController *>(route.arguments().value<QObject *>()));
                },
                qk::RouteTransition::SlideFromRight);
        // This name is served by every tab, so the page is told which tab it was opened in.
        if (name == QLatin1String("/search"))
            return std::make_unique<qk::Route>(
                settings, [navId](qk::Route &) -> QWidget * { return new SearchPage(navId); },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/followed-shows"))
            return std::make_unique<qk::Route>(
                settings, [](qk::Route &) -> QWidget * { return new FollowedShowsPage(false); },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/author"))
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
                    return new AuthorShowsPage(AuthorShowsPage::readAuthor(route.arguments()));
                },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/settings/app-log"))
            return std::make_unique<qk::Route>(
                settings, [](qk::Route &) -> QWidget * { return new AppLogPage; },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/vocab-list") && VocabularyPage::canBuild())
            return std::make_unique<qk::Route>(
                settings, [](qk::Route &) -> QWidget * { return new VocabListPage; },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/vocab") && VocabDetailPage::canBuild())
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
                    const QVariant arg = route.arguments();
                    // Only a string argument is passed on; anything else, a missing argument
                    // included, becomes nullopt rather than an empty string.
                    return new VocabDetailPage(
                        arg.typeId() == QMetaType::QString ? std::optional(arg.toString()) : std::nullopt);
                },
                qk::RouteTransition::SlideFromRight);
        // The note's page needs its note; without one the stand-in below shows.
        if (name == QLatin1String("/note") && settings.arguments.typeId() == qMetaTypeId<PodcastNote>())
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
                    return new NoteDetailPage(route.arguments().value<PodcastNote>());
                },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/review") && ReviewPage::canBuild())
            return std::make_unique<qk::Route>(
                settings, [](qk::Route &) -> QWidget * { return new ReviewPage; },
                qk::RouteTransition::SlideFromRight);
        // For tab 3 the settings feature gets the first chance at every name except
        // "/settings/app-log", which has already returned above. A null result means it does not
        // build that name, and the branches below are tried.
        if (navId == 3)
            if (auto route = settingsTabRoute(settings))
                return route;
        if (name == QLatin1String("/settings/minor-mode") && MinorModeService::to())
            return std::make_unique<qk::Route>(
                settings, [](qk::Route &) -> QWidget * { return new MinorModePage; },
                qk::RouteTransition::SlideFromRight);
        if (name == QLatin1String("/settings/local-dict") && LocalDictPage::canBuild())
            return std::make_unique<qk::Route>(
                settings, [](qk::Route &) -> QWidget * { return new LocalDictPage; },
                qk::RouteTransition::SlideFromRight);
        // Each other page of this table stands in for the feature page until it is built.
        return std::make_unique<qk::Route>(
            settings, [navId, name](qk::Route &) -> QWidget * { return new ShellStandInPage(navId, name); },
            qk::RouteTransition::SlideFromRight);
    }
    // Any other name, "/" included, and names of another tab: the tab root route.
    return tabRootRoute(navId, settings);
}

void MainShellPageState::selectIndex(int index, bool resetAndCollapse)
{
    // False is for callers that want to change tab and leave the bar and the player as they are,
    // as openAboutFromMenu does.
    if (resetAndCollapse) {
        m_visibility->reset();
        m_expansion->collapse();
    }
    // Set before the stacks and refreshBars, so whatever reads activeIndex() from here on sees the
    // new tab.
    m_active = index;
    // Clamped to the last page: index 2 in a stack of one page selects page 0.
    m_compactStack->setCurrentIndex(std::min(index, m_compactStack->count() - 1));
    // Unlike the compact stack, the two wide stacks are not clamped; one without a page at this
    // index keeps showing its current page.
    if (m_rightStack->count() > index)
        m_rightStack->setCurrentIndex(index);
    if (m_leftStack->count() > index)
        m_leftStack->setCurrentIndex(index);
    refreshBars();
}

void MainShellPageState::switchTabForNav(int navId)
{
    // Ids run from 1 to 3 while m_active runs from 0 to 2, hence the minus one. Naming the tab
    // already active does nothing, whereas onTabSelected pops or scrolls in that case.
    if (navId < 1 || navId > kTabCount || navId - 1 == m_active)
        return;
    selectIndex(navId - 1, true);
}

void MainShellPageState::onTabSelected(int index)
{
    if (index < 0 || index >= kTabCount)
        return;
    // Selecting a tab does one thing per tap: another tab is switched to, the active tab with
    // pushed pages returns to its root, and the active tab already at its root scrolls to the top.
    if (index != m_active) {
        selectIndex(index, true);
        return;
    }
    qk::Navigator *nav = currentNestedNavigator();
    if (nav && nav->canPop()) {
        nav->popUntilRoot();
        return;
    }
    // Index 2 is nav id 3. Its scrollToTop is looked up by name at run time, so renaming that
    // method would not be caught by the compiler.
    if (index == 2) {
        if (QWidget *settings = rootPage(3))
            QMetaObject::invokeMethod(settings, "scrollToTop");
        return;
    }
    m_visibility->scrollToTop();
}

void MainShellPageState::openSearch()
{
    // The published top route of the active tab decides what search means: refocus an open search,
    // search within a show, or open the general search.
    const auto &top = m_topRoutes[size_t(m_active)]->value();
    if (top &&
        (top->name == QLatin1String("/search") || top->name == QLatin1String("/show/episode-search"))) {
        // The field on screen (the page's own or the compact bottom bar's) takes the focus back.
        for (SearchFieldBar *bar : m_page->findChildren<SearchFieldBar *>())
            if (bar->isVisible()) {
                // Only the first visible bar is focused. The return after the loop applies even if
                // none is visible, so a second search page is never pushed over the first.
                bar->refocusAndSelectAll();
                break;
            }
        return;
    }
    // A show page whose show has not loaded yet gets the general search instead.
    if (auto show = showDetailAt(top); show && show->showLoaded) {
        // The controller travels as the route's argument, and generateTabRoute casts it back for
        // the page.
        AppNav::pushInTab(QStringLiteral("/show/episode-search"), activeNavId(),
                          QVariant::fromValue(show->controller));
        return;
    }
    AppNav::pushInTab(QStringLiteral("/search"), activeNavId());
}

void MainShellPageState::openAboutFromMenu()
{
    // The tab is selected before the push, so "/about" opens in the tab already on screen.
    selectIndex(2, false);
    AppNav::pushInTab(QStringLiteral("/about"), 3, {}, true);
}

void MainShellPageState::onPopInvoked(bool didPop)
{
    if (didPop)
        return;
    // The expanded player is dealt with before the pages, so one back request closes the player
    // and leaves the page stack for the next one.
    if (m_expansion->expanded.value()) {
        m_expansion->collapse();
        return;
    }
    if (qk::Navigator *nav = currentNestedNavigator(); nav && nav->canPop()) {
        nav->maybePop();
        return;
    }
    // At the root a desktop window has nothing to go back to: the back request ends here.
}

bool MainShellPageState::goBack()
{
    // Same order as onPopInvoked, but the outcome is reported to the caller.
    if (m_expansion->expanded.value()) {
        m_expansion->collapse();
        return true;
    }
    if (qk::Navigator *nav = currentNestedNavigator(); nav && nav->canPop()) {
        // True tells that there was a page to go back from; the result of maybePop is not
        // consulted.
        nav->maybePop();
        return true;
    }
    return false;
}

void MainShellPageState::onTopRouteChanged(int index)
{
    // A change in any tab counts here, not just in the active one. With the player expanded, a new
    // top of "/episode" leaves it open and "/show" collapses it.
    if (m_expansion->expanded.value() && !keepsPlayerExpanded(m_topRoutes[size_t(index)]->value()))
        m_expansion->collapse();
    // The bars reflect the active tab; selectIndex refreshes them when another tab becomes active,
    // so changes in a background tab can wait until then.
    if (index == m_active)
        refreshBars();
}
