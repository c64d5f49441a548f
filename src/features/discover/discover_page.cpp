/*
 * Shows the discover page: a bar of tab labels above a pager whose first page is a MineView and
 * whose later ones are category views. The selected tab lives in the controller; a tap or a page
 * change writes it there, and the bar listens to it to rebuild its labels. Labels, pages and tab
 * numbers share one index, with category i at i + 1, so bar and pager must be built from the same
 * category list. Views are not patched in place: a change queues a rebuild that replaces the
 * content and puts the scroll position back. After the category editor closes, the pages are built
 * again before the pager jumps to the tab worked out for the new order.
 */
#include "features/discover/discover_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_controller.h"
#include "features/discover/discover_page_support.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_view.h"
#include "features/main/tab_bar_visibility_controller.h"
#include "features/player/episode_play_button.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/podcast_api.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

// Declared here by hand because Qt's public headers do not offer it; labelFont needs it to turn
// pixels into points.
Q_GUI_EXPORT int qt_defaultDpiY();

using TextStyles::Role;

namespace {

// A vertical stack for the category page's content.
QWidget *sectionHeader(const QString &title)
{
    auto *holder = new QWidget;
    auto *row = new QVBoxLayout(holder);
    row->setContentsMargins(20, 0, 20, 10);
    row->addWidget(new DiscoverSectionHeader(title));
    return holder;
}

} // namespace

// A registry that returns no service counts as minor mode off, so explicit entries are then shown.
bool discoverMinorModeEnabled()
{
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    return minor && minor->isEnabled.value();
}

// Without the service nothing is subscribed and onChange is dropped.
void followMinorMode(QObject *owner, std::function<void()> onChange)
{
    if (auto *minor = qk::Registry::instance().require<MinorModeService>())
        minor->isEnabled.listen(owner, std::move(onChange));
}

// ---- CategoryView ----

CategoryView::CategoryView(DiscoverController *controller, const QString &genreId,
                           std::function<void(QString)> onOpenShow, QWidget *parent)
    : QScrollArea(parent)
    , m_controller(controller)
    , m_genreId(genreId)
    , m_onOpenShow(std::move(onOpenShow))
{
    setObjectName(QStringLiteral("discover-category-") + genreId);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_pull = new PullToRefresh(this, [this] { return refresh(); });
    ChartSection &chart = controller->sectionFor(genreId);
    EpisodeSection &episodes = controller->episodeSectionFor(genreId);
    // Only the episode items are watched, not the episodes' loading or error state, because
    // rebuild() reads nothing else from that section.
    for (auto *n : {chart.items.notifier(), chart.loading.notifier(), chart.error.notifier(),
                    episodes.items.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &CategoryView::scheduleRebuild);
    AppTranslator::instance().locale.listen(this, [this] { scheduleRebuild(); });
    followMinorMode(this, [this] { scheduleRebuild(); });
    if (auto *tabBar = TabBarVisibilityController::maybe())
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this, tabBar](int v) { tabBar->handleScroll(this, Qt::Vertical, v); });
    rebuild();
}

// Reloads chart and episodes side by side and returns one future for the pair, which the
// pull-to-refresh gets as its result.
qk::Future<void> CategoryView::refresh()
{
    const qk::Future<void> chart = m_controller->loadChart(m_genreId, true);
    const qk::Future<void> episodes = m_controller->loadCategoryEpisodes(m_genreId, true);
    qk::Promise<void> both;
    // Both callbacks are copies of one lambda, so the count has to be shared between them. It goes
    // from 2 to 1 when the first load finishes and to 0 with the second, whichever order they end
    // in, and only then is the promise set.
    auto remaining = std::make_shared<int>(2);
    auto one = [both, remaining] {
        if (--*remaining == 0)
            both.setValue();
    };
    chart.onFinished(one);
    episodes.onFinished(one);
    return both.future();
}

// Signals and listeners come through here rather than calling rebuild(), so they share the one
// m_queued flag.
void CategoryView::scheduleRebuild()
{
    DiscoverPageSupport::queueOnce(this, m_queued, [this] { rebuild(); });
}

