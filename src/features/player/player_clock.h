// The player's clock text, shared by the control bar, the mini player and the keyboard indicator.
#pragma once

#include <QString>

// "m:ss" under an hour, "h:mm:ss" from an hour on; negative durations read as 0.
QString formatClock(qint64 ms);
