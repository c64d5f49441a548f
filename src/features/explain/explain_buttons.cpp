/*
 * Paints round buttons by hand and turns a left-button release or a confirming key into one stored
 * callback. Both inputs meet in click(), which the shared active flag gates, so an inactive button
 * keeps its place, focus and tooltip but does nothing. The subclasses add the painting: each paint
 * reads the current theme afresh and picks its colours from that flag, hover and focus. A state
 * change goes through setActiveState, which also asks for the repaint.
 */
#include "features/explain/explain_buttons.h"

#include "app/localization/translator.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SheetTapButton::SheetTapButton(const QString &key, const QString &tooltip, std::function<void()> onTap,
                               QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setObjectName(key);
    setPlainToolTip(this, tooltip);
    setAccessibleName(tooltip);
    setFixedSize(40, 40);
    // Tab reaches the button but a mouse click does not give it focus, so clicking does not bring
    // up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint on enter and leave; the paint code reads underMouse() and would otherwise
    // show a stale hover.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void SheetTapButton::click()
{
    // Calling an empty std::function throws, so a button without a callback must stop here.
    if (m_active && m_onTap)
        m_onTap();
}

void SheetTapButton::setActiveState(bool active)
{
    m_active = active;
    setProperty("active", active);
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void SheetTapButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Qt sends the release to the widget that got the press, even when the pointer has left it;
    // the rect test lets the user drag off to cancel.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        click();
}

void SheetTapButton::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
        click();
    else
        QWidget::keyPressEvent(e);
}

ExplainIconButton::ExplainIconButton(const QString &key, AppIcons::Glyph glyph, const QString &tooltip,
                                     std::function<void()> onTap, QWidget *parent)
    : SheetTapButton(key, tooltip, std::move(onTap), parent)
    , m_glyph(glyph)
{}

void ExplainIconButton::setState(AppIcons::Glyph glyph, bool accent, bool enabled)
{
    m_glyph = glyph;
    m_accent = accent;
    setProperty("filled", glyph == AppIcons::Glyph::bookmarkFilled);
    // Its repaint request covers the new glyph and accent as well.
    setActiveState(enabled);
}

void ExplainIconButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_active && (underMouse() || hasFocus())) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.tokens.textPrimary, t.dark ? 0.12 : 0.07));
        p.drawEllipse(circle);
    }
    if (hasFocus()) {
        p.setPen(QPen(t.tokens.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the 1.5 pen, so the ring's outer edge lies on the circle's edge.
        p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    // Inactive is tested first, so an accented glyph dims too while the button cannot act.
    const QColor color = !m_active  ? withOpacity(t.scheme.onSurface, 0.38)
                         : m_accent ? t.tokens.accent
                                    : t.onSurfaceVariant();
    // In the 40 px button this leaves (40 - 20) / 2 = 10 px on each side of the glyph.
    const double g = 20;
    Glyphs::paint(p, m_glyph, QRectF((width() - g) / 2, (height() - g) / 2, g, g), color);
}

ExplainSendButton::ExplainSendButton(std::function<void()> onTap, QWidget *parent)
    : SheetTapButton(QStringLiteral("explain-send"), trKey(QStringLiteral("explain.send")), std::move(onTap),
                     parent)
{
    // The base starts active; the sheet turns this on once there is something to send.
    setActive(false);
}

void ExplainSendButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 4 px margin leaves room for the focus ring, which is drawn 2 px outside the circle.
    const QRectF circle = QRectF(rect()).adjusted(4, 4, -4, -4);
    QColor fill = m_active ? t.tokens.accent : withOpacity(t.scheme.onSurface, 0.12);
    if (m_active && underMouse())
        fill = t.tokens.accentStrong;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    if (hasFocus()) {
        p.setPen(QPen(t.tokens.textPrimary, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }
    const QColor fg = m_active ? t.scheme.onPrimary : withOpacity(t.scheme.onSurface, 0.38);
    p.setPen(QPen(fg, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The centre is (20, 20): the shaft runs from y 27 up to 13, and the head's wings start at
    // (14.5, 18.5) and (25.5, 18.5).
    const QPointF c = circle.center();
    p.drawLine(QPointF(c.x(), c.y() + 7), QPointF(c.x(), c.y() - 7));
    QPainterPath head;
    head.moveTo(c.x() - 5.5, c.y() - 1.5);
    head.lineTo(c.x(), c.y() - 7);
    head.lineTo(c.x() + 5.5, c.y() - 1.5);
    // Without this the open head would be filled as a triangle with the circle's brush.
    p.setBrush(Qt::NoBrush);
    p.drawPath(head);
}
