/*
 * Builds the shell around its tabs, each with a navigator, a root page, a value for its top route
 * and an observer that ties them together. The navigators and root pages are made once and moved
 * between a compact and a wide body. A route change reaches the observer, which updates the top
 * route and has the root pages placed again, while the page widget forwards size, key and mouse
 * events to the state. The rest of the program reaches the newest shell through registered objects
 * that read g_shell at the time of the call.
 */
#include "features/main/main_shell_page.h"

#include "app/nav/app_nav.h"
#include "features/discover/author_shows_page.h"
#include "features/discover/discover_page.h"
#include "features/discover/followed_shows_page.h"
#include "features/episode_detail/episode_detail_page.h"
#include "features/main/directional_focus.h"
#include "features/main/player_expansion.h"
#include "features/main/shell_navigation.h"
#include "features/main/tab_bar_visibility_controller.h"
#include "features/main/wide_left_pane.h"
#include "features/minor_mode/minor_mode_page.h"
#include "features/notes/note_detail.h"
#include "features/search/search_page.h"
#include "features/search/show_episode_search.h"
#include "features/settings/app_log_page.h"
#include "features/settings/local_dict_page.h"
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
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/snackbar_pane_scope.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QVariantAnimation>

namespace {

// The newest shell; the registered navigation answers for it.
MainShellPageState *g_shell = nullptr;

// Reads the start tab from the route arguments. Integer types alone are accepted, so the string
// "2" or a double gives no value instead of being converted, and an id outside 1 to 3 is refused.
std::optional<int> initialNavIdOf(const QVariant &arguments)
{
    if (arguments.typeId() != QMetaType::QVariantMap && arguments.typeId() != QMetaType::QVariantHash)
        return std::nullopt;
    const QVariant v = arguments.toMap().value(QStringLiteral("initialNavId"));
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        break;
    default:
        return std::nullopt;
    }
    // An unsigned value too large for qlonglong turns negative here and fails the range test.
    const qlonglong id = v.toLongLong();
    if (id < 1 || id > 3)
        return std::nullopt;
    return int(id);
}

} // namespace

// ---- ResetOnNavigationObserver ----

void ResetOnNavigationObserver::didPush(qk::Route *route, qk::Route *previous)
{
    m_topRoute->set(route->settings());
    // The first route of a navigator has no predecessor and leaves the tab bar state alone.
    if (previous)
        m_visibility->reset();
    m_onChange();
}

void ResetOnNavigationObserver::didPop(qk::Route *, qk::Route *previous)
{
    // Popping the last route leaves nothing on top, which is stored as an empty value so that no
    // bar keeps acting on the old route.
    if (previous)
        m_topRoute->set(previous->settings());
    else
        m_topRoute->set(std::nullopt);
    m_visibility->reset();
    m_onChange();
}

void ResetOnNavigationObserver::didReplace(qk::Route *newRoute, qk::Route *)
{
    // Unlike a push or pop, a replacement does not reset the tab bar.
    m_topRoute->set(newRoute->settings());
    m_onChange();
}

void ResetOnNavigationObserver::didRemove(qk::Route *, qk::Route *)
{
    // Removals below the top change no notifier; the shell only re-places the root pages.
    m_onChange();
}

// ---- TabRootHost ----

TabRootHost::TabRootHost(int navId, QWidget *park, QWidget *parent)
    : QWidget(parent)
    , m_navId(navId)
    , m_park(park)
{
    setObjectName(QStringLiteral("tab-root-host-%1").arg(navId));
}

// The parent test matters because the page may already stand in another host or in the left stack
// while this route is still going away; then it must not be pulled back. Owned content is an
// ordinary child and is deleted by Qt.
TabRootHost::~TabRootHost()
{
    // A root page belongs to the shell, not to this route: hand it back before going.
    if (m_content && !m_owned && m_content->parentWidget() == this) {
        m_content->hide();
        m_content->setParent(m_park);
    }
}

