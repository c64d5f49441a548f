// Physical keys as USB HID usages (keyboard page 7, shifted left by 16 bits, plus the usage id),
// from the X11 keycodes of the evdev driver (the kernel's key code plus 8). The one table shared by
// the shortcut recorder and the host's key grab, so both name a key the same way.
#pragma once

#include <QtGlobal>

#include <optional>

namespace UsbHid {

constexpr quint32 kKeyboardPage = 0x70000;

// The usage of the key with this X11 keycode, or none for a key the table does not know.
std::optional<quint32> usageForX11Keycode(quint32 keycode);
// The X11 keycode of a usage (the inverse of the table), or none.
std::optional<quint32> x11KeycodeForUsage(quint32 usage);

// X11 keycodes of the modifier keys, told apart by side.
namespace X11 {
constexpr quint32 kControlLeft = 37;
constexpr quint32 kControlRight = 105;
constexpr quint32 kAltLeft = 64;
constexpr quint32 kAltRight = 108;
constexpr quint32 kShiftLeft = 50;
constexpr quint32 kShiftRight = 62;
constexpr quint32 kSuperLeft = 133;
constexpr quint32 kSuperRight = 134;
constexpr quint32 kCapsLock = 66;
} // namespace X11

} // namespace UsbHid
