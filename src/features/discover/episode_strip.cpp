// The category page's episode cards and the horizontal strip that scrolls and snaps them.
#include "features/discover/discover_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "features/discover/discover_page_support.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_view.h"
#include "features/player/episode_play_button.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "utils/format_helpers.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/tappable.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

using TextStyles::Role;

namespace {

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

// Height of a block of lines: one full font height plus one line spacing for each further line, so
// no leading is added below the last. With a height of 16 and a spacing of 18, two lines take 16 +
// 18 = 34.
int linesHeight(const QFont &font, int lines)
{
    const QFontMetrics fm(font);
    return fm.height() + (lines - 1) * fm.lineSpacing();
}

} // namespace

// The text block is one show title line, a gap of 2, two title lines, a gap of 6 and the meta
// line. EpisodeCard's resizeEvent and paintEvent walk the same sums from a top of 12, so a gap
// changed here has to change there too.
int episodeRowHeight()
{
    const int h = linesHeight(showTitleFont(), 1) + 2 + linesHeight(episodeTitleFont(), 2) + 6 +
                  linesHeight(metaFont(), 1);
    // The text never counts for less than the 52-pixel cover, and 24 is the 12 above plus the 12
    // below. A text block of 70 gives 94, one of 48 gives 52 + 24 = 76.
    return std::max(h, 52) + 24;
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
    // Without a level there is no badge and m_badge stays null, which both the layout and the
    // painting check.
    if (item.cefrLevel && !item.cefrLevel->isEmpty())
        m_badge = new CefrBadge(*item.cefrLevel, this);
    // The callback captures the card itself. The button is the card's child, so it does not
    // outlive what it calls.
    m_play = new EpisodePlayButton(
        item.showId, item.rssGuid, [this] { play(); }, 40, 15, this);
    m_play->setObjectName(QStringLiteral("discover-episode-play"));
    followTheme(this);
}

QSize EpisodeCard::sizeHint() const
{
    return {320, episodeRowHeight()};
}

// Joins whichever of the duration and the relative date are known. With neither the text is empty
// and the meta line shows only the badge, if there is one.
QString EpisodeCard::metaText() const
{
    QStringList parts;
    if (const auto duration = episodeDurationLabel(m_item.durationMs))
        parts << *duration;
    // publishedAt counts microseconds and Qt wants milliseconds: 1,700,000,000,000,000 becomes
    // 1,700,000,000,000.
    if (m_item.publishedAt)
        parts << formatRelativeTime(QDateTime::fromMSecsSinceEpoch(*m_item.publishedAt / 1000, Qt::UTC));
    return parts.join(QStringLiteral(" · "));
}