// Swaps the content: an owned predecessor is deleted, a borrowed one is hidden and handed to the
// park widget unless someone else has taken it. Null empties the host. Passing the current content
// again changes nothing, not even the ownership flag.
void TabRootHost::setContent(QWidget *content, bool owned)
{
    if (m_content == content)
        return;
    if (QWidget *old = m_content) {
        if (m_owned)
            delete old;
        else if (old->parentWidget() == this) {
            old->hide();
            old->setParent(m_park);
            old->hide();
        }
    }
    m_content = content;
    m_owned = owned;
    if (content) {
        // setParent hides a widget, hence the show() after the geometry is set.
        content->setParent(this);
        content->setGeometry(rect());
        content->show();
    }
}

void TabRootHost::resizeEvent(QResizeEvent *)
{
    // Content that has since moved to another parent is sized there and must not be resized from
    // here.
    if (m_content && m_content->parentWidget() == this)
        m_content->setGeometry(rect());
}

// ---- MainShellPageState ----

MainShellPageState::MainShellPageState(MainShellPage *page, const QVariant &arguments)
    : QObject(page)
    , m_page(page)
{
    // Navigator ids start at 1 and tab indexes at 0, so id 3 becomes index 2.
    if (auto id = initialNavIdOf(arguments))
        m_active = *id - 1;
    auto &registry = qk::Registry::instance();
    m_visibility = registry.putIfAbsent<TabBarVisibilityController>(
        [] { return std::make_unique<TabBarVisibilityController>(); });
    m_expansion = registry.putIfAbsent<PlayerExpansion>(
        [] { return std::make_unique<PlayerExpansion>(qk::KeyValueStore::settings()); });
    registry.putIfAbsent<MiniPlayerShrink>([] { return std::make_unique<MiniPlayerShrink>(); });

    // The order of creation follows the raw pointers: observers point to these values, and
    // navigators point to the observers.
    for (int i = 0; i < kTabCount; ++i) {
        m_topRoutes[size_t(i)] = std::make_unique<TopRouteRx>();
        m_topRoutes[size_t(i)]->listen(this, [this, i] { onTopRouteChanged(i); });
    }
    for (int i = 0; i < kTabCount; ++i)
        m_observers[size_t(i)] =
            std::make_unique<ResetOnNavigationObserver>(m_visibility, m_topRoutes[size_t(i)].get(), [this] {
                // Root pages go first, since the search for scroll areas covers just what is
                // inside the navigators.
                placeRootPages();
                watchScrollables();
            });
    m_leftPaneWidth.set(WideLeftPane::read(qk::KeyValueStore::settings()));

    // Each navigator enters the registry of navigators under its id, replacing any older entry.
    for (int i = 0; i < kTabCount; ++i) {
        const int id = i + 1;
        auto *nav = new qk::Navigator(
            id, [this, id](const qk::RouteSettings &s) { return generateTabRoute(id, s); }, page);
        nav->setObjectName(QStringLiteral("shell nested nav %1").arg(id));
        nav->addObserver(m_observers[size_t(i)].get());
        AdaptiveLayoutContext::markAsNavigator(nav);
        m_navs[size_t(i)] = nav;
    }
    // The root pages start as hidden children of the shell page; placeRootPages later moves them
    // to where the layout shows them.
    for (int id = 1; id <= kTabCount; ++id) {
        QWidget *rootPage = tabRootPage(id);
        rootPage->setParent(page);
        rootPage->hide();
        m_rootPages[size_t(id - 1)] = rootPage;
    }

    QPointer<MainShellPageState> self(this);
    // Set ahead of build(), so calls through the registered navigation already reach this shell
    // while its tabs are being filled.
    g_shell = this;
    // Registered at start; a shell built on its own (a view of its own) registers it too.
    installShellNavigation();

    build();

    // The prompt needs a visible page, so it waits for a frame. The shell may be gone by then,
    // which the guarded pointer detects.
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (self)
            self->maybeShowMinorModePrompt();
    });
}

