/*
 * Converts the lookup shortcut between a recorded key press, a channel map, JSON and the text the
 * user reads. JSON is first turned into a channel value, so both stored forms pass the same checks
 * in fromChannelValue. That reader and fromKeyDown hand back a shortcut only when it is a tap or
 * passes isValid, and none otherwise. Names are read back by searching the same switches that
 * write them. Equality and qHash both leave out the key label and the order of the modifiers, so a
 * change to one needs the same change in the other.
 */
#include "features/screen_lookup/screen_lookup_hotkey.h"

#include "app/localization/translator.h"
#include "platform/usb_hid_usage.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <algorithm>

namespace {
// Fixes the order of the modifiers in display() and is also the list that modifierFromName
// searches. A modifier left out here would be neither shown nor read back from its name.
constexpr HotkeyModifier kModifierOrder[] = {HotkeyModifier::control, HotkeyModifier::alt,
                                             HotkeyModifier::shift, HotkeyModifier::meta};
// The candidates tapKeyFromName tries; a tap key missing here could be written by name but not
// read again.
constexpr ModifierTapKey kTapKeys[] = {ModifierTapKey::controlRight, ModifierTapKey::altRight,
                                       ModifierTapKey::metaRight};

// Tests the physical key. Caps Lock counts too, so it cannot become the main key of a combination
// although held() is not asked about it.
bool isModifierKeycode(quint32 keycode)
{
    using namespace UsbHid::X11;
    switch (keycode) {
    case kControlLeft:
    case kControlRight:
    case kAltLeft:
    case kAltRight:
    case kShiftLeft:
    case kShiftRight:
    case kSuperLeft:
    case kSuperRight:
    case kCapsLock:
        return true;
    default:
        return false;
    }
}

// Tests the logical key, which catches what the keycode test cannot: an ordinary key that the
// layout has remapped to act as a modifier.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

// Whether any of the keycodes of one modifier is held.
bool held(const QSet<quint32> &keys, quint32 left, quint32 right)
{
    return keys.contains(left) || keys.contains(right);
}

} // namespace

// These names are the stored and transmitted form, so changing one makes shortcuts saved under the
// old name lose that modifier when read.
QString HotkeyNames::modifierName(HotkeyModifier m)
{
    switch (m) {
    case HotkeyModifier::control:
        return QStringLiteral("control");
    case HotkeyModifier::alt:
        return QStringLiteral("alt");
    case HotkeyModifier::shift:
        return QStringLiteral("shift");
    case HotkeyModifier::meta:
        return QStringLiteral("meta");
    }
    return {};
}

QString HotkeyNames::modifierLabel(HotkeyModifier m)
{
    switch (m) {
    case HotkeyModifier::control:
        return QStringLiteral("Ctrl");
    case HotkeyModifier::alt:
        return QStringLiteral("Alt");
    case HotkeyModifier::shift:
        return QStringLiteral("Shift");
    case HotkeyModifier::meta:
        return QStringLiteral("Win");
    }
    return {};
}

// The match is exact and case-sensitive: "control" is found, "Control" gives none.
std::optional<HotkeyModifier> HotkeyNames::modifierFromName(const QString &name)
{
    for (HotkeyModifier m : kModifierOrder)
        if (modifierName(m) == name)
            return m;
    return std::nullopt;
}

QString HotkeyNames::tapKeyName(ModifierTapKey k)
{
    switch (k) {
    case ModifierTapKey::controlRight:
        return QStringLiteral("controlRight");
    case ModifierTapKey::altRight:
        return QStringLiteral("altRight");
    case ModifierTapKey::metaRight:
        return QStringLiteral("metaRight");
    }
    return {};
}

// The label leaves out the side; display() puts the translated word for "right" in front of it.
QString HotkeyNames::tapKeyLabel(ModifierTapKey k)
{
    switch (k) {
    case ModifierTapKey::controlRight:
        return QStringLiteral("Ctrl");
    case ModifierTapKey::altRight:
        return QStringLiteral("Alt");
    case ModifierTapKey::metaRight:
        return QStringLiteral("Win");
    }
    return {};
}

