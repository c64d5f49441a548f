// Loads the web-engine module, the one library that links the desktop's web engine, on first use.
#pragma once

#include <QString>

// Loads the module (once per process) and resolves symbol in it; before the engine's libraries
// load, makes the GL context its views share. Null when the module or the symbol is missing, and
// then error (if given) says why. UI thread only.
void *resolveWebEngineSymbol(const char *symbol, QString *error = nullptr);