MainShellPageState::~MainShellPageState()
{
    // A newer shell may have taken the slot, and its pointer must survive the end of this one.
    if (g_shell == this)
        g_shell = nullptr;
    // The filter's callback walks m_navs, so it is taken off the application before the navigators
    // are dealt with. It has no member of its own and is found by the object name given in
    // build().
    if (qApp)
        qApp->removeEventFilter(findChild<QObject *>(QStringLiteral("directional-focus")));
    // The navigators are children of the page and outlive this state, so they must let go of
    // observers that are destroyed with it.
    for (int i = 0; i < kTabCount; ++i)
        if (m_navs[size_t(i)])
            m_navs[size_t(i)]->removeObserver(m_observers[size_t(i)].get());
    // Root pages belong to the shell wherever they stand now.
    for (const auto &root : m_rootPages)
        delete root.data();
}

// Takes a 1-based id. An id out of range gives null, as does a navigator that is already gone, so
// callers have to test the result.
qk::Navigator *MainShellPageState::navigator(int navId) const
{
    if (navId < 1 || navId > kTabCount)
        return nullptr;
    return m_navs[size_t(navId - 1)];
}

qk::Navigator *MainShellPageState::currentNestedNavigator() const
{
    return navigator(activeNavId());
}

double MainShellPageState::windowWidth() const
{
    return m_page->width();
}

