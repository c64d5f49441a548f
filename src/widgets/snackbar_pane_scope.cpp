/*
 * Marks widgets as snackbar panes through dynamic properties, so a lookup from a widget inside can
 * find the area to use. maybeRectOf() climbs the parents to the nearest marked widget, and
 * attachSnackbarPane() copies the result onto another widget. SnackbarPaneScope itself is a marked
 * container that keeps its child at its full size.
 */
#include "widgets/snackbar_pane_scope.h"

#include "widgets/overlay_host.h"

#include <QResizeEvent>

namespace {
const char kScopeProperty[] = "quokkaSnackbarPane";
const char kRectProperty[] = "quokkaSnackbarPaneRect";
} // namespace

SnackbarPaneScope::SnackbarPaneScope(QWidget *child, QWidget *parent, std::optional<QRectF> explicitRect)
    : QWidget(parent)
{
    mark(this, explicitRect);
    setChild(child);
}

void SnackbarPaneScope::setChild(QWidget *child)
{
    m_child = child;
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        // Reparenting hides a widget, so it has to be shown again.
        child->show();
    }
}

void SnackbarPaneScope::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(rect());
}

void SnackbarPaneScope::mark(QWidget *widget, std::optional<QRectF> explicitRect)
{
    if (!widget)
        return;
    widget->setProperty(kScopeProperty, true);
    // An invalid QVariant removes the property, so marking again without a rectangle drops an
    // earlier one.
    widget->setProperty(kRectProperty, explicitRect ? QVariant(*explicitRect) : QVariant());
}

void SnackbarPaneScope::unmark(QWidget *widget)
{
    if (!widget)
        return;
    widget->setProperty(kScopeProperty, QVariant());
    widget->setProperty(kRectProperty, QVariant());
}

bool SnackbarPaneScope::isScope(const QWidget *widget)
{
    return widget && widget->property(kScopeProperty).toBool();
}

std::optional<QRectF> SnackbarPaneScope::maybeRectOf(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (!isScope(w))
            continue;
        const QVariant rect = w->property(kRectProperty);
        if (rect.isValid())
            return rect.toRectF();
        // Without an explicit rectangle the box is computed on each call, so it follows the
        // widget's current geometry.
        return OverlayHost::boxInWindow(w);
    }
    return std::nullopt;
}

QWidget *attachSnackbarPane(const QWidget *context, QWidget *child)
{
    // The child gets the rectangle as it is now; later changes to the context's pane do not reach
    // it. With no pane around the context, the child's marks stay untouched.
    if (const auto rect = SnackbarPaneScope::maybeRectOf(context))
        SnackbarPaneScope::mark(child, rect);
    return child;
}
