/*
 * Turns drags, wheel turns, hand-offs and animations into one fractional page position. All of
 * them go through setPosition, which clamps, moves the pages and then emits the signals. A drag or
 * wheel turn ends in settle, which picks a whole page and animates to it. Mouse input is seen
 * through an event filter on the pages and their descendants, so the pages need no code for it.
 */
#include "features/discover/discover_page.h"

#include "app/localization/translator.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/mine_view.h"
#include "platform/registry.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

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
        // The callback is taken out before it runs, so it can start another animation with a
        // callback of its own.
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
    // Events go to the innermost widget, so each descendant needs the filter. Widgets added later
    // are caught by ChildAdded in eventFilter.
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
    // At position 0.25 and width 400, page 0 sits at -100 and page 1 at 300.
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
    // Pages move before the signals go out, so listeners see the new layout. The page changes at
    // the halfway point: 0.5 already rounds to 1.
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
    // setPosition returns early when the position is unchanged, but m_current can still hold an
    // older page after setPages has clamped the position.
    m_current = std::clamp(page, 0, std::max(0, pageCount() - 1));
}

void DiscoverPager::animateTo(int page, int durationMs, std::function<void()> done)
{
    m_anim->stop();
    // Stopping an animation midway emits no finished signal, so the interrupted callback is run
    // here, before the new one is stored.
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
    // From 1.7, a fling of 500 goes to page 1 and one of -500 to page 2; at 300 or slower the
    // nearest page, 2, wins.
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
    // Without pixel deltas, a usual wheel notch of 120 counts as 60 pixels.
    const double dx = pixels.x() != 0 ? pixels.x() : event->angleDelta().x() / 2.0;
    if (dx == 0) {
        event->ignore();
        return;
    }
    handOffBy(dx);
    // Each turn restarts the timer, so the pager settles 160 ms after the last one.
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
    case QEvent::MouseButtonPress:
        // The press still reaches the child, since it may turn out to be a tap.
        if (m_drag.press(static_cast<QMouseEvent *>(event)))
            m_pressPosition = m_position;
        return false;
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        const std::optional<QPointF> delta = m_drag.move(e, [this] { m_anim->stop(); });
        if (!delta)
            return false;
        m_drag.track(e->globalPosition().x());
        // Measured from the position at the press, so rounding does not add up over the moves.
        if (width() > 0)
            setPosition(m_pressPosition - delta->x() / width());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_drag.release())
            return false;
        settle(m_drag.velocity());
        // The drag was no tap on whatever lies under it.
        return true;
    default:
        return false;
    }
}
