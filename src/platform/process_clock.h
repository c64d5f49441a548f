// Time since this process started, counted by the kernel from the start of the process itself, so
// that it includes loading the program's libraries (10 ms resolution).
#pragma once

#include <QtGlobal>

namespace qk {

qint64 msSinceProcessStart();

} // namespace qk
