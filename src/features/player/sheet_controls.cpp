/*
 * Turns mouse and arrow-key input on a ruler into calls to dragTo, dragEnded, tapped and stepped,
 * and implements a chevron button that runs a callback. A left press stores its x, moves decide
 * whether the gesture is a drag, and the release ends it as a drag or a tap. Arrow keys bypass
 * that state and go straight to stepped.
 */
#include "features/player/sheet_controls.h"

#include "app/theme/podcast_tokens.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

int arrowStep(int key)
{
    if (key == Qt::Key_Right || key == Qt::Key_Up)
        return 1;
    if (key == Qt::Key_Left || key == Qt::Key_Down)
        return -1;
    return 0;
}

} // namespace

SheetRuler::SheetRuler(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void SheetRuler::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return e->ignore();
    m_pressX = e->position().x();
    m_dragging = false;
}

void SheetRuler::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_pressX)
        return;
    // Travel under 3 px still counts as a tap: after a press at 100, a move to 102 does nothing
    // and 103 starts a drag. Once dragging, the test is skipped, so moving back near the start
    // keeps reporting positions.
    if (!m_dragging && std::abs(e->position().x() - *m_pressX) < 3)
        return;
    m_dragging = true;
    dragTo(e->position().x());
}

void SheetRuler::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_pressX)
        return;
    // A set m_pressX marks a gesture in progress; clearing it makes moves without a new press
    // return early.
    m_pressX.reset();
    if (m_dragging) {
        m_dragging = false;
        dragEnded(e->position().x());
    } else {
        tapped(e->position().x());
    }
    update();
}

void SheetRuler::keyPressEvent(QKeyEvent *e)
{
    const int step = arrowStep(e->key());
    if (step == 0)
        return QWidget::keyPressEvent(e);
    stepped(step);
    e->accept();
}

bool SheetRuler::event(QEvent *e)
{
    // Accepting the override makes Qt deliver the arrow as a normal key press, so a shortcut on
    // the same key does not take it before stepped runs.
    if (e->type() == QEvent::ShortcutOverride && arrowStep(static_cast<QKeyEvent *>(e)->key()) != 0) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

void SheetRuler::focusInEvent(QFocusEvent *)
{
    update();
}

void SheetRuler::focusOutEvent(QFocusEvent *)
{
    update();
}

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
    Glyphs::paint(p, m_right ? PlayerGlyph::chevronRight : PlayerGlyph::chevronLeft, QRectF(10, 10, 24, 24),
                  c);
}

void SheetChevronButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_tap)
        m_tap();
}

void SheetChevronButton::keyPressEvent(QKeyEvent *e)
{
    // Without a callback even Enter and Space go to the base class, which ignores them so the
    // parent can handle them.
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
