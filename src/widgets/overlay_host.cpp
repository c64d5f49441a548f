#include "widgets/overlay_host.h"

#include <QApplication>

namespace {
QPointer<QWidget> &mainWindowSlot()
{
    static QPointer<QWidget> window;
    return window;
}
std::function<QWidget *()> &paneLookupSlot()
{
    static std::function<QWidget *()> lookup;
    return lookup;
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

void OverlayHost::setPaneContextLookup(std::function<QWidget *()> lookup)
{
    paneLookupSlot() = std::move(lookup);
}

QWidget *OverlayHost::paneContext()
{
    const auto &lookup = paneLookupSlot();
    return lookup ? lookup() : nullptr;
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
    if (!widget || !widget->isVisible() || widget->size().isEmpty())
        return std::nullopt;
    const QWidget *window = widget->window();
    const QPoint topLeft = widget->mapTo(window, QPoint(0, 0));
    return QRectF(topLeft, QSizeF(widget->size()));
}