std::optional<ModifierTapKey> HotkeyNames::tapKeyFromName(const QString &name)
{
    for (ModifierTapKey k : kTapKeys)
        if (tapKeyName(k) == name)
            return k;
    return std::nullopt;
}

std::optional<ModifierTapKey> HotkeyNames::tapKeyFromX11Keycode(quint32 keycode)
{
    // Told by the physical key: on many layouts right Alt is AltGr, which the logical key hides.
    switch (keycode) {
    case UsbHid::X11::kControlRight:
        return ModifierTapKey::controlRight;
    case UsbHid::X11::kAltRight:
        return ModifierTapKey::altRight;
    case UsbHid::X11::kSuperRight:
        return ModifierTapKey::metaRight;
    default:
        return std::nullopt;
    }
}

ScreenLookupHotkey::ScreenLookupHotkey(QList<HotkeyModifier> modifiers, quint32 usbHidUsage, QString keyLabel)
    : m_usage(usbHidUsage)
    , m_label(std::move(keyLabel))
{
    // Keeps the first of each repeated modifier, so control, control, alt is stored as control,
    // alt. operator== relies on there being no duplicates.
    for (HotkeyModifier m : modifiers)
        if (!m_modifiers.contains(m))
            m_modifiers.append(m);
}

// Leaves the modifiers empty, the usage 0 and the label empty, so two taps differ only in m_tap.
ScreenLookupHotkey ScreenLookupHotkey::tap(ModifierTapKey key)
{
    ScreenLookupHotkey h;
    h.m_tap = key;
    return h;
}

ScreenLookupHotkey ScreenLookupHotkey::defaultHotkey()
{
    // The label is written by hand and has to agree with kDefaultUsage; keyLabelFor gives the same
    // "D" for 0x70007.
    return {{HotkeyModifier::control, HotkeyModifier::alt}, kDefaultUsage, QStringLiteral("D")};
}

// Alt and Shift alone are not enough: Alt+Shift+D is refused, Ctrl+D and Win+Shift+D are accepted.
// A default-constructed shortcut is invalid.
bool ScreenLookupHotkey::isValid() const
{
    return m_tap || m_modifiers.contains(HotkeyModifier::control) ||
           m_modifiers.contains(HotkeyModifier::meta);
}

QString ScreenLookupHotkey::display() const
{
    if (m_tap)
        return AppTranslator::instance().lookup(QStringLiteral("screenLookup.hotkey.right")) +
               QLatin1Char(' ') + HotkeyNames::tapKeyLabel(*m_tap);
    QStringList parts;
    // Walks the fixed order rather than the stored one, so alt, control with the key D still reads
    // "Ctrl+Alt+D".
    for (HotkeyModifier m : kModifierOrder)
        if (m_modifiers.contains(m))
            parts << HotkeyNames::modifierLabel(m);
    parts << m_label;
    return parts.join(QLatin1Char('+'));
}

qk::ChannelMap ScreenLookupHotkey::toChannelMap() const
{
    qk::ChannelList modifiers;
    for (HotkeyModifier m : m_modifiers)
        modifiers << qk::ChannelValue(HotkeyNames::modifierName(m));
    qk::ChannelMap map{{QStringLiteral("modifiers"), modifiers},
                       {QStringLiteral("usbHidUsage"), int64_t(m_usage)},
                       {QStringLiteral("keyLabel"), m_label}};
    // The entry is present only for a tap, because fromChannelValue lets a text here override the
    // other three fields.
    if (m_tap)
        map.insert(QStringLiteral("tapKey"), HotkeyNames::tapKeyName(*m_tap));
    return map;
}

