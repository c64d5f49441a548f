/*
 * Moves the keyboard focus by geometry when a plain arrow key is pressed. The event filter lets
 * the key pass unless the widget it was sent to holds the focus, does not use arrows itself and
 * lies in a navigator. It then scores the candidates on the top route's page, or in the whole
 * navigator if the widget is not on that page, and focuses the best one. Once a navigator is found
 * the key is consumed, whether or not there was a target.
 */
#include "features/main/directional_focus.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <limits>

namespace {

// Widgets that use the arrow keys themselves.
bool usesArrowKeys(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QAbstractScrollArea *>(w) || w->inherits("QTextEdit") ||
           w->inherits("QPlainTextEdit");
}

// The focusable widget nearest to from in a direction, among the widgets shown inside scope.
QWidget *nextInDirection(QWidget *scope, QWidget *from, int key)
{
    // Mapped to scope coordinates, as are the candidates below, so widgets with different parents
    // can be compared.
    const QRect origin(from->mapTo(scope, QPoint(0, 0)), from->size());
    const QPointF o = QRectF(origin).center();
    QWidget *best = nullptr;
    double bestScore = 0;
    for (QWidget *w : scope->findChildren<QWidget *>()) {
        // Ancestors and descendants overlap the origin, so a direction between them means nothing.
        if (w == from || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(scope) || !w->isEnabled() ||
            w->isAncestorOf(from) || from->isAncestorOf(w))
            continue;
        if (!w->isVisible())
            continue;
        const QRect r(w->mapTo(scope, QPoint(0, 0)), w->size());
        const QPointF c = QRectF(r).center();
        double primary = 0, secondary = 0;
        switch (key) {
        case Qt::Key_Up:
            primary = o.y() - c.y();
            secondary = std::abs(c.x() - o.x());
            // A candidate may overlap the origin by up to about half its height. With an origin
            // top of 100 and a height of 40 the limit is 120: a bottom edge at 118 stays, one at
            // 125 is dropped.
            if (r.bottom() > origin.top() + origin.height() / 2)
                continue;
            break;
        case Qt::Key_Down:
            primary = c.y() - o.y();
            secondary = std::abs(c.x() - o.x());
            if (r.top() < origin.bottom() - origin.height() / 2)
                continue;
            break;
        case Qt::Key_Left:
            primary = o.x() - c.x();
            secondary = std::abs(c.y() - o.y());
            if (r.right() > origin.left() + origin.width() / 2)
                continue;
            break;
        case Qt::Key_Right:
            primary = c.x() - o.x();
            secondary = std::abs(c.y() - o.y());
            if (r.left() < origin.right() - origin.width() / 2)
                continue;
            break;
        }
        if (primary <= 0)
            continue;
        // Sideways distance counts double, so aligned widgets win: 100 ahead and in line scores
        // 100, while 40 ahead and 50 aside scores 140. On a tie the first one found stays.
        const double score = primary + 2 * secondary;
        if (!best || score < bestScore) {
            best = w;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// Null gives false, because qobject_cast passes null through; the shell's Esc handling calls this
// with no focus widget at times.
bool isTextInput(const QWidget *w)
{
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

DirectionalFocusFilter::DirectionalFocusFilter(std::function<qk::Navigator *(QWidget *)> scopeOf,
                                               QObject *parent)
    : QObject(parent)
    , m_scopeOf(std::move(scopeOf))
{}

bool DirectionalFocusFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const int k = key->key();
    // The keypad modifier is tolerated because arrows from the numeric keypad carry it.
    if ((k != Qt::Key_Up && k != Qt::Key_Down && k != Qt::Key_Left && k != Qt::Key_Right) ||
        key->modifiers() & ~Qt::KeypadModifier)
        return false;
    auto *w = static_cast<QWidget *>(watched);
    // An ignored key press travels up the parents and passes an application-wide filter again for
    // each, so widgets other than the focused one are let through.
    if (w != QApplication::focusWidget() || usesArrowKeys(w))
        return false;
    qk::Navigator *scope = m_scopeOf(w);
    if (!scope)
        return false;
    QWidget *top = scope->top() ? scope->top()->page() : nullptr;
    if (QWidget *next = nextInDirection(top && top->isAncestorOf(w) ? top : scope, w, k))
        next->setFocus(Qt::OtherFocusReason);
    // At an edge the key stops here instead of leaving the navigator.
    return true;
}
