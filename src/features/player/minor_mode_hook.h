// Minor mode as the dictionary views and the registrations read it. The minor-mode service puts its
// observable in this slot when it is registered; while the slot is empty minor mode counts as off.
#pragma once

#include "platform/observable.h"

#include <functional>

struct MinorModeHook
{
    static inline std::function<qk::Rx<bool> *()> isEnabled;

    static qk::Rx<bool> *observable() { return isEnabled ? isEnabled() : nullptr; }
    static bool enabled()
    {
        const qk::Rx<bool> *rx = observable();
        return rx && rx->value();
    }
};
