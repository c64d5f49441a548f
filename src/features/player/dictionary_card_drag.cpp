// The bottom sheet's own drag to dismiss: a press at the top of the content arms it, a sideways
// move disarms it, and a release past the dismiss distance slides the sheet away and closes it.
#include "features/player/dictionary_card.h"

#include "features/player/dictionary_controller.h"
#include "widgets/overlay_route.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// Starts a gesture and settles whether it may drag the sheet. The same press can come both through
// the event filter and from mousePressEvent(), so one that is already tracked is ignored.
bool DictionaryCard::pointerDown(QPointF global)
{
    if (m_animating || m_floating || m_tracking)
        return false;
    m_tracking = true;
    m_dragStart = global;
    // A page scrolled inside the MDict entry scrolls back before the sheet drags.
    const bool mdictShown =
        m_controller && m_controller->entry.value() && m_controller->entry.value()->mdictEntry;
    const bool webScrolled = mdictShown && !m_webAtTop;
    m_armed = !webScrolled && m_scroll->verticalScrollBar()->value() <= 0.5;
    return m_armed;
}

void DictionaryCard::pointerMove(QPointF global)
{
    if (!m_tracking || !m_armed || m_animating)
        return;
    const double dx = std::abs(global.x() - m_dragStart.x());
    const double dy = std::abs(global.y() - m_dragStart.y());
    // Sideways means over 12 px and clearly more across than down: 20 across with 10 down disarms,
    // 20 with 18 does not, since 1.2 × 18 is 21.6. Once disarmed, the gesture stays so until the
    // next press.
    if (dx > kSidewaysSlop && dx > 1.2 * dy) {
        m_armed = false;
        if (m_offset != 0)
            animateOffset(0, {});
        return;
    }
    const QWidget *win = window();
    // Pulling above the starting point gives 0, so the sheet never rises past its resting place.
    const double next = std::clamp(global.y() - m_dragStart.y(), 0.0, double(win ? win->height() : 10000));
    if (next != m_offset)
        setOffset(next);
}

void DictionaryCard::pointerUp()
{
    if (!m_tracking)
        return;
    m_tracking = false;
    if (m_armed && m_offset >= kDismissDistance) {
        m_armed = false;
        const QWidget *win = window();
        animateOffset(win ? win->height() : m_offset + height(), {});
        // Closes after the time the slide takes. With the card as the timer's context, nothing
        // fires if the card is destroyed first.
        QTimer::singleShot(kSlideMs, this, [this] { closeWith(std::nullopt); });
        return;
    }
    m_armed = false;
    if (m_offset != 0)
        animateOffset(0, {});
}

// The card does not move itself; it stores the offset, readable through dragOffset(), and asks its
// route to lay out again.
void DictionaryCard::setOffset(double offset)
{
    m_offset = offset;
    if (OverlayRoute *route = OverlayRoute::of(this))
        route->relayout();
}

// Starts from the current offset, so a slide that replaces another does not jump. An animation
// stopped midway emits no finished signal, so its done callback is dropped. While m_animating is
// set, presses and moves are ignored.
void DictionaryCard::animateOffset(double to, std::function<void()> done)
{
    if (m_anim)
        m_anim->stop(), m_anim->deleteLater();
    m_anim = new QVariantAnimation(this);
    m_anim->setStartValue(m_offset);
    m_anim->setEndValue(to);
    m_anim->setDuration(kSlideMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    m_animating = true;
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setOffset(v.toDouble()); });
    connect(m_anim, &QVariantAnimation::finished, this, [this, done] {
        m_animating = false;
        if (done)
            done();
    });
    m_anim->start();
}

void DictionaryCard::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates, because the card itself moves under the pointer and local ones would
    // shift with it.
    pointerDown(event->globalPosition());
    event->accept();
}

void DictionaryCard::mouseMoveEvent(QMouseEvent *event)
{
    pointerMove(event->globalPosition());
}

void DictionaryCard::mouseReleaseEvent(QMouseEvent *event)
{
    pointerUp();
    event->accept();
}

bool DictionaryCard::eventFilter(QObject *watched, QEvent *event)
{
    // Presses on the content also drag the sheet while the content is at its top.
    if (watched == m_scroll->viewport() && !m_floating) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            pointerDown(static_cast<QMouseEvent *>(event)->globalPosition());
            break;
        case QEvent::MouseMove:
            pointerMove(static_cast<QMouseEvent *>(event)->globalPosition());
            break;
        case QEvent::MouseButtonRelease:
            pointerUp();
            break;
        default:
            break;
        }
    }
    // The gesture is only observed here; the event still goes on to the content for selecting or
    // clicking.
    return QWidget::eventFilter(watched, event);
}
