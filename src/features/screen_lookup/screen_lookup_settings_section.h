// The screen lookup section of the dictionary settings: the switch (only for a signed-in user), the
// shortcut recorder, the reason the shortcut does not work, and enhanced lookup where the host can
// read the screen. While shown it keeps the host's permissions and health fresh.
#pragma once

#include "features/screen_lookup/screen_lookup_hotkey.h"
#include "platform/clock.h"
#include "platform/observable.h"
#include "widgets/settings_rows.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QSet>

#include <optional>

class ScreenLookupController;
class QPushButton;

// The shortcut chip: shows the shortcut (or "Press a shortcut" while recording) and, while it
// records, takes every key.
class HotkeyChip : public QAbstractButton
{
    Q_OBJECT
public:
    HotkeyChip(const QString &display, bool hasIssue, QWidget *parent = nullptr);
    void setRecordingLook(bool recording);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_display;
    bool m_issue;
    bool m_recording = false;
};

class HotkeyTile : public SettingsTile
{
    Q_OBJECT
public:
    // The longest a tap may be held, by the events' time stamps.
    static constexpr quint64 kTapMaxMs = 400;

    HotkeyTile(ScreenLookupController *controller, const ScreenLookupHotkey &hotkey, bool hasIssue,
               QWidget *parent = nullptr);
    ~HotkeyTile() override;

    bool isRecording() const { return m_recording; }
    HotkeyChip *chip() const { return m_chip; }
    QPushButton *resetButton() const { return m_reset; }
    void startRecording();
    void stopRecording();

Q_SIGNALS:
    void recordingChanged(bool recording);

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // True when the event was the recorder's.
    bool handleKey(QKeyEvent *e);
    void save(const ScreenLookupHotkey &hotkey);
    void toggle();
    void refreshLook();

    ScreenLookupController *m_controller;
    ScreenLookupHotkey m_hotkey;
    HotkeyChip *m_chip;
    QPushButton *m_reset = nullptr;
    bool m_recording = false;
    std::optional<ModifierTapKey> m_pendingTap;
    quint64 m_pendingAt = 0;
    QSet<quint32> m_held;
};

class ScreenLookupSettingsSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr int64_t kRefreshIntervalMs = 2000;

    explicit ScreenLookupSettingsSection(ScreenLookupController *controller, QWidget *parent = nullptr);
    ~ScreenLookupSettingsSection() override;

    SettingsGroup *group() const { return m_group; }
    HotkeyTile *hotkeyTile() const { return m_hotkey; }

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void rebuild();
    void queueRebuild();
    void scheduleRefresh();

    ScreenLookupController *m_controller;
    SettingsGroup *m_group;
    HotkeyTile *m_hotkey = nullptr;
    QList<qk::Worker> m_workers;
    qk::TimerHandle m_timer;
    bool m_shown = false;
    bool m_queued = false;
    bool m_afterRecording = false;
};
