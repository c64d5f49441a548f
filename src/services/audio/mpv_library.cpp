/*
 * Opens libmpv at run time and fills a table of function pointers from it. The work runs once, on
 * the first call of mpvLibrary(), and its outcome stays in a static, so a failed load is not tried
 * again. Callers get the full table or null, never a partly filled one.
 */
#include "services/audio/mpv_library.h"

#include <QLibrary>

namespace {

struct Loaded
{
    MpvLibrary api;
    QString error;
    bool ok = false;
};

// The pointer type comes from the slot, so a name paired with the wrong slot would still compile.
// Only the first missing name is kept in error.
template<typename F>
bool resolve(QLibrary &library, const char *name, F &slot, QString &error)
{
    slot = reinterpret_cast<F>(library.resolve(name));
    if (!slot && error.isEmpty())
        error = QStringLiteral("libmpv has no %1").arg(QLatin1String(name));
    return slot != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // The major version of the client interface is the library's: libmpv.so.2 for 2.x.
    QLibrary library(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
    if (!library.load()) {
        loaded.error = QStringLiteral("libmpv cannot be loaded: %1").arg(library.errorString());
        return loaded;
    }
    MpvLibrary &a = loaded.api;
    QString &e = loaded.error;
    bool ok = resolve(library, "mpv_create", a.create, e);
    ok &= resolve(library, "mpv_initialize", a.initialize, e);
    ok &= resolve(library, "mpv_terminate_destroy", a.terminateDestroy, e);
    ok &= resolve(library, "mpv_set_option_string", a.setOptionString, e);
    ok &= resolve(library, "mpv_set_property", a.setProperty, e);
    ok &= resolve(library, "mpv_get_property", a.getProperty, e);
    ok &= resolve(library, "mpv_observe_property", a.observeProperty, e);
    ok &= resolve(library, "mpv_set_wakeup_callback", a.setWakeupCallback, e);
    ok &= resolve(library, "mpv_wait_event", a.waitEvent, e);
    ok &= resolve(library, "mpv_command", a.command, e);
    ok &= resolve(library, "mpv_command_ret", a.commandRet, e);
    ok &= resolve(library, "mpv_free_node_contents", a.freeNodeContents, e);
    ok &= resolve(library, "mpv_error_string", a.errorString, e);
    ok &= resolve(library, "mpv_stream_cb_add_ro", a.streamCbAddRo, e);
    // Kept loaded for the life of the process: players and their threads may outlive any owner.
    loaded.ok = ok;
    // QLibrary's destructor does not unload, so the copied pointers stay valid after the local
    // object is gone.
    return loaded;
}

} // namespace

const MpvLibrary *mpvLibrary(QString *error)
{
    // Concurrent first callers wait here until the one running load() has finished.
    static const Loaded loaded = load();
    if (!loaded.ok && error)
        *error = loaded.error;
    return loaded.ok ? &loaded.api : nullptr;
}
