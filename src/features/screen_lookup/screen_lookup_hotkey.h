// The global shortcut of screen lookup: a combination of modifiers and one key, or one right-hand
// modifier tapped alone. Its JSON form goes to the host and into the settings; keys are physical
// (USB HID usages), labels are what the user reads.
#pragma once

#include "platform/channel_value.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class QKeyEvent;

enum class HotkeyModifier
{
    control,
    alt,
    shift,
    meta // the Super key, shown as "Win"
};

enum class ModifierTapKey
{
    controlRight,
    altRight,
    metaRight
};

namespace HotkeyNames {
QString modifierName(HotkeyModifier m);
QString modifierLabel(HotkeyModifier m);
std::optional<HotkeyModifier> modifierFromName(const QString &name);
QString tapKeyName(ModifierTapKey k);
QString tapKeyLabel(ModifierTapKey k);
std::optional<ModifierTapKey> tapKeyFromName(const QString &name);
// The tap key for the right Control, Alt or Super key (by X11 keycode), none for any other key.
std::optional<ModifierTapKey> tapKeyFromX11Keycode(quint32 keycode);
} // namespace HotkeyNames

class ScreenLookupHotkey
{
public:
    static constexpr quint32 kDefaultUsage = 0x70007; // the D key

    ScreenLookupHotkey() = default;
    ScreenLookupHotkey(QList<HotkeyModifier> modifiers, quint32 usbHidUsage, QString keyLabel);
    static ScreenLookupHotkey tap(ModifierTapKey key);
    static ScreenLookupHotkey defaultHotkey();

    const QList<HotkeyModifier> &modifiers() const { return m_modifiers; }
    quint32 usbHidUsage() const { return m_usage; }
    const QString &keyLabel() const { return m_label; }
    std::optional<ModifierTapKey> tapKey() const { return m_tap; }

    // A tap shortcut, or a combination holding Ctrl or Win.
    bool isValid() const;
    // "Right Alt", or the modifiers in the order Ctrl, Alt, Shift, Win and the key, joined by "+".
    QString display() const;

    // {"modifiers": [...], "usbHidUsage": n, "keyLabel": text[, "tapKey": name]}
    qk::ChannelMap toChannelMap() const;
    nlohmann::ordered_json toJson() const;
    static std::optional<ScreenLookupHotkey> fromChannelValue(const qk::ChannelValue &value);
    static std::optional<ScreenLookupHotkey> fromJson(const nlohmann::json &json);

    // The shortcut for a key press in the recorder, given the X11 keycodes held at that moment (the
    // pressed key's included), or none: repeats, releases, modifiers and invalid combinations.
    static std::optional<ScreenLookupHotkey> fromKeyDown(const QKeyEvent &event,
                                                         const QSet<quint32> &heldKeycodes);
    // The label of a key by its usage: letters, digits, F1 to F12 and Space by rule, else the
    // layout's text (upper-cased when it is one character).
    static QString keyLabelFor(quint32 usage, const QString &layoutText);

    // keyLabel takes no part.
    bool operator==(const ScreenLookupHotkey &other) const;

private:
    QList<HotkeyModifier> m_modifiers;
    quint32 m_usage = 0;
    QString m_label;
    std::optional<ModifierTapKey> m_tap;
};

size_t qHash(const ScreenLookupHotkey &hotkey, size_t seed = 0);
