// The shell's layouts: the compact tab bar over the pages, the wide left pane beside them, and
// where the bars, the mini player and the root pages sit in each.
#include "features/main/main_shell_page.h"

#include "features/discover/discover_page.h"
#include "features/main/player_expansion.h"
#include "features/main/tab_bar_visibility_controller.h"
#include "features/main/wide_left_pane.h"
#include "features/notes/note_detail.h"
#include "features/search/search_page.h"
#include "features/search/show_episode_search.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int kBarMaxWidth = 700;
constexpr int kBottomInset = 12;
constexpr int kWideMiniWidth = 420;

} // namespace

// Runs on resize and show. Widgets change bodies only on the first call or when the wide state
// flips; otherwise new geometry is enough.
void MainShellPageState::updateLayout()
{
    const bool wide = AdaptiveLayoutContext::isWideLayout(m_page);
    if (!m_layoutDecided || wide != m_wide) {
        m_layoutDecided = true;
        applyLayout(wide);
    } else {
        relayout();
    }
}

void MainShellPageState::applyLayout(bool wide)
{
    if (m_layoutDecided && m_wide != wide)
        ++m_layoutSwitches;
    m_wide = wide;
    // The same navigators move to the other body.
    QStackedWidget *from = wide ? m_compactStack : m_rightStack;
    QStackedWidget *to = wide ? m_rightStack : m_compactStack;
    // removeWidget neither deletes a navigator nor changes its parent, so its routes survive the
    // move; addWidget below gives it the new parent.
    for (const auto &nav : m_navs)
        from->removeWidget(nav);
    // Navigators already in the target stay put, as in a first compact layout, where build() has
    // placed them. Adding in tab order keeps the stack index equal to the tab index, which
    // setCurrentIndex relies on.
    for (const auto &nav : m_navs)
        if (to->indexOf(nav) < 0)
            to->addWidget(nav);
    to->setCurrentIndex(m_active);
    m_compactBody->setVisible(!wide);
    m_wideBody->setVisible(wide);
    // The order matters: in the compact layout the root pages must be back inside the navigators
    // before watchScrollables searches these, and refreshBars ends with the relayout that uses the
    // new state.
    placeRootPages();
    watchScrollables();
    refreshBars();
}

// Puts the tabs' root pages where the current layout shows them: in the left stack when wide,
// inside a root host when compact. It also runs after route changes, so repeating it with nothing
// changed must leave the widgets as they are.
void MainShellPageState::placeRootPages()
{
    if (!m_compactStack)
        return;
    for (int i = 0; i < kTabCount; ++i) {
        qk::Navigator *nav = m_navs[size_t(i)];
        QWidget *root = m_rootPages[size_t(i)];
        if (!nav)
            continue;
        std::vector<TabRootHost *> hosts;
        // Routes are walked from the bottom up, so the last host collected is the topmost one.
        for (int r = 0; r < nav->depth(); ++r)
            if (auto *host = qobject_cast<TabRootHost *>(nav->routeAt(r)->page()))
                hosts.push_back(host);
        if (m_wide) {
            // Each root host shows the detail pane's root, made when the wide layout is entered.
            for (TabRootHost *host : hosts) {
                // Content other than the root page is a detail root from an earlier pass and is
                // kept; replacing it would rebuild it at each navigation. An empty host, or one
                // still holding the root page, gets a new one.
                QWidget *current = host->content();
                if (current && current != root)
                    continue;
                host->setContent(host->navId() == 1 ? static_cast<QWidget *>(new WideDiscoverDetailRoot)
                                                    : new WideDetailPlaceholder,
                                 true);
            }
            // By now setContent has parked the root page if a host held it, so the left stack can
            // take it over.
            if (root && m_leftStack->indexOf(root) < 0)
                m_leftStack->insertWidget(std::min(i, m_leftStack->count()), root);
        } else {
            // Leaving the wide layout: the page comes out of the left stack first, then setContent
            // gives it a new parent. If the tab has no root host, it stays where it is, outside
            // the stack.
            if (root)
                m_leftStack->removeWidget(root);
            // The root page stands in the topmost root host of its tab.
            TabRootHost *topmost = hosts.empty() ? nullptr : hosts.back();
            // A widget has one parent, so the root page can stand in one host at a time. The lower
            // hosts are emptied first, which parks the page if one of them held it and deletes any
            // detail root they own.
            for (TabRootHost *host : hosts)
                if (host != topmost)
                    host->setContent(nullptr, false);
            if (topmost)
                topmost->setContent(root, false);
        }
    }
    if (m_wide) {
        // Stack order is tab order whatever order the pages were inserted in.
        for (int i = 0; i < kTabCount; ++i)
            if (QWidget *root = m_rootPages[size_t(i)]; root && m_leftStack->indexOf(root) != i) {
                // Working upwards, the slots before i are already settled and the insertion does
                // not disturb them. For pages ordered 2, 1, 3, moving page 1 to the front in the
                // first step settles the rest.
                m_leftStack->removeWidget(root);
                m_leftStack->insertWidget(i, root);
            }
        // Set last, since removing and inserting pages can change which one is current.
        m_leftStack->setCurrentIndex(m_active);
    }
}

