// A connection of the screen lookup's own to the X display named by DISPLAY (the trigger's and the
// lookup thread's, apart from Qt's), and replies freed with their owner.
#pragma once

#include <QRect>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

struct XcbFree
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

class XcbConnection
{
public:
    XcbConnection();
    ~XcbConnection();
    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;

    // Null when the display cannot be reached.
    xcb_connection_t *get() const { return m_connection; }
    explicit operator bool() const { return m_connection != nullptr; }
    xcb_window_t root() const { return m_root; }
    // The root window's size in device pixels.
    QRect rootRect() const { return m_rootRect; }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    QRect m_rootRect;
};