nlohmann::ordered_json ScreenLookupHotkey::toJson() const
{
    // The ordered form keeps the keys in their documented order.
    nlohmann::ordered_json json;
    // Starting from an explicit array writes [] when there are no modifiers, where an untouched
    // entry would not be a list at all.
    json["modifiers"] = nlohmann::ordered_json::array();
    for (HotkeyModifier m : m_modifiers)
        json["modifiers"].push_back(HotkeyNames::modifierName(m).toStdString());
    json["usbHidUsage"] = m_usage;
    json["keyLabel"] = m_label.toStdString();
    if (m_tap)
        json["tapKey"] = HotkeyNames::tapKeyName(*m_tap).toStdString();
    return json;
}

std::optional<ScreenLookupHotkey> ScreenLookupHotkey::fromChannelValue(const qk::ChannelValue &value)
{
    if (!value.isMap())
        return std::nullopt;
    const qk::ChannelValue tapKey = value.value(QStringLiteral("tapKey"));
    // A text "tapKey" decides alone.
    if (tapKey.isString()) {
        const auto key = HotkeyNames::tapKeyFromName(tapKey.toString());
        // An unknown tap name gives none instead of falling back to the combination fields beside
        // it.
        return key ? std::optional(tap(*key)) : std::nullopt;
    }
    const qk::ChannelValue usage = value.value(QStringLiteral("usbHidUsage"));
    const qk::ChannelValue label = value.value(QStringLiteral("keyLabel"));
    const qk::ChannelValue modifiers = value.value(QStringLiteral("modifiers"));
    if (!usage.isInteger() || !label.isString() || !modifiers.isList())
        return std::nullopt;
    // Checked before the value is narrowed to 32 bits. Otherwise 0x100070007 would wrap to 0x70007
    // and pass for the D key.
    if (usage.toInt() < 0 || usage.toInt() > 0xFFFFFFFFll)
        return std::nullopt;
    QList<HotkeyModifier> mods;
    // Entries that are not text or not known names are skipped, not treated as errors. A list of
    // "control" and an unknown name reads as Ctrl alone; if only "alt" is left, isValid below
    // refuses the result.
    for (const qk::ChannelValue &m : modifiers.toList())
        if (m.isString())
            if (const auto mod = HotkeyNames::modifierFromName(m.toString()))
                mods << *mod;
    ScreenLookupHotkey h(mods, quint32(usage.toInt()), label.toString());
    return h.isValid() ? std::optional(h) : std::nullopt;
}

namespace {
// Copies the JSON tree recursively, keeping objects, arrays and scalars as their channel
// counterparts.
qk::ChannelValue channelFromJson(const nlohmann::json &j)
{
    if (j.is_object()) {
        qk::ChannelMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(QString::fromStdString(it.key()), channelFromJson(it.value()));
        return map;
    }
    if (j.is_array()) {
        qk::ChannelList list;
        for (const auto &e : j)
            list << channelFromJson(e);
        return list;
    }
    if (j.is_string())
        return QString::fromStdString(j.get<std::string>());
    if (j.is_boolean())
        return j.get<bool>();
    if (j.is_number_integer())
        return int64_t(j.get<int64_t>());
    if (j.is_number_unsigned())
        return int64_t(std::min<uint64_t>(j.get<uint64_t>(), uint64_t(INT64_MAX)));
    if (j.is_number_float())
        return j.get<double>();
    // JSON null and the remaining kinds become a null value, so a null document gives no shortcut.
    return {};
}
} // namespace

std::optional<ScreenLookupHotkey> ScreenLookupHotkey::fromJson(const nlohmann::json &json)
{
    return fromChannelValue(channelFromJson(json));
}

