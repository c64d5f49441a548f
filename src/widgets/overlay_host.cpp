/*
 * Finds the window an overlay belongs to and the box of a widget inside it. The main window is
 * held in one process-wide slot, while the pane is asked of the registered OverlayPaneContext at
 * each call.
 */
#include "widgets/overlay_host.h"

#include "platform/registry.h"

#include <QApplication>

namespace {
QPointer<QWidget> &mainWindowSlot()
{
    // The QPointer turns null when the window is destroyed, so windowFor then moves on to its next
    // choice.
    static QPointer<QWidget> window;
    return window;
}
} // namespace

void OverlayHost::setMainWindow(QWidget *window)
{
    mainWindowSlot() = window;
}

QWidget *OverlayHost::mainWindow()
{
    return mainWindowSlot().data();
}

QWidget *OverlayHost::paneContext()
{
    const auto *context = qk::Registry::instance().require<OverlayPaneContext>();
    return context ? context->paneContext() : nullptr;
}

QWidget *OverlayHost::windowFor(const QWidget *context)
{
    if (context)
        return context->window();
    if (QWidget *w = mainWindow())
        return w;
    if (QWidget *w = QApplication::activeWindow())
        return w;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            return w;
    return nullptr;
}

std::optional<QRectF> OverlayHost::boxInWindow(const QWidget *widget)
{
    // A hidden or unsized widget yields no box, which leaves placement rules to their fallbacks.
    if (!widget || !widget->isVisible() || widget->size().isEmpty())
        return std::nullopt;
    const QWidget *window = widget->window();
    const QPoint topLeft = widget->mapTo(window, QPoint(0, 0));
    return QRectF(topLeft, QSizeF(widget->size()));
}
