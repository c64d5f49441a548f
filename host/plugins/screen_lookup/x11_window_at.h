// The X windows at a screen point, from the root down to the deepest mapped child, and the process
// that owns them (_NET_WM_PID of the client window, below any window manager frame).
#pragma once

#include <QList>
#include <QPoint>

#include <xcb/xcb.h>

struct X11WindowsAt
{
    // Outermost first; empty when the point is over the bare root.
    QList<xcb_window_t> chain;
    // 0 when no window in the chain names its process.
    quint32 pid = 0;
};

X11WindowsAt x11WindowsAt(xcb_connection_t *connection, xcb_window_t root, QPoint point);
