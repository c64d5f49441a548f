/*
 * Builds a title row once and replaces the body below it whenever the follows, their loading or
 * error state, minor mode or the theme changes. The data stays in MineTimelineController, and the
 * page itself keeps only the sort choice. Notifications go through scheduleRebuild, which folds a
 * burst of them into one rebuild, while the sort button rebuilds at once. The body shows a grid if
 * there is any show to list, and otherwise the loading, error or empty state, in that order. Shows
 * already known therefore stay visible during a reload or after a failed one.
 */
#include "features/discover/followed_shows_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_page_support.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_timeline_controller.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {} // namespace

FollowedShowsPage::FollowedShowsPage(bool isPaneRoot, QWidget *parent)
    : QWidget(parent)
    , m_isPaneRoot(isPaneRoot)
    , m_body(new QStackedWidget)
{
    setObjectName(QStringLiteral("followed-shows-page"));
    // Asked before ensure(), after which a controller is there in either case. The answer decides
    // at the end of the constructor when the follows are loaded.
    const bool existed = MineTimelineController::to() != nullptr;
    m_controller = MineTimelineController::ensure();

    auto *column = new QWidget;
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    if (m_isPaneRoot) {
        stack->addSpacing(12);
    } else {
        auto *bar = new PageBackBar(nullptr, std::nullopt, false);
        bar->setObjectName(QStringLiteral("followed-shows-back-bar"));
        connect(bar, &PageBackBar::backRequested, this,
                [this] { DiscoverPageSupport::popEnclosingNavigator(this); });
        auto *barRow = new QHBoxLayout;
        barRow->setContentsMargins(12, 4, 12, 4);
        barRow->addWidget(bar);
        stack->addLayout(barRow);
    }
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(20, 4, 12, 12);
    auto *title = new QLabel(trKey(QStringLiteral("discover.followedShows.title")));
    title->setObjectName(QStringLiteral("followed-shows-title"));
    title->setFont(TextStyles::font(TextStyles::Role::titleLarge, QFont::Bold));
    // The title's text sets no minimum width, so a long translation is cut and does not push the
    // sort button out or widen the page.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(title, 1);
    auto *sort = new QPushButton;
    sort->setObjectName(QStringLiteral("followed-shows-sort-toggle"));
    sort->setCursor(Qt::PointingHandCursor);
    sort->setIconSize(QSize(16, 16));
    connect(sort, &QPushButton::clicked, this, [this] { toggleSort(); });
    // Must be set before restyle() runs below, since restyleSort writes to this button.
    m_sort = sort;
    titleRow->addWidget(sort);
    stack->addLayout(titleRow);
    stack->addWidget(m_body, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column));

    // Serves both the first styling and later theme changes. The palette, the icon and the style
    // sheet hold colours as fixed values, so they have to be set anew for each theme.
    auto restyle = [this, title] {
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
        title->setPalette(pal);
        restyleSort();
        scheduleRebuild();
    };
    restyle();
    followTheme(this, restyle);

    // Three separate notifiers may fire for one load, and the queued rebuild turns them into a
    // single one.
    for (qk::RxNotifier *n :
         {m_controller->follows.notifier(), m_controller->loading.notifier(), m_controller->error.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &FollowedShowsPage::scheduleRebuild);
    // Without the service there is nothing to follow.
    if (auto *minor = MinorModeService::to())
        connect(minor->isEnabled.notifier(), &qk::RxNotifier::changed, this,
                &FollowedShowsPage::scheduleRebuild);
    // Runs directly so that the page has a body before it is first painted.
    rebuild();

    // Asks for the follows without force: nothing is fetched once they loaded without error.
    if (existed) {
        // The callback runs after the frame, when the page may already be gone. It holds a weak
        // reference to the flag and the controller's pointer, not the page, and skips the load if
        // the flag has gone or is false.
        std::weak_ptr<bool> alive = m_alive;
        auto *controller = m_controller;
        qk::Scheduler::instance().addPostFrameCallback([alive, controller] {
            if (auto held = alive.lock(); held && *held)
                (void)controller->load();
        });
    } else {
        (void)m_controller->load();
    }
}

// Lowers the flag that the post-frame callback checks, before the members are destroyed.
FollowedShowsPage::~FollowedShowsPage()
{
    *m_alive = false;
}

void FollowedShowsPage::toggleSort()
{
    m_sortByUpdate = !m_sortByUpdate;
    restyleSort();
    rebuild();
}

