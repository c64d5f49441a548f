/*
 * Walks down the X window tree at a screen point, collecting each window on the way and the first
 * process id that one of them names. x11WindowsAt asks the server for one level at a time and
 * calls windowPid until a process is known. Each question waits for its reply on the connection
 * passed in.
 */
#include "host/plugins/screen_lookup/x11_window_at.h"

#include "host/plugins/screen_lookup/xcb_connection.h"

#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    // A failed request becomes XCB_ATOM_NONE, which makes the caller skip the process lookup.
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

quint32 windowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    const auto cookie = xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    // A window without the property answers with format 0 and no data, so both are checked before
    // four bytes are read.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
}

} // namespace

X11WindowsAt x11WindowsAt(xcb_connection_t *connection, xcb_window_t root, QPoint point)
{
    X11WindowsAt result;
    // Atoms belong to the X server and not to a connection, so the value found on the first call
    // also serves other connections to the same display.
    static const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    xcb_window_t parent = root;
    // Frames, clients and their children: a few levels at most; the bound guards a hostile tree.
    for (int depth = 0; depth < 16; ++depth) {
        // The point stays in root coordinates; only the destination window changes, and the reply
        // names that window's child under the point.
        const auto cookie =
            xcb_translate_coordinates(connection, root, parent, int16_t(point.x()), int16_t(point.y()));
        const XcbReply<xcb_translate_coordinates_reply_t> reply(
            xcb_translate_coordinates_reply(connection, cookie, nullptr));
        if (!reply || reply->child == XCB_WINDOW_NONE)
            break;
        result.chain.append(reply->child);
        // Once set, the id is kept, so the outermost window that names a process decides.
        if (result.pid == 0 && pidAtom != XCB_ATOM_NONE)
            result.pid = windowPid(connection, reply->child, pidAtom);
        parent = reply->child;
    }
    return result;
}
