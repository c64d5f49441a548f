/*
 * Watches a scroll area and its viewport for wheel and drag movement past the top and turns it
 * into a pull distance, which moves a spinner into view. eventFilter feeds the distance to setPull
 * and calls refresh once kTriggerDistance is reached, on the wheel at once and on a drag at
 * release; F5 calls refresh directly. m_refreshing blocks further runs until the caller's future
 * finishes. Once the area or viewport is destroyed, a null m_viewport turns event handling and
 * indicator placement into no-ops.
 */
#include "widgets/pull_to_refresh.h"

#include "widgets/state_views.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

PullToRefresh::PullToRefresh(QAbstractScrollArea *area, std::function<qk::Future<void>()> onRefresh)
    : QObject(area)
    , m_area(area)
    , m_viewport(area->viewport())
    , m_onRefresh(std::move(onRefresh))
    , m_indicator(new AppSpinner(28, kIndicatorStroke, area))
{
    m_indicator->setObjectName(QStringLiteral("pull-to-refresh-indicator"));
    m_indicator->hide();
    m_viewport->installEventFilter(this);
    area->installEventFilter(this);
    // The area is destroyed (and its viewport with it) when it is no scroll area any more: from
    // its destroyed signal on nothing here touches either, not even through a cast to its type.
    connect(area, &QObject::destroyed, this, &PullToRefresh::detach);
    connect(m_viewport, &QObject::destroyed, this, &PullToRefresh::detach);
    auto *f5 =
        new QShortcut(QKeySequence(Qt::Key_F5), area, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, &PullToRefresh::refresh);
}

bool PullToRefresh::atTop() const
{
    QScrollBar *bar = m_area->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

void PullToRefresh::placeIndicator()
{
    if (!m_viewport)
        return;
    const int size = m_indicator->sizeHint().width();
    const double shown = m_refreshing ? 1.0 : std::min(1.0, m_pull / kTriggerDistance);
    // Slides from just above the top edge to 16 below it: for a size of 28, y runs from -28 at no
    // pull to 16 at a full one.
    const int y = int(-size + shown * (size + 16));
    m_indicator->setGeometry((m_area->width() - size) / 2, y, size, size);
    m_indicator->setVisible(m_refreshing || m_pull > 0);
    m_indicator->raise();
}

void PullToRefresh::setPull(double distance)
{
    m_pull = std::max(0.0, distance);
    placeIndicator();
}

void PullToRefresh::refresh()
{
    if (m_refreshing || !m_onRefresh)
        return;
    m_refreshing = true;
    m_pull = 0;
    placeIndicator();
    // The future may finish after this object is gone, so the callback checks a guarded pointer.
    QPointer<PullToRefresh> self(this);
    qk::Future<void> done;
    try {
        done = m_onRefresh();
    } catch (...) {
        // A throwing callback counts as finished, so the indicator hides again and the next
        // refresh is not blocked.
        done = qk::Future<void>::ready();
    }
    done.onFinished([self] {
        if (!self)
            return;
        self->m_refreshing = false;
        self->placeIndicator();
    });
}

void PullToRefresh::detach()
{
    if (QObject *area = parent())
        area->removeEventFilter(this);
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    m_viewport = nullptr;
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_viewport)
        return false;
    if (watched == parent() && event->type() == QEvent::Resize)
        placeIndicator();
    if (watched != m_viewport.data())
        return false;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Pixel deltas are used as they are; otherwise a usual wheel notch of 120 becomes 40, so
        // two notches in a row pass the trigger distance of 72.
        const int dy = wheel->pixelDelta().y() != 0 ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 3;
        if (m_refreshing || !atTop() || dy <= 0) {
            // Turning back down shrinks the pull, while the event still goes on to scroll the
            // list.
            if (m_pull > 0 && dy < 0)
                setPull(m_pull + dy);
            return false;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A pause in the wheel starts a new pull.
        if (now - m_lastWheelMs > 600)
            m_pull = 0;
        m_lastWheelMs = now;
        setPull(m_pull + dy);
        if (m_pull >= kTriggerDistance)
            refresh();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton && atTop() && !m_refreshing) {
            m_dragging = true;
            m_dragStartY = press->position().y();
        }
        return false;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            const double dy = static_cast<QMouseEvent *>(event)->position().y() - m_dragStartY;
            // A pull only counts once it is clearly a pull, so taps stay taps.
            if (dy > 8 || m_pull > 0) {
                // The first 8 pixels do not count and the rest count 0.6 each, so reaching 72
                // takes a drag of 128 pixels.
                setPull((dy - 8) * 0.6);
                return true;
            }
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            // Read before refresh or setPull resets the distance. A release that ends a pull is
            // consumed, so the list does not take it for a click.
            const bool pulled = m_pull > 0;
            if (m_pull >= kTriggerDistance)
                refresh();
            else
                setPull(0);
            return pulled;
        }
        return false;
    default:
        return false;
    }
}