// Builds a complete new content widget from the controller's current sections. The chart part ends
// in one of four ways: loading state, empty state, the card of rows, or error state.
void CategoryView::rebuild()
{
    // Explicit entries are dropped before the emptiness checks below. A loaded chart of three
    // explicit shows therefore gives the empty state in minor mode, not a card without rows.
    const bool minor = discoverMinorModeEnabled();
    QList<CategoryEpisodeItem> picked;
    for (const CategoryEpisodeItem &e : m_controller->episodeSectionFor(m_genreId).items())
        if (!minor || !e.isExplicit())
            picked << e;
    ChartSection &chart = m_controller->sectionFor(m_genreId);
    QList<ChartItem> shows;
    for (const ChartItem &c : chart.items())
        if (!minor || !c.isExplicit())
            shows << c;

    // setWidget() below deletes the old content and resets the scroll bar, so the position is read
    // first and set again at the end. If the new content is shorter, the bar clamps the value to
    // its range.
    const int keep = verticalScrollBar()->value();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("discover-category-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, shellContentBottomInset(this));
    column->setSpacing(0);
    if (!picked.isEmpty()) {
        column->addWidget(sectionHeader(trKey(QStringLiteral("discover.episodes.title"))));
        column->addWidget(new EpisodeStrip(picked));
        column->addSpacing(22);
    }
    // The loading state appears only when there is no row to show; a refresh over existing rows
    // leaves them on screen.
    if (chart.loading() && shows.isEmpty()) {
        column->addWidget(new AppLoadingState, 1);
    } else if (!chart.error() || !shows.isEmpty()) {
        if (shows.isEmpty()) {
            auto *empty = new AppEmptyState(trKey(QStringLiteral("discover.chart.empty")),
                                            Glyphs::icon(AppIcons::Glyph::tray));
            empty->setObjectName(QStringLiteral("discover-chart-empty"));
            column->addWidget(empty, 1);
        } else {
            // The heading separates the shows from the episode strip, so it is left out when there
            // is no strip above.
            if (!picked.isEmpty())
                column->addWidget(sectionHeader(trKey(QStringLiteral("discover.shows.title"))));
            auto *inset = new QWidget;
            auto *insetRow = new QHBoxLayout(inset);
            insetRow->setContentsMargins(16, 0, 16, 0);
            // Each row keeps its own copy of the callback and the show id, since the shows list is
            // gone once this method returns.
            QList<ShowRowCard::Row> rows;
            for (const ChartItem &item : shows)
                rows << ShowRowCard::Row{QStringLiteral("discover-chart-row-") + item.showId,
                                         item.title,
                                         item.author,
                                         item.coverUrl,
                                         item.cefrLevel,
                                         [open = m_onOpenShow, id = item.showId] { open(id); }};
            auto *card = new ShowRowCard(rows);
            card->setObjectName(QStringLiteral("discover-chart-card"));
            insetRow->addWidget(card);
            column->addWidget(inset);
        }
    } else {
        // Reached only with an error set and no rows, so chart.error() has a value here. The retry
        // captures a guarded controller pointer and a copy of the genre, and so depends on neither
        // this view nor a controller that may have been deleted.
        QPointer<DiscoverController> controller(m_controller);
        const QString genre = m_genreId;
        auto *error = new AppErrorState(*chart.error(), [controller, genre] {
            if (controller)
                (void)controller->loadChart(genre, true);
        });
        error->setObjectName(QStringLiteral("discover-chart-error"));
        column->addWidget(error, 1);
    }
    // This stretch has factor 0. It takes the spare height under a short card of rows, but yields
    // to the loading, empty and error states, which were added with factor 1.
    column->addStretch();
    setWidget(content);
    verticalScrollBar()->setValue(keep);
}

// ---- DiscoverTopNav ----

namespace {

// The editor entry over the bar's right end: the labels fade out under its gradient.
class NavEditEntry : public Tappable<QWidget>
{
public:
    explicit NavEditEntry(std::function<void()> onTap)
        : Tappable(std::move(onTap))
    {
        setObjectName(QStringLiteral("discover-nav-edit-entry"));
        setAccessibleName(trKey(QStringLiteral("discover.navEdit.title")));
        setToolTip(accessibleName());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        QLinearGradient fade(0, 0, width(), 0);
        // The page colour with zero alpha, so only the opacity changes along the gradient. At the
        // 64 pixels the bar gives this entry, it is fully opaque from x = 25.6 on, and the icon's
        // strokes begin at x = 25.
        QColor clear = theme.tokens.pageBackground;
        clear.setAlphaF(0);
        fade.setColorAt(0, clear);
        fade.setColorAt(0.4, theme.tokens.pageBackground);
        fade.setColorAt(1, theme.tokens.pageBackground);
        p.fillRect(rect(), fade);
        // In a width of 64 the icon spans x = 22 to 44, leaving 20 to the right edge. Its three
        // strokes lie 5.5, 11 and 16.5 below its top, which centres them in the 22 pixels.
        const QRectF icon(width() - 20 - 22, height() - 9.5 - 22, 22, 22);
        if (underMouse() || hasFocus()) {
            QPainterPath hover;
            hover.addEllipse(icon.adjusted(-6, -6, 6, 6));
            // Focus wins over hover when both apply, giving the stronger tint.
            p.fillPath(hover, withOpacity(theme.scheme.onSurface, hasFocus() ? 0.1 : 0.06));
        }
        p.setPen(QPen(theme.scheme.onSurface, 2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            const double y = icon.top() + 5.5 + i * 5.5;
            p.drawLine(QPointF(icon.left() + 3, y), QPointF(icon.right() - 3, y));
        }
    }
};

// A bar entry: the paged label as a button.
class NavItem : public Tappable<PagedTabLabel>
{
public:
    // The emphasis passed in is just the starting value; the bar updates it through setEmphasis()
    // as the pager moves.
    NavItem(const QString &label, double emphasis, std::function<void()> onTap)
        : Tappable(std::move(onTap), label, emphasis, selectedStyle(), unselectedStyle(),
                   PodcastTokens::of().accent, 3.5, 6)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(label);
    }
    // Both styles in point sizes (the label interpolates between them); 17.5 logical pixels is
    // more than a pixel size can hold.
    static QFont labelFont(double px, QFont::Weight weight)
    {
        QFont f = QApplication::font();
        f.setWeight(weight);
        // A point is 1/72 inch, so at 96 dots per inch 17.5 pixels become 13.125 points and 15
        // become 11.25.
        f.setPointSizeF(px * 72.0 / qt_defaultDpiY());
        return f;
    }
    // The colours are read from the theme once, when the label is made. A theme change reaches
    // them through the bar's rebuild, which creates new labels.
    static TabLabelStyle selectedStyle()
    {
        return {labelFont(17.5, QFont::ExtraBold), ViewTheme::current().scheme.onSurface};
    }
    static TabLabelStyle unselectedStyle()
    {
        return {labelFont(15, QFont::DemiBold), ViewTheme::current().onSurfaceVariant()};
    }
};

} // namespace

DiscoverTopNav::DiscoverTopNav(DiscoverController *controller, DiscoverPager *pager,
                               std::function<void(int)> onTap, std::function<void()> onEdit, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_pager(pager)
    , m_onTap(std::move(onTap))
    , m_scroll(new QScrollArea(this))
    , m_reveal(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("discover-top-nav"));
    setFixedHeight(kHeight);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own width; a resizable widget would be fitted to the viewport instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_edit = new NavEditEntry(std::move(onEdit));
    m_edit->setParent(this);
    connect(m_reveal, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_scroll->horizontalScrollBar()->setValue(v.toInt()); });
    // One callback serves all the sources below, so they share the same m_queued flag.
    auto queue = [this] { DiscoverPageSupport::queueOnce(this, m_queued, [this] { rebuild(); }); };
    controller->selectedTab.listen(this, queue);
    if (auto *prefs = DiscoverNavPrefsService::to())
        prefs->revision.listen(this, queue);
    if (auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>())
        config->config.listen(this, queue);
    // Labels follow the interface language live.
    AppTranslator::instance().locale.listen(this, queue);
    // Movement of the pager changes only how strongly the labels are drawn, so it goes straight to
    // updateEmphasis() without a rebuild.
    connect(pager, &DiscoverPager::positionChanged, this, &DiscoverTopNav::updateEmphasis);
    followTheme(this, queue);
    rebuild();
}

