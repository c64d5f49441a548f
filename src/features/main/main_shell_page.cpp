#include "features/main/main_shell_page.h"

#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "app/nav/app_nav.h"
#include "features/discover/author_shows_page.h"
#include "features/discover/discover_page.h"
#include "features/discover/followed_shows_page.h"
#include "features/episode_detail/episode_detail_page.h"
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
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/snackbar_pane_scope.h"
#include "widgets/view_theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int kBarMaxWidth = 700;
constexpr int kBottomInset = 12;
constexpr int kWideMiniWidth = 420;

// The newest shell; the registered navigation answers for it.
MainShellPageState *g_shell = nullptr;

// Pages that AppNav pushes into the active tab in the wide layout while the full player may stay
// open over them; any other top route collapses the player.
bool keepsPlayerExpanded(const std::optional<qk::RouteSettings> &top)
{
    static const QStringList names = {"/episode",           "/login",    "/phone-link",
                                      "/otp-verification",  "/feedback", "/settings/profile/avatar",
                                      "/discover/nav-edit", "/webview",  "/settings/local-dict"};
    return top && names.contains(top->name);
}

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
    const qlonglong id = v.toLongLong();
    if (id < 1 || id > 3)
        return std::nullopt;
    return int(id);
}

// Widgets that use the arrow keys themselves.
// Views that type text take Esc for themselves.
bool isTextInput(const QWidget *w)
{
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

bool usesArrowKeys(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QAbstractScrollArea *>(w) || w->inherits("QTextEdit") ||
           w->inherits("QPlainTextEdit");
}

// The focusable widget nearest to from in a direction, among the widgets shown inside scope.
QWidget *nextInDirection(QWidget *scope, QWidget *from, int key)
{
    const QRect origin(from->mapTo(scope, QPoint(0, 0)), from->size());
    const QPointF o = QRectF(origin).center();
    QWidget *best = nullptr;
    double bestScore = 0;
    for (QWidget *w : scope->findChildren<QWidget *>()) {
        if (w == from || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(scope) || !w->isEnabled() ||
            w->isAncestorOf(from) || from->isAncestorOf(w))
            continue;
        if (!w->isVisible())
            continue;
        const QRect r(w->mapTo(scope, QPoint(0, 0)), w->size());
        const QPointF c = QRectF(r).center();
        double primary = 0, secondary = 0;
        switch (key) {
        case Qt::Key_Up:
            primary = o.y() - c.y();
            secondary = std::abs(c.x() - o.x());
            if (r.bottom() > origin.top() + origin.height() / 2)
                continue;
            break;
        case Qt::Key_Down:
            primary = c.y() - o.y();
            secondary = std::abs(c.x() - o.x());
            if (r.top() < origin.bottom() - origin.height() / 2)
                continue;
            break;
        case Qt::Key_Left:
            primary = o.x() - c.x();
            secondary = std::abs(c.y() - o.y());
            if (r.right() > origin.left() + origin.width() / 2)
                continue;
            break;
        case Qt::Key_Right:
            primary = c.x() - o.x();
            secondary = std::abs(c.y() - o.y());
            if (r.left() < origin.right() - origin.width() / 2)
                continue;
            break;
        }
        if (primary <= 0)
            continue;
        const double score = primary + 2 * secondary;
        if (!best || score < bestScore) {
            best = w;
            bestScore = score;
        }
    }
    return best;
}

// Arrow keys move the focus between the controls of one tab navigator and stop at its edges.
class DirectionalFocusFilter : public QObject
{
public:
    explicit DirectionalFocusFilter(std::function<qk::Navigator *(QWidget *)> scopeOf, QObject *parent)
        : QObject(parent)
        , m_scopeOf(std::move(scopeOf))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const int k = key->key();
        if ((k != Qt::Key_Up && k != Qt::Key_Down && k != Qt::Key_Left && k != Qt::Key_Right) ||
            key->modifiers() & ~Qt::KeypadModifier)
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (w != QApplication::focusWidget() || usesArrowKeys(w))
            return false;
        qk::Navigator *scope = m_scopeOf(w);
        if (!scope)
            return false;
        QWidget *top = scope->top() ? scope->top()->page() : nullptr;
        if (QWidget *next = nextInDirection(top && top->isAncestorOf(w) ? top : scope, w, k))
            next->setFocus(Qt::OtherFocusReason);
        // At an edge the key stops here instead of leaving the navigator.
        return true;
    }

private:
    std::function<qk::Navigator *(QWidget *)> m_scopeOf;
};

