/*
 * Keeps a mini player floating near the bottom of the root widget, shown only while one particular
 * route is current. Route changes, resizes of the root and layout requests from the mini player
 * all lead to relayout, which works out the bar afresh and either hides the overlay or places and
 * raises it.
 */
#include "features/player/global_mini_player_overlay.h"

#include "app/routes/root_route_observer.h"
#include "features/player/mini_player.h"
#include "widgets/layout/adaptive_layout.h"

#include <QEvent>

GlobalMiniPlayerOverlay::GlobalMiniPlayerOverlay(QWidget *root)
    : QWidget(root)
{
    setObjectName(QStringLiteral("global-mini-player-overlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    m_mini = new MiniPlayer(this);
    // A child gets no event when its parent is resized, so the root's events are watched through a
    // filter.
    root->installEventFilter(this);
    RootRouteObserver::currentRouteName().listen(this, [this] { relayout(); });
    relayout();
}

bool GlobalMiniPlayerOverlay::isActive() const
{
    return RootRouteObserver::currentRouteName().value() == kRoute;
}

QRect GlobalMiniPlayerOverlay::barRectFor(const QSize &root) const
{
    const int height = m_mini->sizeHint().height();
    const int rail = int(std::lround(AdaptiveLayoutContext::sideRailWidth(parentWidget())));
    const int left = kSide, right = root.width() - rail - kSide;
    // The width is capped at kMaxWidth and never goes below zero in a narrow root. The bar is then
    // centred in the span: 900 available and 600 used leave 150 on each side.
    const int width = std::max(0, std::min(kMaxWidth, right - left));
    const int x = left + (right - left - width) / 2;
    return QRect(x, root.height() - kBottom - height, width, height);
}

void GlobalMiniPlayerOverlay::relayout()
{
    QWidget *root = parentWidget();
    if (!root)
        return;
    const QRect bar = barRectFor(root->size());
    if (!isActive() || bar.height() <= 0) {
        hide();
        return;
    }
    setGeometry(bar);
    // The bar is in the root's coordinates, while the mini player fills the overlay's own
    // rectangle, starting at (0, 0).
    m_mini->setGeometry(rect());
    show();
    raise();
}

bool GlobalMiniPlayerOverlay::event(QEvent *e)
{
    // The mini player's size hint changes as episodes come and go.
    if (e->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(e);
}

bool GlobalMiniPlayerOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        relayout();
    // The event is only observed; returning false lets the root handle its resize as usual.
    return false;
}