QString ScreenLookupHotkey::keyLabelFor(quint32 usage, const QString &layoutText)
{
    // Letters run from 0x70004 to 0x7001D, and the subtraction lands on the character code:
    // 0x70004 - 0x6FFC3 = 0x41, "A". The label follows the key's position, so a layout that types
    // another letter there does not change it.
    if (usage > 0x70003 && usage < 0x7001E)
        return QString(QChar(char16_t(usage - 0x6FFC3)));
    // Digits run 1 to 9 and then 0, hence the remainder: 0x7001E gives 1, and 0x70027 gives 10 %
    // 10 = 0.
    if (usage > 0x7001D && usage < 0x70028)
        return QString::number((usage - 0x7001D) % 10);
    // 0x7003A gives 1 for F1 and 0x70045 gives 12 for F12.
    if (usage > 0x70039 && usage < 0x70046)
        return QStringLiteral("F") + QString::number(usage - 0x70039);
    if (usage == 0x7002C)
        return QStringLiteral("Space");
    // Longer texts are key names such as "Home" and keep their own case.
    return layoutText.size() == 1 ? layoutText.toUpper() : layoutText;
}

std::optional<ScreenLookupHotkey> ScreenLookupHotkey::fromKeyDown(const QKeyEvent &event,
                                                                  const QSet<quint32> &heldKeycodes)
{
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return std::nullopt;
    const quint32 keycode = event.nativeScanCode();
    // Either test is enough to refuse the press, so the recorder goes on waiting until a key that
    // is not a modifier goes down.
    if (isModifierKeycode(keycode) || isModifierKey(event.key()))
        return std::nullopt;
    const std::optional<quint32> usage = UsbHid::usageForX11Keycode(keycode);
    if (!usage)
        return std::nullopt;
    using namespace UsbHid::X11;
    // Modifiers come from the held keycodes, not from the event, so left and right keys count
    // alike. The pressed key is in the set too, but it cannot add a modifier since modifier keys
    // were refused above.
    QList<HotkeyModifier> mods;
    if (held(heldKeycodes, kControlLeft, kControlRight))
        mods << HotkeyModifier::control;
    if (held(heldKeycodes, kAltLeft, kAltRight))
        mods << HotkeyModifier::alt;
    if (held(heldKeycodes, kShiftLeft, kShiftRight))
        mods << HotkeyModifier::shift;
    if (held(heldKeycodes, kSuperLeft, kSuperRight))
        mods << HotkeyModifier::meta;
    // The layout's name of the key, without the modifiers that change its text.
    QString layoutText = event.text();
    // With Ctrl held the text is often a control character: Ctrl+[ yields U+001B, which is not
    // printable, so the key's own name is used instead.
    if (layoutText.isEmpty() || !layoutText.at(0).isPrint())
        layoutText = QKeySequence(event.key()).toString(QKeySequence::NativeText);
    ScreenLookupHotkey h(mods, *usage, keyLabelFor(*usage, layoutText));
    return h.isValid() ? std::optional(h) : std::nullopt;
}

bool ScreenLookupHotkey::operator==(const ScreenLookupHotkey &other) const
{
    if (m_tap != other.m_tap || m_usage != other.m_usage || m_modifiers.size() != other.m_modifiers.size())
        return false;
    // Checking one direction is enough: the sizes are equal and neither list holds duplicates, so
    // containing every modifier means the sets are the same, whatever their order.
    return std::all_of(m_modifiers.begin(), m_modifiers.end(),
                       [&](HotkeyModifier m) { return other.m_modifiers.contains(m); });
}

size_t qHash(const ScreenLookupHotkey &hotkey, size_t seed)
{
    size_t mods = 0;
    // One bit per modifier makes the hash independent of order, as equality is: control and alt
    // give 1 | 2 = 3 either way round.
    for (HotkeyModifier m : hotkey.modifiers())
        mods |= size_t(1) << int(m);
    // The added 1 keeps a tap of controlRight, whose enum value is 0, apart from no tap at all.
    const int tap = hotkey.tapKey() ? int(*hotkey.tapKey()) + 1 : 0;
    return qHashMulti(seed, mods, hotkey.usbHidUsage(), tap);
}
