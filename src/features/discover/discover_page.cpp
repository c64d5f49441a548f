#include "features/discover/discover_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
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
#include "utils/format_helpers.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QDateTime>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

Q_GUI_EXPORT int qt_defaultDpiY();

using TextStyles::Role;

namespace {

constexpr double kDragThreshold = 10;

QFont showTitleFont()
{
    return TextStyles::font(Role::labelSmall, QFont::Bold);
}
QFont episodeTitleFont()
{
    return TextStyles::font(Role::titleSmall, QFont::Bold);
}
QFont metaFont()
{
    return TextStyles::font(Role::bodySmall);
}

int linesHeight(const QFont &font, int lines)
{
    const QFontMetrics fm(font);
    return fm.height() + (lines - 1) * fm.lineSpacing();
}

// The velocity of the last 100 ms of samples, px/s.
double velocityOf(const QList<std::pair<qint64, double>> &samples)
{
    if (samples.size() < 2)
        return 0;
    const auto &last = samples.last();
    auto first = samples.first();
    for (const auto &s : samples)
        if (last.first - s.first <= 100) {
            first = s;
            break;
        }
    const qint64 dt = last.first - first.first;
    return dt > 0 ? (last.second - first.second) * 1000.0 / double(dt) : 0;
}

void addSample(QList<std::pair<qint64, double>> &samples, double x)
{
    samples.append({QDateTime::currentMSecsSinceEpoch(), x});
    while (samples.size() > 12)
        samples.removeFirst();
}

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

bool discoverMinorModeEnabled()
{
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    return minor && minor->isEnabled.value();
}

void followMinorMode(QObject *owner, std::function<void()> onChange)
{
    if (auto *minor = qk::Registry::instance().require<MinorModeService>())
        minor->isEnabled.listen(owner, std::move(onChange));
}

int episodeRowHeight()
{
    const int h = linesHeight(showTitleFont(), 1) + 2 + linesHeight(episodeTitleFont(), 2) + 6 +
                  linesHeight(metaFont(), 1);
    return std::max(h, 52) + 24;
}

// ---- DiscoverPager ----

DiscoverPager::DiscoverPager(QWidget *parent)
    : QWidget(parent)
    , m_anim(new QVariantAnimation(this))
    , m_wheelSettle(new QTimer(this))
{
    setObjectName(QStringLiteral("discover-pager"));
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setPosition(v.toDouble()); });
    connect(m_anim, &QVariantAnimation::finished, this, [this] {
        if (auto done = std::exchange(m_animDone, nullptr))
            done();
    });
    m_wheelSettle->setSingleShot(true);
    m_wheelSettle->setInterval(160);
    connect(m_wheelSettle, &QTimer::timeout, this, [this] { settle(0); });
}

void DiscoverPager::setPages(const QList<QWidget *> &pages)
{
    for (QWidget *old : std::as_const(m_pages))
        if (!pages.contains(old))
            old->deleteLater();
    m_pages = pages;
    for (QWidget *p : pages) {
        p->setParent(this);
        watch(p);
        p->show();
    }
    m_position = std::clamp(m_position, 0.0, double(std::max(0, pageCount() - 1)));
    layoutPages();
}