struct TabRoute
{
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

// ---- ResetOnNavigationObserver ----

void ResetOnNavigationObserver::didPush(qk::Route *route, qk::Route *previous)
{
    m_topRoute->set(route->settings());
    if (previous)
        m_visibility->reset();
    m_onChange();
}

void ResetOnNavigationObserver::didPop(qk::Route *, qk::Route *previous)
{
    if (previous)
        m_topRoute->set(previous->settings());
    else
        m_topRoute->set(std::nullopt);
    m_visibility->reset();
    m_onChange();
}

void ResetOnNavigationObserver::didReplace(qk::Route *newRoute, qk::Route *)
{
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

TabRootHost::~TabRootHost()
{
    // A root page belongs to the shell, not to this route: hand it back before going.
    if (m_content && !m_owned && m_content->parentWidget() == this) {
        m_content->hide();
        m_content->setParent(m_park);
    }
}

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
        content->setParent(this);
        content->setGeometry(rect());
        content->show();
    }
}

void TabRootHost::resizeEvent(QResizeEvent *)
{
    if (m_content && m_content->parentWidget() == this)
        m_content->setGeometry(rect());
}

// ---- MainShellPageState ----

MainShellPageState::MainShellPageState(MainShellPage *page, const QVariant &arguments)
    : QObject(page)
    , m_page(page)
{
    if (auto id = initialNavIdOf(arguments))
        m_active = *id - 1;
    auto &registry = qk::Registry::instance();
    m_visibility = registry.putIfAbsent<TabBarVisibilityController>(
        [] { return std::make_unique<TabBarVisibilityController>(); });
    m_expansion = registry.putIfAbsent<PlayerExpansion>(
        [] { return std::make_unique<PlayerExpansion>(qk::KeyValueStore::settings()); });
    registry.putIfAbsent<MiniPlayerShrink>([] { return std::make_unique<MiniPlayerShrink>(); });

    for (int i = 0; i < kTabCount; ++i) {
        m_topRoutes[size_t(i)] = std::make_unique<TopRouteRx>();
        m_topRoutes[size_t(i)]->listen(this, [this, i] { onTopRouteChanged(i); });
    }
    for (int i = 0; i < kTabCount; ++i)
        m_observers[size_t(i)] =
            std::make_unique<ResetOnNavigationObserver>(m_visibility, m_topRoutes[size_t(i)].get(), [this] {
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
    for (int id = 1; id <= kTabCount; ++id) {
        QWidget *rootPage = tabRootPage(id);
        rootPage->setParent(page);
        rootPage->hide();
        m_rootPages[size_t(id - 1)] = rootPage;
    }

    QPointer<MainShellPageState> self(this);
    g_shell = this;
    // Registered at start; a shell built on its own (a view of its own) registers it too.
    installShellNavigation();

    build();

    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (self)
            self->maybeShowMinorModePrompt();
    });
}

