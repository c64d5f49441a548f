// The page of "/home": three tabs, each with a navigator of its own (ids 1, 2, 3) that keeps its
// stack while the user moves between tabs and while the window crosses between the wide and the
// compact layout. Layout switches move the same navigators and root pages between containers;
// nothing is rebuilt.
#pragma once

#include "features/main/shell_bars.h"
#include "features/main/shell_panes.h"
#include "platform/navigator.h"
#include "platform/observable.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class TabBarVisibilityController;
class PlayerExpansion;
class QStackedWidget;
class QAbstractScrollArea;
class QVariantAnimation;
class SplitDragHandle;
class MainShellPage;

// Watches one tab's navigator: publishes its top route and shows the full tab bar again after a
// push onto a page or any pop.
class ResetOnNavigationObserver : public qk::NavigatorObserver
{
public:
    ResetOnNavigationObserver(TabBarVisibilityController *visibility, TopRouteRx *topRoute,
                              std::function<void()> onChange)
        : m_visibility(visibility)
        , m_topRoute(topRoute)
        , m_onChange(std::move(onChange))
    {}
    void didPush(qk::Route *route, qk::Route *previous) override;
    void didPop(qk::Route *route, qk::Route *previous) override;
    void didReplace(qk::Route *newRoute, qk::Route *oldRoute) override;
    void didRemove(qk::Route *route, qk::Route *previous) override;

private:
    TabBarVisibilityController *m_visibility;
    TopRouteRx *m_topRoute;
    std::function<void()> m_onChange;
};

// The tab root route's page: the tab's root page in the compact layout, the detail pane's root in
// the wide layout. The shell decides which at every layout change.
class TabRootHost : public QWidget
{
    Q_OBJECT
public:
    // park: where a root page goes while no host shows it (the shell page).
    TabRootHost(int navId, QWidget *park, QWidget *parent = nullptr);
    int navId() const { return m_navId; }
    // Shows content (or nothing); the previous content is handed back unparented, or deleted
    // when it is a detail root of this host.
    void setContent(QWidget *content, bool owned);
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *) override;

    ~TabRootHost() override;

private:
    int m_navId;
    QPointer<QWidget> m_park;
    QPointer<QWidget> m_content;
    bool m_owned = false;
};

class MainShellPageState : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTabCount = 3;

    MainShellPageState(MainShellPage *page, const QVariant &arguments);
    ~MainShellPageState() override;

    // 0 discover, 1 vocabulary, 2 settings.
    int activeIndex() const { return m_active; }
    int activeNavId() const { return m_active + 1; }
    TabBarVisibilityController *visibility() const { return m_visibility; }
    PlayerExpansion *expansion() const { return m_expansion; }
    TopRouteRx &topRouteSettings(int index) { return *m_topRoutes[size_t(index)]; }
    qk::Rx<double> &leftPaneWidth() { return m_leftPaneWidth; }
    qk::Navigator *navigator(int navId) const;
    QWidget *rootPage(int navId) const { return m_rootPages[size_t(navId - 1)]; }
    bool minorModePromptShown() const { return m_promptShown; }
    bool isWide() const { return m_wide; }

    void switchTabForNav(int navId);
    void onTabSelected(int index);
    void openSearch();
    void openAboutFromMenu();
    // A back request; didPop: the framework has already popped.
    void onPopInvoked(bool didPop);
    // The keyboard's back (Alt+Left, Esc): collapses the player or pops the pushed page, and never
    // leaves the application. False when there was nothing to go back from.
    bool goBack();
    std::unique_ptr<qk::Route> generateTabRoute(int navId, const qk::RouteSettings &settings);
    // The names the tabs' navigators build, each with the tab that serves it (0: every tab).
    static QList<QPair<QString, int>> tabRoutes();
    std::unique_ptr<qk::Route> tabRootRoute(int navId, const qk::RouteSettings &settings);
    QWidget *tabRootPage(int navId);
    qk::Navigator *currentNestedNavigator() const;
    void maybeShowMinorModePrompt();

    // Applies the layout for the current window; called on every resize of the page.
    void updateLayout();
    // Lays the current body out again (sizes, bars).
    void relayout();
    // Number of layout switches so far (tests, benchmarks).
    int layoutSwitches() const { return m_layoutSwitches; }