void DiscoverPager::watch(QWidget *w)
{
    w->installEventFilter(this);
    for (QWidget *child : w->findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool DiscoverPager::isAnimating() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

void DiscoverPager::layoutPages()
{
    const int w = width();
    for (int i = 0; i < pageCount(); ++i)
        m_pages[i]->setGeometry(int(std::round((i - m_position) * w)), 0, w, height());
}

void DiscoverPager::resizeEvent(QResizeEvent *)
{
    layoutPages();
}

void DiscoverPager::setPosition(double position)
{
    position = std::clamp(position, 0.0, double(std::max(0, pageCount() - 1)));
    if (position == m_position)
        return;
    m_position = position;
    layoutPages();
    Q_EMIT positionChanged(m_position);
    const int nearest = int(std::lround(m_position));
    if (nearest != m_current) {
        m_current = nearest;
        Q_EMIT currentPageChanged(nearest);
    }
}

void DiscoverPager::jumpTo(int page)
{
    m_anim->stop();
    setPosition(page);
    m_current = std::clamp(page, 0, std::max(0, pageCount() - 1));
}

void DiscoverPager::animateTo(int page, int durationMs, std::function<void()> done)
{
    m_anim->stop();
    if (auto previous = std::exchange(m_animDone, nullptr))
        previous();
    page = std::clamp(page, 0, std::max(0, pageCount() - 1));
    if (std::abs(page - m_position) < 1e-6) {
        if (done)
            done();
        return;
    }
    m_animDone = std::move(done);
    m_anim->setStartValue(m_position);
    m_anim->setEndValue(double(page));
    m_anim->setDuration(durationMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    m_anim->start();
}

void DiscoverPager::handOffBy(double dx)
{
    m_anim->stop();
    if (width() > 0)
        setPosition(m_position - dx / width());
}

void DiscoverPager::settle(double velocity)
{
    int target;
    if (std::abs(velocity) > kFlingVelocity)
        target = velocity >= 0 ? int(std::floor(m_position)) : int(std::ceil(m_position));
    else
        target = int(std::lround(m_position));
    animateTo(target, kSettleMs);
}

void DiscoverPager::wheelEvent(QWheelEvent *event)
{
    // Horizontal wheel turns (touchpads, Shift + wheel) that no page used move the pager.
    const QPoint pixels = event->pixelDelta();
    const double dx = pixels.x() != 0 ? pixels.x() : event->angleDelta().x() / 2.0;
    if (dx == 0) {
        event->ignore();
        return;
    }
    handOffBy(dx);
    m_wheelSettle->start();
    event->accept();
}

bool DiscoverPager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            watch(child);
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    // Nested horizontal scrollers handle their own drags and hand the overscroll on.
    for (QWidget *w = widget; w && w != this; w = w->parentWidget())
        if (qobject_cast<EpisodeStrip *>(w))
            return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_dragging = false;
        m_pressPos = e->globalPosition();
        m_pressPosition = m_position;
        m_samples.clear();
        return false;
    }
    case QEvent::MouseMove: {
        if (!m_pressed)
            return false;
        auto *e = static_cast<QMouseEvent *>(event);
        const QPointF delta = e->globalPosition() - m_pressPos;
        if (!m_dragging) {
            if (std::abs(delta.x()) < kDragThreshold || std::abs(delta.x()) < std::abs(delta.y()))
                return false;
            m_dragging = true;
            m_anim->stop();
        }
        addSample(m_samples, e->globalPosition().x());
        if (width() > 0)
            setPosition(m_pressPosition - delta.x() / width());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressed)
            return false;
        m_pressed = false;
        if (!m_dragging)
            return false;
        m_dragging = false;
        settle(velocityOf(m_samples));
        // The drag was no tap on whatever lies under it.
        return true;
    }
    default:
        return false;
    }
}

// ---- EpisodeCard ----

EpisodeCard::EpisodeCard(const CategoryEpisodeItem &item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_cover(new ShowCover(item.coverUrl, 52, 12, false, this))
{
    setObjectName(QStringLiteral("discover-episode-card-") + item.rssGuid);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(item.title);
    if (item.cefrLevel && !item.cefrLevel->isEmpty())
        m_badge = new CefrBadge(*item.cefrLevel, this);
    m_play = new EpisodePlayButton(
        item.showId, item.rssGuid, [this] { play(); }, 40, 15, this);
    m_play->setObjectName(QStringLiteral("discover-episode-play"));
    followTheme(this);
}

QSize EpisodeCard::sizeHint() const
{
    return {320, episodeRowHeight()};
}

QString EpisodeCard::metaText() const
{
    QStringList parts;
    if (const auto duration = episodeDurationLabel(m_item.durationMs))
        parts << *duration;
    if (m_item.publishedAt)
        parts << formatRelativeTime(QDateTime::fromMSecsSinceEpoch(*m_item.publishedAt / 1000, Qt::UTC));
    return parts.join(QStringLiteral(" · "));
}

void EpisodeCard::resizeEvent(QResizeEvent *)
{
    m_cover->setGeometry(0, 12, 52, 52);
    m_play->setGeometry(width() - 40, (height() - 40) / 2, 40, 40);
    if (m_badge) {
        const QSize hint = m_badge->sizeHint();
        const int metaTop = 12 + linesHeight(showTitleFont(), 1) + 2 + linesHeight(episodeTitleFont(), 2) + 6;
        m_badge->setGeometry(64, metaTop + (linesHeight(metaFont(), 1) - hint.height()) / 2, hint.width(),
                             hint.height());
    }
}

void EpisodeCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    if (m_hovered || hasFocus()) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()).adjusted(-6, 2, 4, -2), 12, 12);
        p.fillPath(bg, withOpacity(theme.scheme.onSurface, hasFocus() ? 0.08 : 0.05));
    }
    const int left = 64;
    const int textWidth = std::max(0, width() - left - 12 - 40);
    int y = 12;
    p.setPen(theme.onSurfaceVariant());
    const int showH = linesHeight(showTitleFont(), 1);
    m_showLine.draw(p, QRect(left, y, textWidth, showH), showTitleFont(), m_item.showTitle);
    y += showH + 2;

    p.setPen(theme.scheme.onSurface);
    // Two lines at most: the first as much as fits at a word, the second elided.
    m_titleLines.draw(p, QPoint(left, y), textWidth, episodeTitleFont(), m_item.title);
    y += linesHeight(episodeTitleFont(), 2) + 6;

    p.setPen(theme.onSurfaceVariant());
    const int metaLeft = m_badge ? left + m_badge->width() + 6 : left;
    const int metaWidth = std::max(0, textWidth - (metaLeft - left));
    m_metaLine.draw(p, QRect(metaLeft, y, metaWidth, linesHeight(metaFont(), 1)), metaFont(), metaText());
}

void EpisodeCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openDetail();
}

void EpisodeCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        openDetail();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EpisodeCard::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void EpisodeCard::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

std::optional<RssEpisode> EpisodeCard::resolveEpisode(const CategoryEpisodeItem &item)
{
    for (const RssEpisode &cached : readRssFeedCache(item.showId))
        if (cached.guid == item.rssGuid)
            return cached;
    if (item.audioUrl.isEmpty())
        return std::nullopt;
    RssEpisode e;
    e.guid = item.rssGuid;
    e.title = item.title;
    e.setPublishedAtUtcMicros(item.publishedAt);
    e.durationMs = item.durationMs;
    e.audioUrl = item.audioUrl;
    e.imageUrl = item.coverUrl.isEmpty() ? std::nullopt : std::optional<QString>(item.coverUrl);
    e.isExplicit = item.isExplicit();
    return e;
}

void EpisodeCard::openDetail()
{
    const auto episode = resolveEpisode(m_item);
    if (!episode)
        return;
    auto orNone = [](const QString &s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
    EpisodeDetailArguments args;
    args.episode = *episode;
    args.showId = m_item.showId;
    args.showTitle = orNone(m_item.showTitle);
    args.showAuthor = orNone(m_item.author);
    args.coverUrl = orNone(m_item.coverUrl);
    (void)AppNav::pushInTab(QStringLiteral("/episode"), AppNav::kDiscoverNav, QVariant::fromValue(args),
                            true);
}

void EpisodeCard::play()
{
    const auto episode = resolveEpisode(m_item);
    if (!episode)
        return;
    auto orNone = [](const QString &s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
    AppNav::EpisodePlayerOptions options;
    options.replaceStack = true;
    (void)AppNav::openEpisodePlayer(*episode, orNone(m_item.coverUrl), m_item.showId,
                                    orNone(m_item.showTitle), options);
}

// ---- EpisodeStrip ----

EpisodeStrip::EpisodeStrip(const QList<CategoryEpisodeItem> &items, QWidget *parent)
    : QWidget(parent)
    , m_pageCount(int((items.size() + 2) / 3))
    , m_rows(int(std::min<qsizetype>(3, items.size())))
    , m_anim(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("discover-episode-strip"));
    for (const CategoryEpisodeItem &item : items) {
        auto *card = new EpisodeCard(item, this);
        card->installEventFilter(this);
        for (QWidget *child : card->findChildren<QWidget *>())
            child->installEventFilter(this);
        m_cards << card;
    }
    installEventFilter(this);
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setOffset(v.toDouble()); });
    setFixedHeight(sizeHint().height());
}

QSize EpisodeStrip::sizeHint() const
{
    return {320, episodeRowHeight() * m_rows};
}

double EpisodeStrip::maxOffset() const
{
    const double pageWidth = width() * kPageFraction;
    return std::max(0.0, m_pageCount * pageWidth - width());
}