MainShellPageState::~MainShellPageState()
{
    if (g_shell == this)
        g_shell = nullptr;
    if (qApp)
        qApp->removeEventFilter(findChild<QObject *>(QStringLiteral("directional-focus")));
    for (int i = 0; i < kTabCount; ++i)
        if (m_navs[size_t(i)])
            m_navs[size_t(i)]->removeObserver(m_observers[size_t(i)].get());
    // Root pages belong to the shell wherever they stand now.
    for (const auto &root : m_rootPages)
        delete root.data();
}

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
    connect(m_leftAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_leftColumnFactor = v.toDouble();
        relayout();
    });
    m_leftColumnFactor = m_expansion->expanded.value() ? 0 : 1;

    m_visibility->collapsed.listen(this, [this] { refreshBars(); });
    m_expansion->expanded.listen(this, [this] { animateLeftColumn(); });
    m_leftPaneWidth.listen(this, [this] { relayout(); });

    auto *focus = new DirectionalFocusFilter(
        [this](QWidget *w) -> qk::Navigator * {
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
    QPointer<QWidget> park(m_page);
    return std::make_unique<qk::Route>(
        settings, [navId, park](qk::Route &) -> QWidget * { return new TabRootHost(navId, park); },
        qk::RouteTransition::None);
}

QList<QPair<QString, int>> MainShellPageState::tabRoutes()
{
    QList<QPair<QString, int>> out;
    for (const TabRoute &r : tabRouteTable())
        out.append({QString::fromLatin1(r.name), r.navId});
    return out;
}

std::unique_ptr<qk::Route> MainShellPageState::generateTabRoute(int navId, const qk::RouteSettings &settings)
{
    for (const TabRoute &s : tabRouteTable()) {
        if (settings.name != QLatin1String(s.name) || (s.navId != 0 && s.navId != navId))
            continue;
        const QString name = settings.name;
        if (name == QLatin1String("/show"))
            return std::make_unique<qk::Route>(
                settings,
                [](qk::Route &route) -> QWidget * {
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
                    return new ShowEpisodeSearchPage(
                        qobject_cast<ShowDetailController *>(route.arguments().value<QObject *>()));
                },
                qk::RouteTransition::SlideFromRight);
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
    if (resetAndCollapse) {
        m_visibility->reset();
        m_expansion->collapse();
    }
    m_active = index;
    m_compactStack->setCurrentIndex(std::min(index, m_compactStack->count() - 1));
    if (m_rightStack->count() > index)
        m_rightStack->setCurrentIndex(index);
    if (m_leftStack->count() > index)
        m_leftStack->setCurrentIndex(index);
    refreshBars();
}

void MainShellPageState::switchTabForNav(int navId)
{
    if (navId < 1 || navId > kTabCount || navId - 1 == m_active)
        return;
    selectIndex(navId - 1, true);
}

void MainShellPageState::onTabSelected(int index)
{
    if (index < 0 || index >= kTabCount)
        return;
    if (index != m_active) {
        selectIndex(index, true);
        return;
    }
    qk::Navigator *nav = currentNestedNavigator();
    if (nav && nav->canPop()) {
        nav->popUntilRoot();
        return;
    }
    if (index == 2) {
        if (QWidget *settings = rootPage(3))
            QMetaObject::invokeMethod(settings, "scrollToTop");
        return;
    }
    m_visibility->scrollToTop();
}

void MainShellPageState::openSearch()
{
    const auto &top = m_topRoutes[size_t(m_active)]->value();
    if (top &&
        (top->name == QLatin1String("/search") || top->name == QLatin1String("/show/episode-search"))) {
        // The field on screen (the page's own or the compact bottom bar's) takes the focus back.
        for (SearchFieldBar *bar : m_page->findChildren<SearchFieldBar *>())
            if (bar->isVisible()) {
                bar->refocusAndSelectAll();
                break;
            }
        return;
    }
    if (auto show = showDetailAt(top); show && show->showLoaded) {
        AppNav::pushInTab(QStringLiteral("/show/episode-search"), activeNavId(),
                          QVariant::fromValue(show->controller));
        return;
    }
    AppNav::pushInTab(QStringLiteral("/search"), activeNavId());
}

void MainShellPageState::openAboutFromMenu()
{
    selectIndex(2, false);
    AppNav::pushInTab(QStringLiteral("/about"), 3, {}, true);
}

void MainShellPageState::onPopInvoked(bool didPop)
{
    if (didPop)
        return;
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
    if (m_expansion->expanded.value()) {
        m_expansion->collapse();
        return true;
    }
    if (qk::Navigator *nav = currentNestedNavigator(); nav && nav->canPop()) {
        nav->maybePop();
        return true;
    }
    return false;
}

void MainShellPageState::onTopRouteChanged(int index)
{
    if (m_expansion->expanded.value() && !keepsPlayerExpanded(m_topRoutes[size_t(index)]->value()))
        m_expansion->collapse();
    if (index == m_active)
        refreshBars();
}

void MainShellPageState::maybeShowMinorModePrompt()
{
    if (m_promptShown || !m_page->isVisible())
        return;
    auto *minorMode = qk::Registry::instance().require<MinorModeService>();
    if (!minorMode || !minorMode->shouldPromptOnLaunch())
        return;
    m_promptShown = true;
    const qk::Future<QVariant> answer = showAdaptiveSheet(
        m_page, ViewTheme::current().scheme.surface,
        [](OverlayRoute &route) -> QWidget * { return new MinorModePromptSheet(route); },
        AdaptiveSheetOptions{.dismissible = false});
    QPointer<MainShellPageState> self(this);
    answer.onFinished([self, answer] {
        if (!self || answer.hasError() || !answer.result().isValid())
            return;
        switch (MinorModePromptResult(answer.result().toInt())) {
        case MinorModePromptResult::never:
            if (auto *minor = MinorModeService::to())
                (void)minor->setPromptSuppressed();
            break;
        case MinorModePromptResult::enable:
            self->selectIndex(2, false);
            AppNav::pushInTab(QStringLiteral("/settings/minor-mode"), 3, {}, true);
            break;
        case MinorModePromptResult::later:
            break;
        }
    });
}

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
    for (const auto &nav : m_navs)
        from->removeWidget(nav);
    for (const auto &nav : m_navs)
        if (to->indexOf(nav) < 0)
            to->addWidget(nav);
    to->setCurrentIndex(m_active);
    m_compactBody->setVisible(!wide);
    m_wideBody->setVisible(wide);
    placeRootPages();
    watchScrollables();
    refreshBars();
}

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
        for (int r = 0; r < nav->depth(); ++r)
            if (auto *host = qobject_cast<TabRootHost *>(nav->routeAt(r)->page()))
                hosts.push_back(host);
        if (m_wide) {
            // Each root host shows the detail pane's root, made when the wide layout is entered.
            for (TabRootHost *host : hosts) {
                QWidget *current = host->content();
                if (current && current != root)
                    continue;
                host->setContent(host->navId() == 1 ? static_cast<QWidget *>(new WideDiscoverDetailRoot)
                                                    : new WideDetailPlaceholder,
                                 true);
            }
            if (root && m_leftStack->indexOf(root) < 0)
                m_leftStack->insertWidget(std::min(i, m_leftStack->count()), root);
        } else {
            if (root)
                m_leftStack->removeWidget(root);
            // The root page stands in the topmost root host of its tab.
            TabRootHost *topmost = hosts.empty() ? nullptr : hosts.back();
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
                m_leftStack->removeWidget(root);
                m_leftStack->insertWidget(i, root);
            }
        m_leftStack->setCurrentIndex(m_active);
    }
}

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
    m_leftPaneWidth.set(WideLeftPane::effective(WideLeftPane::effective(m_leftPaneWidth.value(), w) + dx, w));
}

