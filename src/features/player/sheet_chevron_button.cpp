/*
 * Paints a chevron and runs the callback given at construction on a left click or a key press. No
 * hover state is stored: painting asks Qt for hover, focus and enabled state, and the enter and
 * leave handlers only request the repaint that shows a change.
 */
#include "features/player/sheet_chevron_button.h"

#include "app/theme/podcast_tokens.h"
#include "features/player/player_glyphs.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

SheetChevronButton::SheetChevronButton(bool right, std::function<void()> tap, QWidget *parent)
    : QWidget(parent)
    , m_right(right)
    , m_tap(std::move(tap))
{
    setFixedSize(44, 44);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    followTheme(this);
}

void SheetChevronButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    if (isEnabled() && (underMouse() || hasFocus())) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(theme.tokens.accent, 0.1));
        p.drawEllipse(QRectF(rect()).center(), 20, 20);
    }
    const QColor c = isEnabled() ? theme.tokens.accent : withOpacity(theme.scheme.onSurface, 0.38);
    // The 10 px inset centres the glyph in the fixed box: (44 - 24) / 2 = 10.
    paintPlayerGlyph(p, m_right ? PlayerGlyph::chevronRight : PlayerGlyph::chevronLeft,
                     QRectF(10, 10, 24, 24), c);
}

void SheetChevronButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Qt keeps sending the mouse to the widget that was pressed, so releasing outside the box
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_tap)
        m_tap();
}

void SheetChevronButton::keyPressEvent(QKeyEvent *e)
{
    if (m_tap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space))
        m_tap();
    else
        QWidget::keyPressEvent(e);
}

void SheetChevronButton::enterEvent(QEnterEvent *)
{
    update();
}

void SheetChevronButton::leaveEvent(QEvent *)
{
    update();
}
