// Where the decode plug-in may write: only files directly inside one of this process's decode
// folders, the "qkfp_<pid>_<suffix>" folders that the application makes in the system temporary
// folder. A caller cannot point the decoder at any other file.
#pragma once

#include <QString>

// Links and ".." are resolved before the check; the folder must belong to this user.
bool isDecodeOutputPath(const QString &outPath);