// Label 0 is the "mine" tab and the categories follow from 1, the same order buildPages() uses.
// Five categories give six labels, numbered 0 to 5.
void DiscoverTopNav::rebuild()
{
    const int selected = m_controller->selectedTab();
    const QString language = DiscoverPageSupport::interfaceLanguage(this);
    QStringList labels{trKey(QStringLiteral("discover.tab.mine"))};
    for (const PodcastCategory &c : m_controller->categories())
        labels << c.localizedName(language);

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("discover-top-nav-row"));
    auto *layout = new QHBoxLayout(row);
    // The right margin equals the width of the edit entry lying over the bar, so the last label
    // can be scrolled clear of it.
    layout->setContentsMargins(20, 8, 64, 0);
    layout->setSpacing(22);
    // The old labels are deleted with their row in setWidget() below. The list is emptied and
    // refilled before that, so updateEmphasis() meets only the new ones.
    m_labels.clear();
    for (int i = 0; i < labels.size(); ++i) {
        auto *item = new NavItem(labels[i], pagedTabEmphasis(m_pager->position(), i, selected),
                                 [this, i] { m_onTap(i); });
        item->setObjectName(QStringLiteral("discover-tab-%1").arg(i));
        item->setAccessibleDescription(i == selected ? tr("Selected") : QString());
        layout->addWidget(item, 0, Qt::AlignBottom);
        m_labels << item;
    }
    row->setFixedHeight(kHeight);
    // The scroll area does not size the row, so it needs its width set from the size hint.
    row->resize(row->sizeHint().width(), kHeight);
    // The entries need their places before the selected one can be revealed.
    layout->activate();
    // Replacing the row resets the bar to 0; restoring the old position lets the reveal start from
    // where the user left it.
    const int keep = m_scroll->horizontalScrollBar()->value();
    m_scroll->setWidget(row);
    m_scroll->horizontalScrollBar()->setValue(keep);
    updateEmphasis();
    // Does nothing if this tab was the last one revealed, so a rebuild for a new language or theme
    // does not pull the bar back.
    revealSelected(selected);
}

