/*
 * Covers a host widget with a barrier and keeps one content widget placed on it until a value is
 * popped. present takes the content, lays it out, shows the route and starts the fade; from then
 * on the host's resize and layout events, seen through an event filter, lead back to relayout.
 * Barrier clicks and Escape reach pop through dismiss, and pop hides the route, emits closed,
 * fulfils the promise and schedules deletion, so a route serves a single showing.
 */
#include "widgets/overlay_route.h"

#include "widgets/opacity_fade.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

OverlayRoute::OverlayRoute(QWidget *host, const QString &barrierLabel, QColor barrierColor,
                           bool barrierDismissible, int transitionMs)
    : QWidget(host)
    , m_host(host)
    , m_barrier(barrierColor)
    , m_dismissible(barrierDismissible)
    , m_transitionMs(transitionMs)
{
    setObjectName(barrierLabel);
    setAccessibleName(barrierLabel);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
}

OverlayRoute::~OverlayRoute()
{
    // A route destroyed with its window still answers its waiters.
    m_promise.setValue(QVariant());
}

void OverlayRoute::present(QWidget *content, Placement placement)
{
    m_content = content;
    m_placement = std::move(placement);
    if (m_content) {
        m_content->setParent(this);
        m_content->show();
    }
    // Placed before show so the first frame already has the right geometry.
    relayout();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    if (m_transitionMs > 0) {
        // Fades in; the opacity effect is removed at the end so the content paints directly.
        auto *effect = new QGraphicsOpacityEffect(this);
        // Set to 0 before the effect is attached, so the content does not flash at full opacity
        // ahead of the first step.
        setFadeOpacity(effect, 0.0);
        setGraphicsEffect(effect);
        m_fade = new QVariantAnimation(this);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->setDuration(m_transitionMs);
        m_fade->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_fade, &QVariantAnimation::valueChanged, this,
                [effect](const QVariant &v) { setFadeOpacity(effect, v.toDouble()); });
        // setGraphicsEffect deletes the effect that the step handler captured, so this has to wait
        // until no more steps follow.
        connect(m_fade, &QVariantAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
        m_fade->start();
    }
}

void OverlayRoute::relayout()
{
    if (!m_host)
        return;
    setGeometry(m_host->rect());
    // The rule works in fractional pixels and toAlignedRect rounds outward: edges at 10.4 and 20.2
    // become 10 and 21.
    if (m_content && m_placement)
        m_content->setGeometry(m_placement(QSizeF(size()), m_content).toAlignedRect());
}

void OverlayRoute::pop(const QVariant &result)
{
    // A popped route lives on until the event loop deletes it, so a second pop can still arrive
    // and must not replace the result.
    if (m_promise.isFinished())
        return;
    hide();
    Q_EMIT closed();
    m_promise.setValue(result);
    // Deferred, since pop may be running inside an event handler of this route or a signal of its
    // content.
    deleteLater();
}

OverlayRoute *OverlayRoute::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *route = qobject_cast<OverlayRoute *>(const_cast<QWidget *>(w)))
            return route;
    return nullptr;
}

QList<OverlayRoute *> OverlayRoute::routesOn(const QWidget *host)
{
    QList<OverlayRoute *> out;
    if (!host)
        return out;
    // Popped routes awaiting deletion are still children of the host, so they are skipped. Routes
    // over a widget nested in the host are not counted.
    for (auto *route : host->findChildren<OverlayRoute *>(QString(), Qt::FindDirectChildrenOnly))
        if (!route->m_promise.isFinished())
            out.append(route);
    return out;
}

void OverlayRoute::setContentShadow(double cornerRadius)
{
    m_shadowRadius = cornerRadius;
    update();
}

void OverlayRoute::paintEvent(QPaintEvent *)
{
    // A negative radius, the initial value, means no shadow.
    const bool shadow = m_shadowRadius >= 0 && m_content && m_content->isVisible();
    if (m_barrier.alpha() == 0 && !shadow)
        return;
    QPainter p(this);
    if (m_barrier.alpha() > 0)
        p.fillRect(rect(), m_barrier);
    if (shadow) {
        const ViewTheme t = ViewTheme::current();
        const QColor color = t.scheme.shadow.isValid() ? t.scheme.shadow : QColor(0, 0, 0);
        p.setRenderHint(QPainter::Antialiasing);
        paintSoftShadow(p, QRectF(m_content->geometry()), m_shadowRadius,
                        withOpacity(color, t.dark ? 0.5 : 0.18), QPointF(0, 6), 28);
    }
}

void OverlayRoute::mousePressEvent(QMouseEvent *event)
{
    // Presses outside the content land here; presses inside that no child took bubble up too.
    m_pressedOnBarrier = !(m_content && m_content->geometry().contains(event->position().toPoint()));
    event->accept();
}

void OverlayRoute::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // The press decides: a drag begun in the content and let go over the barrier does not dismiss.
    if (m_pressedOnBarrier && m_dismissible && rect().contains(event->position().toPoint()))
        dismiss();
    m_pressedOnBarrier = false;
}

void OverlayRoute::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed even when it may not dismiss, so it does not travel on to the host.
        if (m_dismissible)
            dismiss();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayRoute::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        relayout();
    return QWidget::eventFilter(watched, event);
}
