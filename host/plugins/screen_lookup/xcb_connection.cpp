/*
 * Opens a separate X connection, records the root window and size of the display's default screen,
 * and closes the connection on destruction.
 */
#include "host/plugins/screen_lookup/xcb_connection.h"

XcbConnection::XcbConnection()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        // xcb_connect returns an object even on failure, and it must still be released; the null
        // pointer then marks the failure.
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The iterator starts at screen 0, so it is advanced to the screen number that xcb_connect
    // chose.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_rootRect = QRect(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels);
}

XcbConnection::~XcbConnection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}