void DiscoverTopNav::updateEmphasis()
{
    const int selected = m_controller->selectedTab();
    for (int i = 0; i < m_labels.size(); ++i)
        m_labels[i]->setEmphasis(pagedTabEmphasis(m_pager->position(), i, selected));
}

// Scrolls the bar so that the tab's label sits in the middle, as far as the scroll range allows.
void DiscoverTopNav::revealSelected(int tab)
{
    if (tab == m_lastRevealed || tab < 0 || tab >= m_labels.size())
        return;
    // Until the bar has its width, the entry's middle is unknown; the resize reveals it.
    if (m_scroll->viewport()->width() <= 0 || !isVisible())
        return;
    // Recorded only after the checks above, so a reveal that came too early is still due at the
    // next call.
    m_lastRevealed = tab;
    QWidget *entry = m_labels[tab];
    QScrollBar *bar = m_scroll->horizontalScrollBar();
    // The label's geometry is relative to the row, so the current scroll position does not matter.
    // With a viewport of 375, a label centred at 500 gives 500 - 187 = 313, while one centred at
    // 100 gives -87 and is clamped to the minimum.
    const int target = std::clamp(entry->geometry().center().x() - m_scroll->viewport()->width() / 2,
                                  bar->minimum(), bar->maximum());
    m_reveal->stop();
    m_reveal->setStartValue(bar->value());
    m_reveal->setEndValue(target);
    m_reveal->setDuration(240);
    m_reveal->setEasingCurve(QEasingCurve::OutCubic);
    m_reveal->start();
}

void DiscoverTopNav::resizeEvent(QResizeEvent *)
{
    m_scroll->setGeometry(rect());
    m_edit->setGeometry(width() - 64, 0, 64, height());
    // The entry overlaps the scroll area and has to stay above it to be seen and tapped.
    m_edit->raise();
    // A new width moves the middle, so the last reveal no longer counts and the selected tab is
    // centred again.
    m_lastRevealed = -1;
    revealSelected(m_controller->selectedTab());
}

// ---- DiscoverPage ----

