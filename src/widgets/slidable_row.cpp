/*
 * A horizontal slide drives the whole row: m_offset says how many pixels of the pane show now,
 * m_target where the row is heading, so it counts as open from the moment open() starts. Drags
 * write the offset directly, while open() and close() go through one animation; both end in
 * setOffset(), which moves the content aside. The row paints its actions itself, beneath the
 * content, so they show only where the content has moved away. A release becomes a drag end, a
 * finished hold, an action, a close or a tap, tested in that order.
 */
#include "widgets/slidable_row.h"

#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

SlidableRow::SlidableRow(QWidget *content, QList<SlidableAction> actions, double paneFraction,
                         QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_actions(std::move(actions))
    , m_fraction(std::clamp(paneFraction, 0.05, 1.0))
    , m_anim(new QVariantAnimation(this))
    , m_holdTimer(new QTimer(this))
{
    setFocusPolicy(Qt::StrongFocus);
    m_content->setParent(this);
    m_content->installEventFilter(this);
    m_anim->setDuration(220);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setOffset(v.toDouble()); });
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(kLongPressMs);
    connect(m_holdTimer, &QTimer::timeout, this, [this] {
        if (!m_pressed || m_dragging)
            return;
        // Tells the release that follows that the gesture is spent, so a long press does not also
        // count as a tap.
        m_held = true;
        if (m_onLongPress)
            m_onLongPress(mapToGlobal(m_pressPos));
    });
}

QSize SlidableRow::sizeHint() const
{
    return m_content->sizeHint();
}

QSize SlidableRow::minimumSizeHint() const
{
    const QSize content = m_content->minimumSizeHint();
    // A content without a layout has no minimum of its own: its preferred height stands for it.
    return {std::max(0, content.width()), std::max(content.height(), m_content->sizeHint().height())};
}

bool SlidableRow::hasHeightForWidth() const
{
    return m_content->hasHeightForWidth();
}

int SlidableRow::heightForWidth(int width) const
{
    return m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : QWidget::heightForWidth(width);
}

bool SlidableRow::eventFilter(QObject *watched, QEvent *event)
{
    // The content is placed by hand: its new size hint is passed on to the list holding the row.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void SlidableRow::resizeEvent(QResizeEvent *)
{
    // An open row stays open at the new pane width. With a fraction of 0.5, shrinking from 400 to
    // 300 pulls an offset of 200 back to 150. The setOffset() call is needed even at offset 0,
    // since it also gives the content its new size.
    if (m_target > 0)
        m_target = paneWidth();
    setOffset(std::min(m_offset, paneWidth()));
}

void SlidableRow::setOffset(double offset)
{
    m_offset = std::clamp(offset, 0.0, paneWidth());
    // The content keeps the full row width and is shifted, not squeezed, so its layout does not
    // change during a slide.
    m_content->setGeometry(int(std::lround(-m_offset)), 0, width(), height());
    update();
}

void SlidableRow::animateTo(double target)
{
    // Set before the animation runs, so isOpen() and the key handling answer for the new state at
    // once. Starting from the current offset lets a half-finished slide turn round without a jump.
    m_target = target;
    m_anim->stop();
    m_anim->setStartValue(m_offset);
    m_anim->setEndValue(target);
    m_anim->start();
}

void SlidableRow::open()
{
    m_focusedAction = 0;
    animateTo(paneWidth());
}

void SlidableRow::close(bool animate)
{
    if (animate) {
        animateTo(0);
    } else {
        // Stopped first, or the next animation step would overwrite the zero offset.
        m_anim->stop();
        m_target = 0;
        setOffset(0);
    }
}

void SlidableRow::closeAllIn(QWidget *ancestor)
{
    if (!ancestor)
        return;
    // The offset test also catches a row being dragged open, whose target is still 0.
    for (SlidableRow *row : ancestor->findChildren<SlidableRow *>())
        if (row->isOpen() || row->offset() > 0)
            row->close();
}

// In a row 400 wide with three actions and an offset of 120, each action is 40 wide and action 1
// starts at 280 + 40 = 320. The divisor is at least 1, so an empty list does not divide by zero.
QRectF SlidableRow::actionRect(int index) const
{
    // Drawer motion: the actions share the revealed width equally and stay in order.
    const double w = m_offset / std::max<qsizetype>(1, m_actions.size());
    const double left = width() - m_offset;
    return QRectF(left + index * w, 0, w, height());
}

int SlidableRow::actionAt(const QPoint &pos) const
{
    if (m_offset <= 0)
        return -1;
    for (int i = 0; i < m_actions.size(); ++i)
        if (actionRect(i).contains(pos))
            return i;
    return -1;
}

void SlidableRow::runAction(int index)
{
    if (index < 0 || index >= m_actions.size())
        return;
    // Closing starts before the callback, so the row is already heading shut when the callback
    // runs.
    close();
    if (m_actions[index].onPressed)
        m_actions[index].onPressed();
}

void SlidableRow::paintEvent(QPaintEvent *)
{
    if (m_offset <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = TextStyles::font(TextStyles::Role::labelMedium, QFont::DemiBold);
    const QFontMetrics fm(font);
    p.setFont(font);
    for (int i = 0; i < m_actions.size(); ++i) {
        const SlidableAction &a = m_actions[i];
        const QRectF r = actionRect(i);
        p.fillRect(r, a.background);
        if (hasFocus() && i == m_focusedAction && m_target > 0)
            p.fillRect(r, withOpacity(a.foreground, 0.12));
        const double icon = 20;
        const double total = icon + 4 + fm.height();
        const QRectF iconBox(r.center().x() - icon / 2, r.center().y() - total / 2, icon, icon);
        p.save();
        // While the pane is narrow an action can be slimmer than its 20-wide icon; the clip keeps
        // it from spilling onto its neighbours.
        p.setClipRect(r);
        Glyphs::paint(p, a.icon, iconBox, a.foreground);
        p.setPen(a.foreground);
        p.drawText(QRectF(r.left(), iconBox.bottom() + 4, r.width(), fm.height()), Qt::AlignCenter,
                   fm.elidedText(a.label, Qt::ElideRight, int(r.width()) - 4));
        p.restore();
    }
}

void SlidableRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    m_pressed = true;
    m_dragging = false;
    m_held = false;
    m_pressPos = e->position().toPoint();
    m_pressOffset = m_offset;
    // Freezes a moving row under the pointer; m_pressOffset holds that position as the base for
    // the drag.
    m_anim->stop();
    if (actionAt(m_pressPos) < 0)
        m_holdTimer->start();
}

void SlidableRow::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_pressed)
        return;
    const QPoint delta = e->position().toPoint() - m_pressPos;
    // With a slop of 8, a move of 9 across and 5 down starts a drag. A move of 4 across and 6 down
    // only cancels the hold, and may still become a drag later.
    if (!m_dragging && std::abs(delta.x()) > kDragSlop && std::abs(delta.x()) > std::abs(delta.y())) {
        m_dragging = true;
        m_holdTimer->stop();
    }
    if (m_dragging) {
        // Right-to-left layouts open towards the other side.
        const double towardsStart = layoutDirection() == Qt::RightToLeft ? delta.x() : -delta.x();
        setOffset(m_pressOffset + towardsStart);
    } else if (delta.manhattanLength() > kDragSlop) {
        m_holdTimer->stop();
    }
}