// Text and icon name the order in force, not the one a tap would switch to: a clock for the newest
// episode, a heart for the follow date.
void FollowedShowsPage::restyleSort()
{
    const ViewTheme t = ViewTheme::current();
    // m_sort is declared with the base type in the header, but the constructor always stores a
    // QPushButton in it.
    auto *sort = static_cast<QPushButton *>(m_sort);
    sort->setText(trKey(m_sortByUpdate ? QStringLiteral("discover.followedShows.sortUpdated")
                                       : QStringLiteral("discover.followedShows.sortFaved")));
    sort->setIcon(QIcon(Glyphs::pixmap(m_sortByUpdate ? MediaGlyph::clock : MediaGlyph::heart, 16,
                                       t.scheme.primary, devicePixelRatioF())));
    // The transparent border reserves its pixel, so the focus border appears without shifting the
    // content. The colours are written with their alpha, which the hover and focus shades need.
    sort->setStyleSheet(
        QStringLiteral("QPushButton#followed-shows-sort-toggle { border: 1px solid transparent;"
                       " border-radius: 16px; padding: 6px 10px; color: %1; background: transparent; }"
                       "QPushButton#followed-shows-sort-toggle:hover { background: %2; }"
                       "QPushButton#followed-shows-sort-toggle:focus { border-color: %3; }")
            .arg(t.scheme.primary.name(QColor::HexArgb),
                 withOpacity(t.scheme.primary, 0.08).name(QColor::HexArgb),
                 withOpacity(t.scheme.primary, 0.5).name(QColor::HexArgb)));
}

// Pairs each show with its sort date first, so a date is looked up once per show and not at every
// comparison.
QList<FaveItem> FollowedShowsPage::shownShows() const
{
    const bool minor = discoverMinorModeEnabled();
    QList<std::pair<std::optional<QDateTime>, FaveItem>> keyed;
    // In minor mode explicit shows are left out here, so a list made up only of them counts as
    // empty in rebuild.
    for (const FaveItem &f : m_controller->follows())
        if (!minor || !f.isExplicit())
            keyed.append({m_sortByUpdate ? m_controller->lastUpdatedAt(f.showId) : f.createdAt, f});
    // The sort is stable: shows with equal dates, such as several without any, keep the
    // controller's order and do not swap places between rebuilds.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return MineTimelineController::compareDesc(a.first, b.first);
    });
    QList<FaveItem> out;
    for (const auto &[key, f] : keyed)
        out.append(f);
    return out;
}

// While a rebuild is queued further calls do nothing. It runs when control returns to the event
// loop and reads the state as it is then.
void FollowedShowsPage::scheduleRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    // The page is the timer's context object, so the call is dropped if the page is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuilding, so that a change reported during the rebuild queues another
        // one and is not lost.
        m_queued = false;
        rebuild();
    });
}

void FollowedShowsPage::rebuild()
{
    while (m_body->count() > 0) {
        QWidget *w = m_body->widget(0);
        // removeWidget only takes the widget out of the stack. deleteLater then destroys it from
        // the event loop, so that an event it is still handling can finish.
        m_body->removeWidget(w);
        w->deleteLater();
    }
    const QList<FaveItem> shows = shownShows();
    QWidget *shown;
    if (!shows.isEmpty()) {
        auto *grid = new ShowGridView(
            QStringLiteral("followed-show"),
            [](const QString &id) {
                (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, id);
            },
            shellContentBottomInset(this));
        QList<ShowGridEntry> entries;
        for (const FaveItem &f : shows)
            entries.append({f.showId, f.title, f.coverUrl});
        grid->setEntries(entries);
        shown = grid;
    } else if (m_controller->loading()) {
        shown = new AppLoadingState;
        shown->setObjectName(QStringLiteral("followed-shows-loading"));
    } else if (const auto error = m_controller->error()) {
        // The retry captures the controller and not the page, and forces the load, unlike the
        // constructor's unforced request.
        auto *controller = m_controller;
        shown = new AppErrorState(*error, [controller] { (void)controller->load(true); });
        shown->setObjectName(QStringLiteral("followed-shows-error"));
    } else {
        shown = new AppEmptyState(trKey(QStringLiteral("discover.mine.followsEmpty")),
                                  Glyphs::icon(MediaGlyph::heart, Qt::black));
        shown->setObjectName(QStringLiteral("followed-shows-empty"));
    }
    m_body->addWidget(shown);
}

void FollowedShowsPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}
