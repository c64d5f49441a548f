// libmpv's entry points, loaded on the first player instead of at start: linked, libmpv and the
// hundred and eighty libraries behind it (FFmpeg, the audio outputs, ...) load and relocate before
// the first window can paint.
#pragma once

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <QString>

struct MpvLibrary
{
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_ret) commandRet = nullptr;
    decltype(&::mpv_free_node_contents) freeNodeContents = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_stream_cb_add_ro) streamCbAddRo = nullptr;
};

// Loads libmpv once per process (thread-safe). Null when it cannot be loaded or lacks an entry
// point; then error (if given) says why.
const MpvLibrary *mpvLibrary(QString *error = nullptr);

// The loaded library; only for code that holds a player, which implies it loaded.
inline const MpvLibrary &mpv()
{
    return *mpvLibrary();
}