void SlidableRow::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(e);
    m_pressed = false;
    m_holdTimer->stop();
    if (m_dragging) {
        m_dragging = false;
        // For a pane 200 wide, a release at 81 opens and one at 80 closes, whichever side the drag
        // began from.
        if (m_offset > paneWidth() * 0.4)
            open();
        else
            close();
        return;
    }
    if (m_held)
        return;
    const QPoint pos = e->position().toPoint();
    if (const int action = m_target > 0 ? actionAt(pos) : -1; action >= 0)
        return runAction(action);
    if (m_target > 0)
        return close();
    if (rect().contains(pos) && m_onTap)
        m_onTap();
}

void SlidableRow::contextMenuEvent(QContextMenuEvent *e)
{
    // A pending hold would otherwise call the long-press action a second time.
    m_holdTimer->stop();
    if (!m_onLongPress)
        return e->ignore();
    const QPoint global =
        e->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(rect().center()) : e->globalPos();
    m_onLongPress(global);
}

void SlidableRow::keyPressEvent(QKeyEvent *e)
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int towardsStart = rtl ? Qt::Key_Right : Qt::Key_Left;
    const int towardsEnd = rtl ? Qt::Key_Left : Qt::Key_Right;
    const bool open = m_target > 0;
    if (e->key() == towardsStart) {
        if (!open)
            this->open();
        else
            m_focusedAction = std::max(0, m_focusedAction - 1);
        update();
    } else if (e->key() == towardsEnd && open) {
        // With three actions, opening focuses action 0, two presses reach action 2 and a third
        // closes the row.
        if (m_focusedAction + 1 < m_actions.size())
            ++m_focusedAction;
        else
            close();
        update();
    } else if (e->key() == Qt::Key_Escape && open) {
        close();
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        if (open)
            runAction(m_focusedAction);
        else if (m_onTap)
            m_onTap();
    } else {
        QWidget::keyPressEvent(e);
    }
}

void SlidableRow::focusOutEvent(QFocusEvent *)
{
    // The focused action's tint is painted only while the row has focus, so losing it needs a
    // repaint.
    update();
}