// Creates the widgets of both bodies, connects the values that drive them and then fills the tabs.
// Both bodies exist from the start and a layout change merely shows one and hides the other, so
// the code in relayout() can use any bar without a null test.
void MainShellPageState::build()
{
    QWidget *page = m_page;
    auto onTab = [this](int index) { onTabSelected(index); };
    auto onSearch = [this] { openSearch(); };

    // Compact: the tab stack under the floating bars.
    m_compactBody = new QWidget(page);
    m_compactBody->setObjectName(QStringLiteral("compact-shell"));
    m_compactStack = new QStackedWidget(m_compactBody);
    m_compactStack->setObjectName(QStringLiteral("compact-tab-stack"));
    m_floatingBar = new FloatingTabBar(
        onTab, [this] { m_visibility->expand(); }, onSearch, m_compactBody);
    m_searchBar = new CompactSearchBar(m_compactBody);
    m_mergedMini = new CompactMergedMiniPlayer(m_compactBody);
    m_railMini = new MiniPlayerSlot(0, m_compactBody);
    m_rail = new SideTabRail(onTab, onSearch, m_compactBody);

    // Wide: the master column (root pages, pill, search, handle) and the detail pane.
    m_wideBody = new QWidget(page);
    m_wideBody->setObjectName(QStringLiteral("wide-shell"));
    m_leftColumn = new QWidget(m_wideBody);
    m_leftColumn->setObjectName(QStringLiteral("wide-left-column"));
    m_leftPane = new QWidget(m_leftColumn);
    m_leftPane->setObjectName(QStringLiteral("wide-left-pane"));
    SnackbarPaneScope::mark(m_leftPane);
    m_leftStack = new QStackedWidget(m_leftPane);
    m_leftStack->setObjectName(QStringLiteral("wide-left-stack"));
    m_widePill = new TabPillBar(onTab, m_leftPane);
    m_widePill->setObjectName(QStringLiteral("wide-tab-pill"));
    m_wideSearch = new SearchCircleButton(onSearch, m_leftPane);
    // Dragging changes the width in memory; the second callback is what writes it to the settings.
    m_handle = new SplitDragHandle(
        [this](double dx) { dragLeftPane(dx); },
        [this] { WideLeftPane::write(qk::KeyValueStore::settings(), m_leftPaneWidth.value()); },
        m_leftColumn);
    m_handle->setObjectName(QStringLiteral("wide-split-handle"));
    m_rightPane = new QWidget(m_wideBody);
    m_rightPane->setObjectName(QStringLiteral("wide-detail-pane"));
    SnackbarPaneScope::mark(m_rightPane);
    m_rightStack = new QStackedWidget(m_rightPane);
    m_rightStack->setObjectName(QStringLiteral("wide-detail-stack"));
    m_wideMini = new WideMiniPlayer(m_rightPane);

    m_leftAnim = new QVariantAnimation(this);
    m_leftAnim->setDuration(280);
    m_leftAnim->setEasingCurve(QEasingCurve::InOutCubic);
    // Each animation step changes the factor and lays out again, so the right pane grows or
    // shrinks along with the column.
    connect(m_leftAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_leftColumnFactor = v.toDouble();
        relayout();
    });
    // Taken straight from the expansion state, so a shell that opens with the player expanded
    // starts with the column closed instead of animating it away.
    m_leftColumnFactor = m_expansion->expanded.value() ? 0 : 1;

    m_visibility->collapsed.listen(this, [this] { refreshBars(); });
    m_expansion->expanded.listen(this, [this] { animateLeftColumn(); });
    m_leftPaneWidth.listen(this, [this] { relayout(); });

    auto *focus = new DirectionalFocusFilter(
        [this](QWidget *w) -> qk::Navigator * {
            // Walks up from the widget to the navigator around it. In the wide layout the root
            // pages stand in the left stack, outside the navigators; their widgets give null and
            // keep their arrow keys.
            for (QWidget *p = w; p; p = p->parentWidget())
                for (const auto &nav : m_navs)
                    if (nav && p == nav.data())
                        return nav;
            return nullptr;
        },
        this);
    focus->setObjectName(QStringLiteral("directional-focus"));
    qApp->installEventFilter(focus);

    // Everything starts in the compact containers; the first resize decides the layout.
    for (int i = 0; i < kTabCount; ++i)
        m_compactStack->addWidget(m_navs[size_t(i)]);
    m_compactStack->setCurrentIndex(m_active);
    m_wideBody->hide();
    // Every tab starts on its root route (pushed directly: a named push of "/" would be skipped
    // while the bootstrap page "/" is still the top-level route).
    for (int id = 1; id <= kTabCount; ++id)
        m_navs[size_t(id - 1)]->push(generateTabRoute(id, qk::RouteSettings{QStringLiteral("/"), {}}));
    updateLayout();
}

// Shows the prompt at most once per shell. The early returns leave m_promptShown unset, so a later
// call can still ask if the page was hidden or the service was missing.
void MainShellPageState::maybeShowMinorModePrompt()
{
    if (m_promptShown || !m_page->isVisible())
        return;
    auto *minorMode = qk::Registry::instance().require<MinorModeService>();
    if (!minorMode || !minorMode->shouldPromptOnLaunch())
        return;
    // Set before the sheet opens, so a further call while it is up cannot put a second one over
    // it.
    m_promptShown = true;
    const qk::Future<QVariant> answer = showAdaptiveSheet(
        m_page, ViewTheme::current().scheme.surface,
        [](OverlayRoute &route) -> QWidget * { return new MinorModePromptSheet(route); },
        AdaptiveSheetOptions{.dismissible = false});
    QPointer<MainShellPageState> self(this);
    answer.onFinished([self, answer] {
        // The answer can arrive after the shell is gone, with an error or without a value; none of
        // these counts as a choice.
        if (!self || answer.hasError() || !answer.result().isValid())
            return;
        switch (MinorModePromptResult(answer.result().toInt())) {
        case MinorModePromptResult::never:
            if (auto *minor = MinorModeService::to())
                (void)minor->setPromptSuppressed();
            break;
        case MinorModePromptResult::enable:
            // Index 2 and navigator id 3 are the same tab. Selecting it first brings the tab to
            // the front before the settings page is pushed into it.
            self->selectIndex(2, false);
            AppNav::pushInTab(QStringLiteral("/settings/minor-mode"), 3, {}, true);
            break;
        case MinorModePromptResult::later:
            break;
        }
    });
}

