// How a screen lookup starts and how the panel is dismissed: the shortcut grabbed on the X root
// window, a lone tap of a right-hand modifier, and, while the panel is up, Escape and mouse
// buttons. Events are watched on a connection of our own, never intercepted. UI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>

#include <memory>

class LookupTrigger : public QObject
{
    Q_OBJECT
public:
    struct Shortcut
    {
        QStringList modifiers;
        // USB HID usage: page in bits 16 and up, id in the low 16 bits.
        qint64 usbHidUsage = 0;
        // A modifier tap in place of the shortcut when not empty.
        QString tapKey;
    };

    explicit LookupTrigger(QObject *parent = nullptr);
    ~LookupTrigger() override;

    // Grabs the shortcut (or arms the tap) while active and not recording, releasing what was
    // held before. "ok", "conflict" (another client holds the combination) or "restricted".
    QString registerShortcut(const Shortcut &shortcut, bool active, bool recording);
    void unregisterShortcut();
    // Escape and button presses are reported only while the panel is visible.
    void setPanelVisible(bool visible);

Q_SIGNALS:
    void triggered();
    void escapePressed();
    // Buttons 1-3, 8 and 9 (never the wheel), at the pointer's screen position.
    void buttonPressed(QPoint screenPoint);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