DiscoverPage::DiscoverPage(QWidget *parent)
    : QWidget(parent)
    , m_controller(DiscoverController::ensureRegistered())
{
    setObjectName(QStringLiteral("discover-page"));
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("discover-page-column"));
    // Created before the bar, whose constructor connects to the pager and reads its position.
    m_pager = new DiscoverPager;
    m_nav = new DiscoverTopNav(
        m_controller, m_pager, [this](int tab) { onNavTap(tab); }, [this] { (void)openNavEdit(); });
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_nav);
    stack->addWidget(m_pager, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column));
    connect(m_pager, &DiscoverPager::currentPageChanged, this, &DiscoverPage::onPageChanged);
    buildPages();
    // The pages must be in the pager before it can jump to the controller's tab.
    m_pager->jumpTo(m_controller->selectedTab());
    followTheme(this);
}

// Tells a tap animation that finishes later not to touch m_animating; see onNavTap().
DiscoverPage::~DiscoverPage()
{
    *m_alive = false;
}

bool DiscoverPage::canBuild()
{
    return qk::Registry::instance().isRegistered<PodcastApi>();
}

void DiscoverPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}

// Index 0 is the "mine" page without asking the controller. An index for which the controller has
// no genre gets the same page.
QWidget *DiscoverPage::buildBody(int index)
{
    const auto genre = index > 0 ? m_controller->genreIdForTab(index) : std::nullopt;
    if (!genre)
        return new MineView;
    return new CategoryView(m_controller, *genre, [this](const QString &id) { openShow(id); });
}

void DiscoverPage::buildPages()
{
    QList<QWidget *> pages;
    const int count = int(m_controller->categories().size()) + 1;
    for (int i = 0; i < count; ++i)
        pages << buildBody(i);
    m_pager->setPages(pages);
}

// While a tap animates the pager, onNavTap() has already selected the target, so pages reported on
// the way must not replace that selection.
void DiscoverPage::onPageChanged(int page)
{
    if (m_animating)
        return;
    onSelectTab(page);
}

void DiscoverPage::onSelectTab(int tab)
{
    m_controller->selectTab(tab);
    if (auto *tabBar = TabBarVisibilityController::maybe())
        tabBar->reset();
}

void DiscoverPage::onNavTap(int tab)
{
    if (tab == m_controller->selectedTab())
        return;
    onSelectTab(tab);
    // Set before animateTo(), so a page change reported from within that call is already ignored.
    m_animating = true;
    // The callback may run after the page is gone. It holds the flag weakly and proceeds only if
    // the flag still exists and is true.
    std::weak_ptr<bool> alive = m_alive;
    m_pager->animateTo(tab, kTapAnimationMs, [this, alive] {
        if (alive.lock() && *alive.lock())
            m_animating = false;
    });
}

void DiscoverPage::openShow(const QString &showId)
{
    (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, showId, true);
}

// Finds the tab for the genre that was open before the edit. With a, b, c visible, b gives 2; a
// genre that has been hidden gives 1, the first category; no genre means "mine" and gives 0.
int DiscoverPage::resolveTabAfterEdit(const std::optional<QString> &previousGenre,
                                      const QList<PodcastCategory> &visible)
{
    if (!previousGenre)
        return 0;
    for (int i = 0; i < visible.size(); ++i)
        if (visible[i].genreId == *previousGenre)
            return i + 1;
    return 1;
}

qk::Future<void> DiscoverPage::openNavEdit()
{
    // The genre is remembered rather than the tab number, because the editor can reorder or hide
    // categories and the number may then mean another one.
    const std::optional<QString> previous = m_controller->genreIdForTab(m_controller->selectedTab());
    const NavResult closed = AppNav::pushModal(QStringLiteral("/discover/nav-edit"));
    qk::Promise<void> done;
    QPointer<DiscoverPage> self(this);
    closed.onFinished([self, previous, done] {
        if (self) {
            // Uses the categories as they are after the edit, the same list buildPages() reads
            // next, so the tab fits the new pages.
            const int tab = resolveTabAfterEdit(previous, self->m_controller->categories());
            self->buildPages();
            self->m_controller->syncTabAfterPrefsChange(tab);
            if (auto *tabBar = TabBarVisibilityController::maybe())
                tabBar->reset();
            // The jump waits for the post-frame callback, and the page may be deleted in the
            // meantime, so the pointer is checked again.
            qk::Scheduler::instance().addPostFrameCallback([self, tab] {
                if (self)
                    self->m_pager->jumpTo(tab);
            });
        }
        // Set even when the page no longer exists, so whoever waits on the returned future is
        // released once the editor closes.
        done.setValue();
    });
    return done.future();
}