void MainShellPageState::animateLeftColumn()
{
    const double target = m_expansion->expanded.value() ? 0 : 1;
    m_leftAnim->stop();
    if (!m_page->isVisible()) {
        m_leftColumnFactor = target;
        relayout();
        return;
    }
    m_leftAnim->setStartValue(m_leftColumnFactor);
    m_leftAnim->setEndValue(target);
    m_leftAnim->start();
}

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
        const int rail = int(AdaptiveLayoutContext::sideRailWidth(m_page));
        const int avail = W - rail;
        const int bw = std::min(avail, kBarMaxWidth);
        const int bx = (avail - bw) / 2;
        const auto &top = m_topRoutes[size_t(m_active)]->value();
        const QString name = top ? top->name : QString();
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
        for (QWidget *bar : {static_cast<QWidget *>(m_floatingBar), static_cast<QWidget *>(m_searchBar),
                             static_cast<QWidget *>(m_mergedMini), static_cast<QWidget *>(m_railMini),
                             static_cast<QWidget *>(m_rail)})
            bar->raise();
        return;
    }
    const double E = WideLeftPane::effective(m_leftPaneWidth.value(), W);
    const int paneW = int(std::round(E));
    const int columnW = int(std::round((E + WideLeftPane::kHandleWidth) * m_leftColumnFactor));
    // The column narrows around content that keeps its full width, anchored to the left edge.
    m_leftColumn->setGeometry(0, 0, columnW, H);
    m_leftColumn->setVisible(columnW > 0);
    m_leftPane->setGeometry(0, 0, paneW, H);
    m_handle->setGeometry(paneW, 0, int(WideLeftPane::kHandleWidth), H);
    m_leftStack->setGeometry(0, 0, paneW, H);
    const int rowW = paneW - 48;
    m_widePill->setGeometry(
        QRect(24, H - kBottomInset - 64, std::max(0, rowW - 12 - 56), 64).marginsAdded(kShadowRoom));
    m_wideSearch->setGeometry(
        QRect(24 + rowW - 56, H - kBottomInset - 64 + 4, 56, 56).marginsAdded(kShadowRoom));
    m_widePill->raise();
    m_wideSearch->raise();
    m_rightPane->setGeometry(columnW, 0, W - columnW, H);
    m_rightStack->setGeometry(0, 0, W - columnW, H);
    const int miniH = m_wideMini->slot()->sizeHint().height();
    m_wideMini->setGeometry(W - columnW - 16 - kWideMiniWidth, H - kBottomInset - miniH, kWideMiniWidth,
                            miniH);
    m_wideMini->raise();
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
    if (m_state)
        m_state->updateLayout();
}

void MainShellPage::showEvent(QShowEvent *)
{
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
    QWidget *paneContext() const override { return g_shell ? AppNav::shellPaneContext() : nullptr; }
};

} // namespace

void installShellNavigation()
{
    auto &registry = qk::Registry::instance();
    registry.putIfAbsent<ShellNavigation>([] { return std::make_unique<MainShellNavigation>(); });
    registry.putIfAbsent<OverlayPaneContext>([] { return std::make_unique<ShellPaneContext>(); });
}