// ---- MainShellPage ----

MainShellPage::MainShellPage(const QVariant &arguments, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("main-shell-page"));
    followTheme(this);
    m_state = new MainShellPageState(this, arguments);
    // The desktop's back key (Alt+Left) goes back like the back button and the mouse's back button.
    auto *back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setObjectName(QStringLiteral("shell-back-shortcut"));
    // The shortcut works while the focus is on the page or one of its children, so other windows
    // keep their own Alt+Left.
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, [this] {
        if (m_state)
            m_state->goBack();
    });
}

MainShellPage::~MainShellPage()
{
    // The state empties the hooks before the navigators and their pages go.
    delete m_state;
    m_state = nullptr;
}

void MainShellPage::resizeEvent(QResizeEvent *)
{
    // m_state is assigned once the state's constructor, including build(), has finished, so an
    // event that arrives earlier finds no state to lay out.
    if (m_state)
        m_state->updateLayout();
}

void MainShellPage::showEvent(QShowEvent *)
{
    // Layout is checked on show as well, since the wide or compact decision may have changed while
    // the page was hidden.
    if (m_state)
        m_state->updateLayout();
}

void MainShellPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.pageBackground);
}

void MainShellPage::keyPressEvent(QKeyEvent *e)
{
    // The back key and the mouse's back button both go through onPopInvoked and are consumed
    // whatever comes of it. Esc differs: it is consumed if goBack() reports that it did something.
    if (e->key() == Qt::Key_Back) {
        m_state->onPopInvoked(false);
        return;
    }
    // Esc reaches the shell only when nothing focused took it; text fields keep it for themselves
    // (it undoes nothing there, but leaving the page while typing would lose the text) and an open
    // overlay closes first.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier &&
        !isTextInput(QApplication::focusWidget()) && OverlayRoute::routesOn(window()).isEmpty() &&
        m_state->goBack())
        return;
    // Other keys, and an Esc that led nowhere, get the default handling, which lets the parent
    // widget see them.
    QWidget::keyPressEvent(e);
}

void MainShellPage::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::BackButton) {
        m_state->onPopInvoked(false);
        return;
    }
    QWidget::mousePressEvent(e);
}

namespace {

// Holds no shell itself but reads g_shell on each call. One registered object therefore serves
// successive shells, and between them its actions do nothing.
class MainShellNavigation final : public ShellNavigation
{
public:
    void switchTab(int navId) override
    {
        if (g_shell)
            g_shell->switchTabForNav(navId);
    }
    std::optional<int> activeNavId() const override
    {
        // No value means there is no shell, which callers can tell apart from a real tab id.
        return g_shell ? std::optional<int>(g_shell->activeNavId()) : std::nullopt;
    }
    void openSearch() override
    {
        if (g_shell)
            g_shell->openSearch();
    }
    void openAbout() override
    {
        if (g_shell)
            g_shell->openAboutFromMenu();
    }
};

// Overlays without a caller of their own stand over the shell's current pane.
class ShellPaneContext final : public OverlayPaneContext
{
public:
    // Without a shell there is no pane to stand over, and the result is null.
    QWidget *paneContext() const override { return g_shell ? AppNav::shellPaneContext() : nullptr; }
};

} // namespace

// May run before a shell exists, since the registered objects look for one when they are called.
// The shell's constructor calls it again, and putIfAbsent makes that repetition harmless.
void installShellNavigation()
{
    auto &registry = qk::Registry::instance();
    registry.putIfAbsent<ShellNavigation>([] { return std::make_unique<MainShellNavigation>(); });
    registry.putIfAbsent<OverlayPaneContext>([] { return std::make_unique<ShellPaneContext>(); });
}