// Connects scroll areas that have appeared in the navigators since the last call. Areas already in
// m_watched are skipped, because a second connection would report each scroll twice; entries of
// destroyed areas are dropped first.
void MainShellPageState::watchScrollables()
{
    std::erase_if(m_watched, [](const QPointer<QAbstractScrollArea> &p) { return p.isNull(); });
    for (const auto &nav : m_navs) {
        if (!nav)
            continue;
        for (QAbstractScrollArea *area : nav->findChildren<QAbstractScrollArea *>()) {
            if (std::any_of(m_watched.begin(), m_watched.end(), [area](const auto &p) { return p == area; }))
                continue;
            m_watched.emplace_back(area);
            // The connection carries a guarded pointer, which reads as null once the area is gone,
            // and onScrolled returns on null.
            QPointer<QAbstractScrollArea> guarded(area);
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                    [this, guarded](int value) { onScrolled(guarded, value); });
        }
    }
}

void MainShellPageState::onScrolled(QAbstractScrollArea *area, int value)
{
    // Only the compact tab stack feeds the tab bar; in the wide layout it never collapses.
    if (!area || m_wide || !m_compactStack->isAncestorOf(area))
        return;
    m_visibility->handleScroll(area, Qt::Vertical, value);
}

void MainShellPageState::dragLeftPane(double dx)
{
    const double w = windowWidth();
    // The inner call yields the width relayout() draws now, so a drag starts from the visible edge
    // even if the stored width differs from it. The outer call applies the same limits to the
    // result. Setting the value triggers relayout through the listener made in build().
    m_leftPaneWidth.set(WideLeftPane::effective(WideLeftPane::effective(m_leftPaneWidth.value(), w) + dx, w));
}

// Moves the left column towards hidden (factor 0) when the player is expanded and towards full
// width (factor 1) otherwise. On a hidden page the end state is applied at once.
void MainShellPageState::animateLeftColumn()
{
    const double target = m_expansion->expanded.value() ? 0 : 1;
    m_leftAnim->stop();
    if (!m_page->isVisible()) {
        m_leftColumnFactor = target;
        relayout();
        return;
    }
    // Starting from the current factor lets a reversal continue without a jump: interrupted at 0.4
    // while closing, the column goes from 0.4 back to 1.
    m_leftAnim->setStartValue(m_leftColumnFactor);
    m_leftAnim->setEndValue(target);
    m_leftAnim->start();
}

// Brings the bars of both layouts in line with the active tab, its top route and the collapsed
// state. It has to run after a change of m_active, since the bars are bound to the route value of
// one tab. Relayout comes last, because the route name decides which compact bar is shown.
void MainShellPageState::refreshBars()
{
    TopRouteRx *topRx = m_topRoutes[size_t(m_active)].get();
    const auto &top = topRx->value();
    m_floatingBar->setActiveIndex(m_active);
    m_floatingBar->setCollapsed(m_visibility->collapsed.value());
    m_floatingBar->bindTopRoute(topRx);
    m_rail->setActiveIndex(m_active);
    m_rail->bindTopRoute(topRx);
    m_widePill->setActiveIndex(m_active);
    m_wideSearch->bindTopRoute(topRx);
    m_wideMini->setTopRoute(top);
    m_mergedMini->setTopRoute(top);
    relayout();
}

