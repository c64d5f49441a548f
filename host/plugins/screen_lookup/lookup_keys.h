// The keys a lookup trigger can be made of, and how a lone tap of a right-hand modifier is told
// from the same key used as a modifier. Pure: fed with X11 keycodes and event times.
#pragma once

#include <QSet>
#include <QStringList>

namespace LookupKeys {

// The keys a shortcut may grab: letters, digits, F1-F12, Enter, Tab, Space, punctuation and the
// navigation block. Escape, Backspace, the keypad and the modifiers themselves are refused.
bool isShortcutUsage(qint64 usbHidUsage);
// "controlRight", "altRight" or "metaRight" as an X11 keycode; 0 for any other name.
quint32 tapKeycode(const QString &name);

// The X modifier bits for "alt", "control", "shift" and "meta" (exact names; others add nothing).
struct ModifierBits
{
    quint16 alt = 0x0008;     // Mod1
    quint16 meta = 0x0040;    // Mod4
    quint16 numLock = 0x0010; // Mod2
};
quint16 modifierMask(const QStringList &names, const ModifierBits &bits);
// The mask with each combination of NumLock and CapsLock, so the grab holds whatever lock is on.
QList<quint16> lockVariants(quint16 mask, const ModifierBits &bits);

class TapDetector
{
public:
    // A tap is released at most this long after it went down.
    static constexpr quint32 kTapMs = 400;

    // 0 watches no key. A change of key forgets a half-made tap.
    void setTapKey(quint32 keycode);
    quint32 tapKey() const { return m_tapKey; }
    // A press of the tap key while it is down is an auto-repeat and changes nothing.
    void keyPressed(quint32 keycode, quint32 time);
    // True when this release completes a tap.
    bool keyReleased(quint32 keycode, quint32 time);

private:
    quint32 m_tapKey = 0;
    bool m_armed = false;
    quint32 m_downTime = 0;
    QSet<quint32> m_down;
};

} // namespace LookupKeys
