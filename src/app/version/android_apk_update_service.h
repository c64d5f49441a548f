// The installer-download service of the mobile build. On the desktop nothing downloads installers, so
// it only holds its observables (busy, progress and label stay at their start values) for the
// forced-update page to read.
#pragma once

#include "platform/observable.h"

#include <QString>

class AndroidApkUpdateService
{
public:
    qk::Rx<bool> busy{false};
    // 0 to 1.
    qk::Rx<double> progress{0.0};
    // A translation key; empty while nothing is downloading.
    qk::Rx<QString> progressLabel{QString()};
};
