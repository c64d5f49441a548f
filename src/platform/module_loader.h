// Parts of the program that pull in large libraries (the web engine, FFmpeg) are built as modules
// beside the application library and loaded on first use, so that starting the program does not
// load and relocate them before the first window paints.
#pragma once

#include <QString>

namespace qk {

// The folder the application library was loaded from; modules are installed beside it.
QString applicationLibraryFolder();

// Loads module `name` (e.g. "quokka_decode" for libquokka_decode.so) from the application library's
// folder once per process and resolves `symbol` in it. Thread-safe; null when the module or the
// symbol is missing, and then error (if given) says why. Modules stay loaded until the process ends.
void *resolveModuleSymbol(const QString &name, const char *symbol, QString *error = nullptr);

} // namespace qk