void EpisodeStrip::setOffset(double offset)
{
    offset = std::clamp(offset, 0.0, maxOffset());
    if (offset == m_offset)
        return;
    m_offset = offset;
    layoutCards();
}

void EpisodeStrip::resizeEvent(QResizeEvent *)
{
    m_offset = std::clamp(m_offset, 0.0, maxOffset());
    layoutCards();
}

void EpisodeStrip::layoutCards()
{
    const double pageWidth = width() * kPageFraction;
    const int row = episodeRowHeight();
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const int page = int(i / 3);
        const double x = page * pageWidth - m_offset + 16;
        m_cards[i]->setGeometry(int(std::round(x)), int(i % 3) * row, int(pageWidth) - 16 - 4, row);
    }
}

DiscoverPager *EpisodeStrip::pager() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *p = qobject_cast<DiscoverPager *>(w))
            return p;
    return nullptr;
}

void EpisodeStrip::snap(double velocity)
{
    const double pageWidth = width() * kPageFraction;
    if (pageWidth <= 0)
        return;
    double page = m_offset / pageWidth;
    if (std::abs(velocity) > DiscoverPager::kFlingVelocity)
        page = velocity < 0 ? std::ceil(page) : std::floor(page);
    else
        page = std::round(page);
    m_anim->stop();
    m_anim->setStartValue(m_offset);
    m_anim->setEndValue(std::clamp(page * pageWidth, 0.0, maxOffset()));
    m_anim->setDuration(DiscoverPager::kSettleMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    m_anim->start();
}

bool EpisodeStrip::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_dragging = m_handingOff = false;
        m_pressPos = e->globalPosition();
        m_samples.clear();
        return false;
    }
    case QEvent::MouseMove: {
        if (!m_pressed)
            return false;
        auto *e = static_cast<QMouseEvent *>(event);
        const QPointF delta = e->globalPosition() - m_pressPos;
        if (!m_dragging) {
            if (std::abs(delta.x()) < kDragThreshold || std::abs(delta.x()) < std::abs(delta.y()))
                return false;
            m_dragging = true;
            m_anim->stop();
        }
        const double x = e->globalPosition().x();
        const double lastX = m_samples.isEmpty() ? m_pressPos.x() : m_samples.last().second;
        addSample(m_samples, x);
        const double step = x - lastX;
        if (m_handingOff) {
            if (DiscoverPager *p = pager())
                p->handOffBy(step);
            return true;
        }
        const double wanted = m_offset - step;
        setOffset(wanted);
        // What the strip cannot take past its ends moves the pager for the rest of this drag.
        const double over = wanted - m_offset;
        if (std::abs(over) > 0.01) {
            if (DiscoverPager *p = pager()) {
                m_handingOff = true;
                p->handOffBy(-over);
            }
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressed)
            return false;
        m_pressed = false;
        if (!m_dragging)
            return false;
        m_dragging = false;
        const double velocity = velocityOf(m_samples);
        if (m_handingOff) {
            m_handingOff = false;
            if (DiscoverPager *p = pager())
                p->settle(velocity);
        } else {
            snap(velocity);
        }
        return true;
    }
    default:
        return false;
    }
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

qk::Future<void> CategoryView::refresh()
{
    const qk::Future<void> chart = m_controller->loadChart(m_genreId, true);
    const qk::Future<void> episodes = m_controller->loadCategoryEpisodes(m_genreId, true);
    qk::Promise<void> both;
    auto remaining = std::make_shared<int>(2);
    auto one = [both, remaining] {
        if (--*remaining == 0)
            both.setValue();
    };
    chart.onFinished(one);
    episodes.onFinished(one);
    return both.future();
}

void CategoryView::scheduleRebuild()
{
    DiscoverPageSupport::queueOnce(this, m_queued, [this] { rebuild(); });
}

