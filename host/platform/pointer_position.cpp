/*
 * Asks the X server for the pointer over Qt's own connection, so no Qt scaling is applied.
 */
#include "host/platform/pointer_position.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

std::optional<QPoint> pointerPositionInDevicePixels()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Qt owns this connection; it must not be closed here.
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // On False the root coordinates belong to another screen's root window, so they are discarded.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY,
                       &mask))
        return std::nullopt;
    return QPoint(rootX, rootY);
}
