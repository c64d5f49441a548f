// The window's keyboard shortcuts: Space plays or pauses, Left and Right skip by the stored
// intervals, Up and Down change the volume, Ctrl+F opens search. One application-wide filter sees
// every key before the other application filters (it reinstalls itself after each top-level page
// change, since Qt asks the newest filter first). The playback keys act only with no Ctrl, Shift,
// Alt or Super held, only while an episode is loaded and no text field has focus, and never when
// the focused view takes the key itself (it accepts the shortcut override, as the speed ruler
// does). Each playback key confirms itself with an indicator pill over the current pane that fades
// 700 ms after the last key.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <variant>

class AudioPlayerService;
class QTimer;
class QVariantAnimation;

struct SkipHud
{
    bool forward = false;
    int seconds = 0;
    bool operator==(const SkipHud &) const = default;
};
struct PlayStateHud
{
    // True when the toggle started playback.
    bool playing = false;
    bool operator==(const PlayStateHud &) const = default;
};
struct VolumeHud
{
    int percent = 0;
    bool operator==(const VolumeHud &) const = default;
};
using HudContent = std::variant<SkipHud, PlayStateHud, VolumeHud>;

enum class ShortcutIntent
{
    togglePlayPause,
    skipBackward,
    skipForward,
    volumeUp,
    volumeDown,
    openSearch
};

// The indicator layer: a glass pill with the glyph of the content (and the percent for the volume),
// drawn at the layer's opacity, with room around it for its shadow. It never takes the mouse or
// the focus.
class KeyboardHudPill : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 40;

    explicit KeyboardHudPill(QWidget *parent = nullptr);
    void setContent(const HudContent &content);
    const HudContent &content() const { return m_content; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // The pill alone, without the shadow's room.
    QSize pillSize() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    HudContent m_content;
    double m_opacity = 0;
};

class PlaybackShortcuts : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHideAfterMs = 700;
    static constexpr int kFadeInMs = 120;
    static constexpr int kFadeOutMs = 200;
    static constexpr int kWideBottom = 120;
    static constexpr int kCompactBottom = 200;

    // Installs the handler for the window of root; the indicator is laid over root.
    explicit PlaybackShortcuts(QWidget *root);
    ~PlaybackShortcuts() override;

    // The registered playback service, or null.
    static AudioPlayerService *service();
    // Whether the keyboard focus lies in an editable text field.
    static bool textEditing();
    // The intent of a key with its modifiers, or none (Num Lock and the keypad flag are ignored).
    static std::optional<ShortcutIntent> intentFor(int key, Qt::KeyboardModifiers modifiers);

    void showHud(const HudContent &content);
    // Moves the handler ahead of every application filter installed since.
    void reinstall();

    std::optional<HudContent> hud() const { return m_hud; }
    bool hudVisible() const { return m_visible; }
    QWidget *hudLayer() const { return m_layer; }
    // The pill's box in root coordinates, for the current pane and layout.
    QRect hudRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handle(ShortcutIntent intent);
    void fadeTo(double opacity);
    void placeHud();

    QPointer<QWidget> m_root;
    std::optional<HudContent> m_hud;
    bool m_visible = false;
    bool m_probing = false;
    KeyboardHudPill *m_layer = nullptr;
    QVariantAnimation *m_fade = nullptr;
    QTimer *m_hideTimer = nullptr;
};
