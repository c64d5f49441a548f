/*
 * Tracks hover, press and keyboard focus for a widget by watching its events, and paints the
 * matching tint and ring. Events reach eventFilter, which changes the flags through set, and a
 * changed flag schedules a repaint. The widget's own paintEvent then asks the same object to draw
 * from those flags. AppRowButton shows the full cycle, and the free functions give the same look
 * to views without a tracker.
 */
#include "widgets/interaction_states.h"

#include "widgets/view_theme.h"

#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

namespace {

// OtherFocusReason counts because it is what a plain setFocus() sends, so focus moved by code
// shows the ring as well. A click or a return to the window does not.
bool isKeyboardReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason;
}

} // namespace

QColor interactionTint(bool hovered, bool pressed)
{
    const ViewTheme t = ViewTheme::current();
    // Pressed is tested first because a pressed view is usually hovered too.
    if (pressed)
        return withOpacity(t.scheme.onSurface, 0.10);
    if (hovered)
        return withOpacity(t.scheme.onSurface, 0.05);
    return Qt::transparent;
}

void paintFocusRing(QPainter &p, const QRectF &shape, double radius)
{
    const ViewTheme t = ViewTheme::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(t.tokens.accent, 2));
    // With an outset of 3 the line's middle is 2 outside the shape and the ring covers 1 to 3. The
    // corner radius grows by the same 2, so 10 becomes 12 and the gap stays even round the
    // corners.
    const double out = kFocusRingOutset - 1; // the pen's middle, so its outer edge is at the outset
    p.drawRoundedRect(shape.adjusted(-out, -out, out, out), radius + out, radius + out);
    p.restore();
}

// The widget is also the parent, so the tracker is deleted with it and m_widget stays valid. It
// must not be null.
InteractionStates::InteractionStates(QWidget *widget)
    : QObject(widget)
    , m_widget(widget)
{
    widget->setAttribute(Qt::WA_Hover);
    widget->installEventFilter(this);
}

void InteractionStates::set(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    m_widget->update();
}

bool InteractionStates::eventFilter(QObject *watched, QEvent *event)
{
    // The filter returns false throughout, so the widget still handles each event itself.
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::Enter:
        set(m_hovered, true);
        break;
    // Leaving also ends the pressed look, so a press dragged off the widget does not stay tinted.
    case QEvent::HoverLeave:
    case QEvent::Leave:
        set(m_hovered, false);
        set(m_pressed, false);
        break;
    // The second press of a double click arrives as its own event type and has to count as a
    // press. The ring goes too, because a widget that already has the focus gets no new FocusIn
    // when clicked.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        set(m_pressed, true);
        set(m_focusVisible, false);
        break;
    case QEvent::MouseButtonRelease:
        set(m_pressed, false);
        break;
    case QEvent::FocusIn:
        set(m_focusVisible, isKeyboardReason(static_cast<QFocusEvent *>(event)->reason()));
        break;
    case QEvent::FocusOut:
        set(m_focusVisible, false);
        break;
    // A widget can be hidden under the pointer or during a press, and must not show the old tint
    // when it returns.
    case QEvent::Hide:
        set(m_hovered, false);
        set(m_pressed, false);
        break;
    default:
        break;
    }
    return false;
}

bool InteractionStates::hovered() const
{
    // The flag is still needed beside the position, which would also match while another window
    // covers the widget.
    return m_hovered && m_widget->rect().contains(m_widget->mapFromGlobal(QCursor::pos()));
}

void InteractionStates::paintTint(QPainter &p, const QRectF &shape, double radius) const
{
    const QColor tint = interactionTint(hovered(), m_pressed);
    if (tint.alpha() == 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(shape, radius, radius);
    p.restore();
}

void InteractionStates::paintFocusRing(QPainter &p, const QRectF &shape, double radius) const
{
    // The leading :: picks the free function; without it the name would find this method.
    if (m_focusVisible)
        ::paintFocusRing(p, shape, radius);
}

// ---- AppRowButton ----

AppRowButton::AppRowButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , m_states(new InteractionStates(this))
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    followTheme(this);
}

void AppRowButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    // The inset on each side leaves room for the focus ring, which would otherwise be cut off at
    // the widget's edge.
    const QRectF shape =
        QRectF(rect()).adjusted(kFocusRingOutset, kFocusRingOutset, -kFocusRingOutset, -kFocusRingOutset);
    constexpr double radius = 10;
    // A row held down by the keyboard's space bar shows pressed too.
    const QColor tint = interactionTint(m_states->hovered(), m_states->pressed() || isDown());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(shape, radius, radius);
    p.setPen(isEnabled() ? t.tokens.textPrimary : t.tokens.textTertiary);
    p.setFont(font());
    // The elision width matches the two text margins of 16: a button 300 wide has a shape of 294
    // and 262 for its text.
    p.drawText(shape.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, int(shape.width()) - 32));
    m_states->paintFocusRing(p, shape, radius);
}
