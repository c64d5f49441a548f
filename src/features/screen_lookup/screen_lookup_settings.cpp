/*
 * Loads the three values from a key-value store at construction and writes each change back
 * through the setters; without any store the values live in memory only.
 */
#include "features/screen_lookup/screen_lookup_settings.h"

#include "platform/key_value_store.h"

qk::KeyValueStore *ScreenLookupSettings::storeOr(qk::KeyValueStore *store)
{
    return store ? store : qk::KeyValueStore::settings();
}

bool ScreenLookupSettings::readBool(qk::KeyValueStore *store, const char *key)
{
    // Only a stored boolean true counts; the text "true" does not.
    store = storeOr(store);
    return store && store->getBool(QString::fromLatin1(key)).value_or(false);
}

ScreenLookupHotkey ScreenLookupSettings::readHotkey(qk::KeyValueStore *store)
{
    store = storeOr(store);
    const auto stored = store ? store->getJson(QString::fromLatin1(kHotkeyKey)) : std::nullopt;
    const auto read = stored ? ScreenLookupHotkey::fromJson(*stored) : std::nullopt;
    // No store, no stored value and JSON that fromJson rejects all end in the default shortcut.
    return read.value_or(ScreenLookupHotkey::defaultHotkey());
}

// The readers get the raw argument and resolve it themselves, because m_store is declared last and
// so is not yet set while they run.
ScreenLookupSettings::ScreenLookupSettings(qk::KeyValueStore *store)
    : enabled(readBool(store, kEnabledKey))
    , enhanced(readBool(store, kEnhancedKey))
    , hotkey(readHotkey(store))
    , m_store(storeOr(store))
{}

qk::Future<void> ScreenLookupSettings::setEnabled(bool on)
{
    enabled.set(on);
    if (m_store)
        m_store->setBool(QString::fromLatin1(kEnabledKey), on);
    return qk::Future<void>::ready();
}

qk::Future<void> ScreenLookupSettings::setEnhanced(bool on)
{
    enhanced.set(on);
    if (m_store)
        m_store->setBool(QString::fromLatin1(kEnhancedKey), on);
    return qk::Future<void>::ready();
}

qk::Future<void> ScreenLookupSettings::setHotkey(const ScreenLookupHotkey &value)
{
    hotkey.set(value);
    // The dump and parse turn what toJson returns into the nlohmann::json value handed to setJson.
    if (m_store)
        m_store->setJson(QString::fromLatin1(kHotkeyKey), nlohmann::json::parse(value.toJson().dump()));
    return qk::Future<void>::ready();
}
