/*
 * Paints an icon button by hand and runs one callback for a left click or for Return, Enter or
 * Space. Both input paths end in click(). The setters and hover events change the state and ask
 * for a repaint; paintEvent() derives the whole look from that state, the focus and the current
 * theme.
 */
#include "features/subtitle/note_icon_action.h"

#include "widgets/plain_tool_tip.h"
#include "widgets/view_theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

NoteIconAction::NoteIconAction(const QString &key, AppIcons::Glyph glyph, const QString &tooltip,
                               std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_onTap(std::move(onTap))
{
    setObjectName(key);
    setPlainToolTip(this, tooltip);
    setAccessibleName(tooltip);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a mouse click does not give it the focus, so clicking leaves no
    // focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    followTheme(this);
}

void NoteIconAction::setGlyph(AppIcons::Glyph glyph)
{
    if (glyph == m_glyph)
        return;
    m_glyph = glyph;
    update();
}

void NoteIconAction::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void NoteIconAction::click()
{
    if (m_onTap)
        m_onTap();
}

void NoteIconAction::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The whole 44 px square takes clicks; the wash is a 36 px circle inside it.
    const QRectF circle = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (m_hovered || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.tokens.textPrimary, t.dark ? 0.12 : 0.07));
        p.drawEllipse(circle);
    }
    if (hasFocus()) {
        p.setPen(QPen(t.tokens.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        // Half of the 1.5 px pen lies outside its path, so the path moves in by 0.75 and the ring
        // ends at the wash's edge.
        p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    const QColor color = m_active ? t.tokens.accent : t.tokens.textSecondary;
    const double g = kGlyphSize;
    Glyphs::paint(p, m_glyph, QRectF((width() - g) / 2, (height() - g) / 2, g, g), color);
}

// A press that is dragged off the button and released outside does nothing.
void NoteIconAction::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        click();
}

void NoteIconAction::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
        click();
    else
        QWidget::keyPressEvent(e);
}

void NoteIconAction::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void NoteIconAction::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}