// Places the child widgets, while paintEvent draws the text around them. The badge must have its
// geometry before the meta line is painted, because that line starts where the badge's width ends.
void EpisodeCard::resizeEvent(QResizeEvent *)
{
    m_cover->setGeometry(0, 12, 52, 52);
    m_play->setGeometry(width() - 40, (height() - 40) / 2, 40, 40);
    if (m_badge) {
        const QSize hint = m_badge->sizeHint();
        // The same top that paintEvent reaches for the meta line after the show title and two
        // title lines.
        const int metaTop = 12 + linesHeight(showTitleFont(), 1) + 2 + linesHeight(episodeTitleFont(), 2) + 6;
        // Centres the badge on the meta line, even when it is the taller of the two: in a line of
        // 16 a badge of 20 starts 2 pixels above it.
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
    // The cover's 52 plus a gap of 12. On the right the text stops 12 short of the 40-pixel play
    // button, so a card 320 wide leaves 320 - 64 - 12 - 40 = 204 for text.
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
    // Moves on by two lines even when the title fills one, so that the meta line stays level with
    // the badge and with the neighbouring cards.
    y += linesHeight(episodeTitleFont(), 2) + 6;

    p.setPen(theme.onSurfaceVariant());
    // The badge takes its width and a gap of 6 from the meta line: a badge 28 wide moves the text
    // to 98 and leaves 170 of 204.
    const int metaLeft = m_badge ? left + m_badge->width() + 6 : left;
    const int metaWidth = std::max(0, textWidth - (metaLeft - left));
    m_metaLine.draw(p, QRect(metaLeft, y, metaWidth, linesHeight(metaFont(), 1)), metaFont(), metaText());
}

// A tap counts on release, and only if the pointer is still over the card. The release that ends a
// drag does not get here, because the strip's event filter consumes it.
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

// Prefers the cached feed's entry with the same guid. If there is none, builds an episode from the
// fields the category item carries, which needs an audio address. Returns nothing when both ways
// fail, and openDetail and play then do nothing.
std::optional<RssEpisode> EpisodeCard::resolveEpisode(const CategoryEpisodeItem &item)
{
    for (const RssEpisode &cached : readRssFeedCache(item.showId))
        if (cached.guid == item.rssGuid)
            return cached;
    // Checked only after the cache, so an item without an audio address still resolves when its
    // feed is cached.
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
    // The item holds plain strings and the arguments are optional, so an empty string is passed on
    // as "not given".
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

// Resolves the episode the same way as openDetail, but hands it to the player and does not show
// the detail page.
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
    // Cards come three to a page, so the page count is rounded up: 7 items give (7 + 2) / 3 = 3
    // pages. A strip of fewer than three items has only as many rows as items, and its height
    // follows from that.
    setObjectName(QStringLiteral("discover-episode-strip"));
    for (const CategoryEpisodeItem &item : items) {
        auto *card = new EpisodeCard(item, this);
        // Mouse events go to the widget under the pointer, so the filter has to sit on the card
        // and on all its descendants for a drag to be able to start on a cover or a button. Only
        // children that exist by now are covered.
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

// The furthest scroll, at which the last page ends at the strip's right edge. With a width of 400
// and pages of 360, three pages give 1080 - 400 = 680. Pages that fit in the strip give 0, so it
// does not scroll.
double EpisodeStrip::maxOffset() const
{
    const double pageWidth = width() * kPageFraction;
    return std::max(0.0, m_pageCount * pageWidth - width());
}

// Clamps before storing, so a caller can compare m_offset with what it asked for and learn how
// much was refused. eventFilter relies on this to hand the excess to the pager.
void EpisodeStrip::setOffset(double offset)
{
    offset = std::clamp(offset, 0.0, maxOffset());
    if (offset == m_offset)
        return;
    m_offset = offset;
    layoutCards();
}

// Lays the cards out even when the offset stays the same, since their width depends on the
// strip's. setOffset would return early in that case.
void EpisodeStrip::resizeEvent(QResizeEvent *)
{
    m_offset = std::clamp(m_offset, 0.0, maxOffset());
    layoutCards();
}

// Fills each page from top to bottom before the next one: card 4 is on page 1 (4 / 3), row 1 (4 %
// 3). A card starts 16 into its page and ends 4 before the next, so a page of 360 holds a card of
// 340.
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

// Looks for the pager among the ancestors on each call. The result is null for a strip outside a
// pager, so callers check it.
DiscoverPager *EpisodeStrip::pager() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *p = qobject_cast<DiscoverPager *>(w))
            return p;
    return nullptr;
}

// Settles on a page after a drag. At offset 250 with pages of 360 the position is 0.69: a fast
// leftward fling goes up to page 1, a fast rightward one back to page 0, and a slow release rounds
// to page 1.
void EpisodeStrip::snap(double velocity)
{
    const double pageWidth = width() * kPageFraction;
    // A strip without width would divide by zero below.
    if (pageWidth <= 0)
        return;
    double page = m_offset / pageWidth;
    if (std::abs(velocity) > DiscoverPager::kFlingVelocity)
        page = velocity < 0 ? std::ceil(page) : std::floor(page);
    else
        page = std::round(page);
    // Stopped first because start() has no effect on an animation that is still running.
    m_anim->stop();
    m_anim->setStartValue(m_offset);
    // Clamped because the last page may start beyond the furthest offset: page 2 of 360 would be
    // 720 where 680 is the limit.
    m_anim->setEndValue(std::clamp(page * pageWidth, 0.0, maxOffset()));
    m_anim->setDuration(DiscoverPager::kSettleMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    m_anim->start();
}

// Sees the mouse events of the cards before they do. False lets an event through, so presses and
// plain taps still work. True consumes it, which happens only once a drag is under way.
bool EpisodeStrip::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (m_drag.press(static_cast<QMouseEvent *>(event)))
            m_handingOff = false;
        return false;
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        // The callback stops a settle still in progress, which would otherwise go on writing the
        // offset against the drag.
        if (!m_drag.move(e, [this] { m_anim->stop(); }))
            return false;
        const double step = m_drag.track(e->globalPosition().x());
        // Once handed over, the rest of the drag belongs to the pager, even if the direction turns
        // back.
        if (m_handingOff) {
            if (DiscoverPager *p = pager())
                p->handOffBy(step);
            return true;
        }
        // Moving right lowers the offset. At offset 10 a step of 30 wants -20, the strip stops at
        // 0, and the remaining -20 reaches the pager as a movement of 20 to the right.
        const double wanted = m_offset - step;
        setOffset(wanted);
        // What the strip cannot take past its ends moves the pager for the rest of this drag.
        const double over = wanted - m_offset;
        // The tolerance keeps rounding noise from starting a handover.
        if (std::abs(over) > 0.01) {
            if (DiscoverPager *p = pager()) {
                m_handingOff = true;
                p->handOffBy(-over);
            }
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // No drag took place, so the release goes on to the card or button as a tap.
        if (!m_drag.release())
            return false;
        const double velocity = m_drag.velocity();
        // A handover starts only at one of the strip's ends and the offset then stays there, so
        // the pager alone has to settle.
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