void MainShellPageState::relayout()
{
    const int W = m_page->width(), H = m_page->height();
    m_compactBody->setGeometry(0, 0, W, H);
    m_wideBody->setGeometry(0, 0, W, H);
    if (!m_wide) {
        m_compactStack->setGeometry(0, 0, W, H);
        // The rail takes its width off the right side and the bar is centred in the rest. For W =
        // 1000 and a rail of 80, avail is 920, bw is 700 and bx is 110.
        const int rail = int(AdaptiveLayoutContext::sideRailWidth(m_page));
        const int avail = W - rail;
        const int bw = std::min(avail, kBarMaxWidth);
        const int bx = (avail - bw) / 2;
        const auto &top = m_topRoutes[size_t(m_active)]->value();
        const QString name = top ? top->name : QString();
        // All four are hidden first and the branches below show at most one. The route name is
        // tested before the rail, so the episode and search pages get their own bar with or
        // without a rail.
        m_floatingBar->hide();
        m_searchBar->hide();
        m_mergedMini->hide();
        m_railMini->hide();
        if (name == QLatin1String("/episode")) {
            const int h = m_mergedMini->slot()->sizeHint().height();
            m_mergedMini->setGeometry(bx + 16, H - kBottomInset - h, std::max(0, bw - 32), h);
            m_mergedMini->show();
        } else if (name == QLatin1String("/search") || name == QLatin1String("/show/episode-search")) {
            m_searchBar->configure(
                m_active + 1, name == QLatin1String("/search")
                                  ? std::nullopt
                                  : std::optional<QString>(QStringLiteral("showEpisodeSearch.placeholder")));
            // The search page's field lives in the bar while the page is on top.
            if (name == QLatin1String("/search")) {
                m_searchBar->showField(
                    quintptr(SearchPage::controllerFor(m_active + 1)),
                    [navId = m_active + 1] { return SearchPage::makeCompactField(navId); });
            } else if (auto *show = qobject_cast<ShowDetailController *>(top->arguments.value<QObject *>())) {
                // The show's controller travels in the route arguments as a QObject pointer;
                // arguments of another type give null, and the bar is shown without a field. top
                // is set here, since a missing route has an empty name that matches neither search
                // page.
                m_searchBar->showField(quintptr(ShowEpisodeSearchController::of(show)),
                                       [show] { return ShowEpisodeSearchPage::makeCompactField(show); });
            } else {
                m_searchBar->showField(0, nullptr);
            }
            m_searchBar->setGeometry(bx + 16, H - kBottomInset - 56, std::max(0, bw - 32), 56);
            m_searchBar->show();
        } else if (rail > 0) {
            if (name != QLatin1String("/review")) {
                const int h = m_railMini->sizeHint().height();
                m_railMini->setGeometry(bx + 16, H - kBottomInset - h, std::max(0, bw - 32), h);
                m_railMini->show();
            }
        } else {
            const int h = m_floatingBar->preferredHeight();
            m_floatingBar->setGeometry(bx, H - h, bw, h);
            m_floatingBar->show();
        }
        m_rail->setVisible(rail > 0);
        if (rail > 0)
            m_rail->setGeometry(W - rail, 0, rail, H);
        // The bars are siblings of the page stack and would be covered by it if they were not
        // raised.
        for (QWidget *bar : {static_cast<QWidget *>(m_floatingBar), static_cast<QWidget *>(m_searchBar),
                             static_cast<QWidget *>(m_mergedMini), static_cast<QWidget *>(m_railMini),
                             static_cast<QWidget *>(m_rail)})
            bar->raise();
        return;
    }
    // At factor 1 the column holds the pane and its handle; at 0 it is hidden and the right pane
    // takes the full width. The pane itself keeps its width throughout.
    const double E = WideLeftPane::effective(m_leftPaneWidth.value(), W);
    const int paneW = int(std::round(E));
    const int columnW = int(std::round((E + WideLeftPane::kHandleWidth) * m_leftColumnFactor));
    // The column narrows around content that keeps its full width, anchored to the left edge.
    m_leftColumn->setGeometry(0, 0, columnW, H);
    m_leftColumn->setVisible(columnW > 0);
    m_leftPane->setGeometry(0, 0, paneW, H);
    m_handle->setGeometry(paneW, 0, int(WideLeftPane::kHandleWidth), H);
    m_leftStack->setGeometry(0, 0, paneW, H);
    // The row leaves 24 on either side. For a pane of 400, rowW is 352: the pill spans 24 to 308,
    // then a gap of 12, and the button spans 320 to 376. The added margins enlarge the widgets for
    // their shadows without moving the visible shapes.
    const int rowW = paneW - 48;
    m_widePill->setGeometry(
        QRect(24, H - kBottomInset - 64, std::max(0, rowW - 12 - 56), 64).marginsAdded(kShadowRoom));
    // The button is 56 high beside a pill of 64, so an offset of 4 centres it.
    m_wideSearch->setGeometry(
        QRect(24 + rowW - 56, H - kBottomInset - 64 + 4, 56, 56).marginsAdded(kShadowRoom));
    m_widePill->raise();
    m_wideSearch->raise();
    m_rightPane->setGeometry(columnW, 0, W - columnW, H);
    m_rightStack->setGeometry(0, 0, W - columnW, H);
    const int miniH = m_wideMini->slot()->sizeHint().height();
    // Positions are local to the right pane: one 900 wide puts the mini player at 464, leaving 16
    // on its right.
    m_wideMini->setGeometry(W - columnW - 16 - kWideMiniWidth, H - kBottomInset - miniH, kWideMiniWidth,
                            miniH);
    m_wideMini->raise();
}
