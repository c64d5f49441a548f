// The three stored settings of screen lookup: the switch, enhanced lookup and the shortcut. A
// setter publishes the value first (its watchers reconfigure the host at once), then writes it.
#pragma once

#include "features/screen_lookup/screen_lookup_hotkey.h"
#include "platform/future.h"
#include "platform/observable.h"

namespace qk {
class KeyValueStore;
}

class ScreenLookupSettings
{
public:
    static constexpr const char *kEnabledKey = "screen_lookup.enabled.v1";
    static constexpr const char *kEnhancedKey = "screen_lookup.enhanced.v1";
    static constexpr const char *kHotkeyKey = "screen_lookup.hotkey.v1";

    // Reads the default store (or the one given); anything unreadable counts as absent.
    explicit ScreenLookupSettings(qk::KeyValueStore *store = nullptr);

    // Held as read, not yet assigned: the first store after start always counts as a change.
    qk::Rx<bool> enabled;
    qk::Rx<bool> enhanced;
    qk::Rx<ScreenLookupHotkey> hotkey;

    qk::Future<void> setEnabled(bool on);
    qk::Future<void> setEnhanced(bool on);
    qk::Future<void> setHotkey(const ScreenLookupHotkey &value);

private:
    static qk::KeyValueStore *storeOr(qk::KeyValueStore *store);
    static bool readBool(qk::KeyValueStore *store, const char *key);
    static ScreenLookupHotkey readHotkey(qk::KeyValueStore *store);

    qk::KeyValueStore *m_store;
};