void CategoryView::rebuild()
{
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
    if (chart.loading() && shows.isEmpty()) {
        column->addWidget(new AppLoadingState, 1);
    } else if (!chart.error() || !shows.isEmpty()) {
        if (shows.isEmpty()) {
            auto *empty = new AppEmptyState(trKey(QStringLiteral("discover.chart.empty")),
                                            Glyphs::icon(AppIcons::Glyph::tray));
            empty->setObjectName(QStringLiteral("discover-chart-empty"));
            column->addWidget(empty, 1);
        } else {
            if (!picked.isEmpty())
                column->addWidget(sectionHeader(trKey(QStringLiteral("discover.shows.title"))));
            auto *inset = new QWidget;
            auto *insetRow = new QHBoxLayout(inset);
            insetRow->setContentsMargins(16, 0, 16, 0);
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
        QPointer<DiscoverController> controller(m_controller);
        const QString genre = m_genreId;
        auto *error = new AppErrorState(*chart.error(), [controller, genre] {
            if (controller)
                (void)controller->loadChart(genre, true);
        });
        error->setObjectName(QStringLiteral("discover-chart-error"));
        column->addWidget(error, 1);
    }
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
        QColor clear = theme.tokens.pageBackground;
        clear.setAlphaF(0);
        fade.setColorAt(0, clear);
        fade.setColorAt(0.4, theme.tokens.pageBackground);
        fade.setColorAt(1, theme.tokens.pageBackground);
        p.fillRect(rect(), fade);
        const QRectF icon(width() - 20 - 22, height() - 9.5 - 22, 22, 22);
        if (underMouse() || hasFocus()) {
            QPainterPath hover;
            hover.addEllipse(icon.adjusted(-6, -6, 6, 6));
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
        f.setPointSizeF(px * 72.0 / qt_defaultDpiY());
        return f;
    }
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
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_edit = new NavEditEntry(std::move(onEdit));
    m_edit->setParent(this);
    connect(m_reveal, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_scroll->horizontalScrollBar()->setValue(v.toInt()); });
    auto queue = [this] { DiscoverPageSupport::queueOnce(this, m_queued, [this] { rebuild(); }); };
    controller->selectedTab.listen(this, queue);
    if (auto *prefs = DiscoverNavPrefsService::to())
        prefs->revision.listen(this, queue);
    if (auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>())
        config->config.listen(this, queue);
    // Labels follow the interface language live.
    AppTranslator::instance().locale.listen(this, queue);
    connect(pager, &DiscoverPager::positionChanged, this, &DiscoverTopNav::updateEmphasis);
    followTheme(this, queue);
    rebuild();
}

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
    layout->setContentsMargins(20, 8, 64, 0);
    layout->setSpacing(22);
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
    row->resize(row->sizeHint().width(), kHeight);
    // The entries need their places before the selected one can be revealed.
    layout->activate();
    const int keep = m_scroll->horizontalScrollBar()->value();
    m_scroll->setWidget(row);
    m_scroll->horizontalScrollBar()->setValue(keep);
    updateEmphasis();
    revealSelected(selected);
}

void DiscoverTopNav::updateEmphasis()
{
    const int selected = m_controller->selectedTab();
    for (int i = 0; i < m_labels.size(); ++i)
        m_labels[i]->setEmphasis(pagedTabEmphasis(m_pager->position(), i, selected));
}

void DiscoverTopNav::revealSelected(int tab)
{
    if (tab == m_lastRevealed || tab < 0 || tab >= m_labels.size())
        return;
    // Until the bar has its width, the entry's middle is unknown; the resize reveals it.
    if (m_scroll->viewport()->width() <= 0 || !isVisible())
        return;
    m_lastRevealed = tab;
    QWidget *entry = m_labels[tab];
    QScrollBar *bar = m_scroll->horizontalScrollBar();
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
    m_edit->raise();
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
    m_pager->jumpTo(m_controller->selectedTab());
    followTheme(this);
}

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
    m_animating = true;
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
    const std::optional<QString> previous = m_controller->genreIdForTab(m_controller->selectedTab());
    const NavResult closed = AppNav::pushModal(QStringLiteral("/discover/nav-edit"));
    qk::Promise<void> done;
    QPointer<DiscoverPage> self(this);
    closed.onFinished([self, previous, done] {
        if (self) {
            const int tab = resolveTabAfterEdit(previous, self->m_controller->categories());
            self->buildPages();
            self->m_controller->syncTabAfterPrefsChange(tab);
            if (auto *tabBar = TabBarVisibilityController::maybe())
                tabBar->reset();
            qk::Scheduler::instance().addPostFrameCallback([self, tab] {
                if (self)
                    self->m_pager->jumpTo(tab);
            });
        }
        done.setValue();
    });
    return done.future();
}
