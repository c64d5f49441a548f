/*
 * Loads three subtitle preferences from a key-value store when the service is constructed and
 * writes each one back when its setter changes it. The enum preferences are stored as text, so
 * name() and fromStorage() must stay inverses of each other; the word highlight is stored as a
 * boolean. Exceptions from the store stop at the read and write helpers: a failed read gives the
 * default, and a failed write leaves the new value in the observable.
 */
#include "services/subtitle/subtitle_settings_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"

#include <array>

namespace {

// fromStorage() can only return members listed here or its fallback. A new enum member left out
// would be written by name but read back as the default.
constexpr std::array kModes{SubtitleDisplayMode::bilingual, SubtitleDisplayMode::original,
                            SubtitleDisplayMode::translation, SubtitleDisplayMode::off};
constexpr std::array kSizes{SubtitleTextSize::small, SubtitleTextSize::standard, SubtitleTextSize::large,
                            SubtitleTextSize::extraLarge};

// The comparison is exact and case-sensitive: "off" finds its member, while "Off" or an unknown
// name from storage ends at the fallback.
template<typename T, std::size_t N, typename NameOf>
T firstNamed(const std::array<T, N> &members, const std::optional<QString> &value, T fallback, NameOf nameOf)
{
    if (!value)
        return fallback;
    for (T member : members) {
        if (nameOf(member) == *value)
            return member;
    }
    return fallback;
}

qk::KeyValueStore *resolvedStore(qk::KeyValueStore *store)
{
    return store ? store : qk::KeyValueStore::settings();
}

std::optional<QString> readText(const qk::KeyValueStore *store, const char *key)
{
    if (!store)
        return std::nullopt;
    // A throwing read is treated like a missing key, so the constructor still completes and
    // fromStorage() picks the default.
    try {
        return store->getString(QString::fromLatin1(key));
    } catch (...) {
        return std::nullopt;
    }
}

// Only a stored boolean false turns the highlight off.
bool readWordLevel(const qk::KeyValueStore *store)
{
    if (!store)
        return true;
    try {
        const auto stored = store->getBool(QString::fromLatin1(SubtitleSettingsService::kWordLevelKey));
        // A missing value and a stored true both give true; the inner test is true only when a
        // value exists and is false.
        return !(stored && !*stored);
    } catch (...) {
        return true;
    }
}

// The store reports trouble only when it persists, later; nothing here may fail the caller.
template<typename Write>
void writeQuietly(qk::KeyValueStore *store, Write write)
{
    // The write runs before this returns, so the callback may use what its caller holds. With no
    // store the setting lives only in the observable.
    if (!store)
        return;
    try {
        write(*store);
    } catch (...) {
    }
}

} // namespace

namespace SubtitleDisplayModes {
// These texts are both the stored value and the tail of the label key. Changing one makes settings
// already saved under the old text fall back to bilingual, and changes the key that labelKey()
// asks for.
QString name(SubtitleDisplayMode mode)
{
    switch (mode) {
    case SubtitleDisplayMode::bilingual:
        return QStringLiteral("bilingual");
    case SubtitleDisplayMode::original:
        return QStringLiteral("original");
    case SubtitleDisplayMode::translation:
        return QStringLiteral("translation");
    case SubtitleDisplayMode::off:
        return QStringLiteral("off");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; the same
    // default as fromStorage().
    return QStringLiteral("bilingual");
}

QString labelKey(SubtitleDisplayMode mode)
{
    return QStringLiteral("subtitle.mode.") + name(mode);
}

SubtitleDisplayMode fromStorage(const std::optional<QString> &value)
{
    return firstNamed(kModes, value, SubtitleDisplayMode::bilingual, &name);
}

bool showsTranslation(SubtitleDisplayMode mode)
{
    return mode == SubtitleDisplayMode::bilingual || mode == SubtitleDisplayMode::translation;
}
} // namespace SubtitleDisplayModes

namespace SubtitleTextSizes {
QString name(SubtitleTextSize size)
{
    switch (size) {
    case SubtitleTextSize::small:
        return QStringLiteral("small");
    case SubtitleTextSize::standard:
        return QStringLiteral("standard");
    case SubtitleTextSize::large:
        return QStringLiteral("large");
    case SubtitleTextSize::extraLarge:
        return QStringLiteral("extraLarge");
    }
    return QStringLiteral("standard");
}

QString labelKey(SubtitleTextSize size)
{
    return QStringLiteral("subtitle.textSize.") + name(size);
}

// The factor is relative to the standard size: a text of 20 becomes 17.6 at small, 23 at large and
// 26 at extraLarge.
double scale(SubtitleTextSize size)
{
    switch (size) {
    case SubtitleTextSize::small:
        return 0.88;
    case SubtitleTextSize::standard:
        return 1.0;
    case SubtitleTextSize::large:
        return 1.15;
    case SubtitleTextSize::extraLarge:
        return 1.3;
    }
    return 1.0;
}

SubtitleTextSize fromStorage(const std::optional<QString> &value)
{
    return firstNamed(kSizes, value, SubtitleTextSize::standard, &name);
}
} // namespace SubtitleTextSizes

// Members are initialised in declaration order, and m_store is declared last. The three reads
// therefore resolve the store from the parameter; reading m_store there would use it before it has
// a value.
SubtitleSettingsService::SubtitleSettingsService(qk::KeyValueStore *store, QObject *parent)
    : QObject(parent)
    , mode(SubtitleDisplayModes::fromStorage(readText(resolvedStore(store), kModeKey)))
    , wordLevel(readWordLevel(resolvedStore(store)))
    , textSize(SubtitleTextSizes::fromStorage(readText(resolvedStore(store), kTextSizeKey)))
    , m_store(resolvedStore(store))
{}

SubtitleSettingsService *SubtitleSettingsService::maybe()
{
    return qk::Registry::instance().tryFind<SubtitleSettingsService>();
}

qk::Future<void> SubtitleSettingsService::setMode(SubtitleDisplayMode value)
{
    // The comparison is with the observable, not with the store, so setting the same value again
    // does not retry a write that failed earlier.
    if (value != mode()) {
        mode.set(value);
        writeQuietly(m_store, [value](qk::KeyValueStore &s) {
            s.setString(QString::fromLatin1(kModeKey), SubtitleDisplayModes::name(value));
        });
    }
    // Already complete on return; it does not tell the caller whether the value was stored.
    return qk::Future<void>::ready();
}

qk::Future<void> SubtitleSettingsService::setWordLevel(bool on)
{
    if (on != wordLevel()) {
        wordLevel.set(on);
        writeQuietly(m_store,
                     [on](qk::KeyValueStore &s) { s.setBool(QString::fromLatin1(kWordLevelKey), on); });
    }
    return qk::Future<void>::ready();
}

qk::Future<void> SubtitleSettingsService::setTextSize(SubtitleTextSize value)
{
    if (value != textSize()) {
        textSize.set(value);
        writeQuietly(m_store, [value](qk::KeyValueStore &s) {
            s.setString(QString::fromLatin1(kTextSizeKey), SubtitleTextSizes::name(value));
        });
    }
    return qk::Future<void>::ready();
}
