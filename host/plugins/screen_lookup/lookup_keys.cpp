/*
 * Turns shortcut settings into X11 keycodes and modifier masks, and decides from a stream of key
 * presses and releases whether one key was tapped alone. The mapping functions keep no state. The
 * detector remembers which keys are down and whether the current press still counts, so it has to
 * be fed the other keys too, not just the tap key.
 */
#include "host/plugins/screen_lookup/lookup_keys.h"

#include "platform/usb_hid_usage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace LookupKeys {

namespace {

constexpr std::array kModifierKeycodes{
    UsbHid::X11::kShiftLeft, UsbHid::X11::kShiftRight, UsbHid::X11::kControlLeft, UsbHid::X11::kControlRight,
    UsbHid::X11::kAltLeft,   UsbHid::X11::kAltRight,   UsbHid::X11::kSuperLeft,   UsbHid::X11::kSuperRight,
};

// 0, Enter, Tab, Space, punctuation, then Insert to Up.
constexpr std::array<quint32, 25> kNamedKeys{39, 40, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54,
                                             55, 56, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82};

constexpr quint16 kShift = 0x0001;
constexpr quint16 kCapsLock = 0x0002;
constexpr quint16 kControl = 0x0004;

} // namespace

bool isShortcutUsage(qint64 usbHidUsage)
{
    // The usage page must be 7, the keyboard: 0x70004 gives id 4 and passes, while a bare 4 is
    // refused.
    if ((usbHidUsage >> 16) != 7)
        return false;
    const quint32 id = quint32(usbHidUsage & 0xFFFF);
    if ((id >= 4 && id <= 38) || (id >= 58 && id <= 69))
        return true;
    return std::find(kNamedKeys.begin(), kNamedKeys.end(), id) != kNamedKeys.end();
}

quint32 tapKeycode(const QString &name)
{
    if (name == u"controlRight")
        return UsbHid::X11::kControlRight;
    if (name == u"altRight")
        return UsbHid::X11::kAltRight;
    if (name == u"metaRight")
        return UsbHid::X11::kSuperRight;
    return 0;
}

quint16 modifierMask(const QStringList &names, const ModifierBits &bits)
{
    quint16 mask = 0;
    for (const QString &name : names) {
        if (name == u"alt")
            mask |= bits.alt;
        else if (name == u"control")
            mask |= kControl;
        else if (name == u"shift")
            mask |= kShift;
        else if (name == u"meta")
            mask |= bits.meta;
    }
    return mask;
}

QList<quint16> lockVariants(quint16 mask, const ModifierBits &bits)
{
    // With the default bits, mask 0x000C gives 0x000C, 0x001C, 0x000E and 0x001E.
    return {mask, quint16(mask | bits.numLock), quint16(mask | kCapsLock),
            quint16(mask | bits.numLock | kCapsLock)};
}

void TapDetector::setTapKey(quint32 keycode)
{
    if (keycode != m_tapKey)
        m_armed = false;
    m_tapKey = keycode;
}

void TapDetector::keyPressed(quint32 keycode, quint32 time)
{
    const bool repeat = m_down.contains(keycode);
    // Recorded even with no tap key set, so a modifier already held counts against a later tap.
    m_down.insert(keycode);
    if (m_tapKey == 0)
        return;
    if (keycode != m_tapKey) {
        m_armed = false;
        return;
    }
    // Arming again on a repeat would restart the clock and let a long hold pass as a tap.
    if (repeat)
        return;
    m_armed = std::none_of(kModifierKeycodes.begin(), kModifierKeycodes.end(), [&](quint32 modifier) {
        return modifier != m_tapKey && m_down.contains(modifier);
    });
    m_downTime = time;
}

bool TapDetector::keyReleased(quint32 keycode, quint32 time)
{
    m_down.remove(keycode);
    if (m_tapKey == 0 || keycode != m_tapKey)
        return false;
    // Disarming here lets one press give at most one tap. Down at 4294967200 and up at 100 is 196
    // ms, still a tap.
    const bool armed = std::exchange(m_armed, false);
    // Event times wrap around every 49 days: the unsigned difference stays right.
    return armed && quint32(time - m_downTime) <= kTapMs;
}

} // namespace LookupKeys