private:
    friend class MainShellPage;
    void build();
    void selectIndex(int index, bool resetAndCollapse);
    void applyLayout(bool wide);
    void placeRootPages();
    void onTopRouteChanged(int index);
    void refreshBars();
    void watchScrollables();
    void onScrolled(QAbstractScrollArea *area, int value);
    void dragLeftPane(double dx);
    void animateLeftColumn();
    double windowWidth() const;

    MainShellPage *m_page;
    int m_active = 0;
    TabBarVisibilityController *m_visibility = nullptr;
    PlayerExpansion *m_expansion = nullptr;
    bool m_promptShown = false;
    std::array<std::unique_ptr<TopRouteRx>, kTabCount> m_topRoutes;
    std::array<std::unique_ptr<ResetOnNavigationObserver>, kTabCount> m_observers;
    std::array<QPointer<qk::Navigator>, kTabCount> m_navs;
    std::array<QPointer<QWidget>, kTabCount> m_rootPages;
    qk::Rx<double> m_leftPaneWidth{400};
    bool m_wide = false;
    bool m_layoutDecided = false;
    int m_layoutSwitches = 0;
    double m_leftColumnFactor = 1; // 1 shown, 0 slid away while the player is expanded
    QVariantAnimation *m_leftAnim = nullptr;
    std::vector<QPointer<QAbstractScrollArea>> m_watched;

    // Compact body.
    QWidget *m_compactBody = nullptr;
    QStackedWidget *m_compactStack = nullptr;
    FloatingTabBar *m_floatingBar = nullptr;
    CompactSearchBar *m_searchBar = nullptr;
    CompactMergedMiniPlayer *m_mergedMini = nullptr;
    MiniPlayerSlot *m_railMini = nullptr;
    SideTabRail *m_rail = nullptr;
    // Wide body.
    QWidget *m_wideBody = nullptr;
    QWidget *m_leftColumn = nullptr;
    QWidget *m_leftPane = nullptr;
    QStackedWidget *m_leftStack = nullptr;
    TabPillBar *m_widePill = nullptr;
    SearchCircleButton *m_wideSearch = nullptr;
    SplitDragHandle *m_handle = nullptr;
    QWidget *m_rightPane = nullptr;
    QStackedWidget *m_rightStack = nullptr;
    WideMiniPlayer *m_wideMini = nullptr;
};

class MainShellPage : public QWidget
{
    Q_OBJECT
public:
    // arguments: a map whose "initialNavId" (1, 2 or 3) picks the first tab.
    explicit MainShellPage(const QVariant &arguments = {}, QWidget *parent = nullptr);
    ~MainShellPage() override;
    MainShellPageState *state() const { return m_state; }

    // The stable names of the parts, for tests and benchmarks.
    QWidget *compactBody() const { return m_state->m_compactBody; }
    QWidget *wideBody() const { return m_state->m_wideBody; }
    FloatingTabBar *floatingTabBar() const { return m_state->m_floatingBar; }
    QWidget *leftColumn() const { return m_state->m_leftColumn; }
    QWidget *leftPane() const { return m_state->m_leftPane; }
    QWidget *rightPane() const { return m_state->m_rightPane; }
    SplitDragHandle *splitHandle() const { return m_state->m_handle; }
    WideMiniPlayer *wideMiniPlayer() const { return m_state->m_wideMini; }
    CompactSearchBar *compactSearchBar() const { return m_state->m_searchBar; }
    CompactMergedMiniPlayer *compactMergedMiniPlayer() const { return m_state->m_mergedMini; }

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

private:
    MainShellPageState *m_state;
};
