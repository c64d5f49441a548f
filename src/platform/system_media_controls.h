// The desktop's media controls (media keys, the panel's player applet, the lock screen): one
// handler mirrors the player into a media item and a playback state and receives the commands the
// desktop sends back. The facility behind it is the session bus's MPRIS interface on Linux.
#pragma once

#include "platform/future.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace qk {

// What the facility is configured with. Most settings concern phone notifications and change
// nothing on a desktop; they are kept so every platform gets the same configuration.
struct MediaControlsConfig
{
    bool resumeOnClick = true;
    QString notificationChannelId;
    QString notificationChannelName;
    QString notificationIcon;
    bool showNotificationBadge = false;
    bool notificationClickStartsActivity = true;
    bool ongoingNotification = true;
    bool stopForegroundOnPause = true;
    int fastForwardSeconds = 30;
    int rewindSeconds = 15;
    bool preloadArtwork = false;
};

struct MediaItem
{
    QString id;
    // Names the track on the bus with id; outside text, never used raw in a bus path.
    QString showId;
    QString title;
    QString album;
    std::optional<QString> artist;
    std::optional<qint64> durationMs;
    std::optional<QUrl> artUri;
    bool playable = true;
    bool operator==(const MediaItem &) const = default;
};

enum class MediaControl
{
    skipToPrevious,
    rewind,
    play,
    pause,
    skipToNext,
    fastForward
};

enum class MediaAction
{
    seek,
    seekForward,
    seekBackward,
    skipToNext,
    skipToPrevious
};

struct MediaPlaybackState
{
    QList<MediaControl> controls;
    QList<MediaAction> systemActions;
    QList<int> compactActionIndices;
    bool buffering = false;
    bool playing = false;
    qint64 positionMs = 0;
    double speed = 1.0;
    // 0 (silent) to 1 (full).
    double volume = 1.0;
    bool operator==(const MediaPlaybackState &) const = default;
};

class SystemMediaControls;

// The facility's handler: the commands the desktop sends; publish through the facility.
class MediaHandler
{
public:
    virtual ~MediaHandler() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() {}
    virtual void seek(qint64 positionMs) = 0;
    virtual void rewind() = 0;
    virtual void fastForward() = 0;
    virtual void skipToNext() = 0;
    virtual void skipToPrevious() = 0;
    // The speed and the volume the desktop asks for, already within the published ranges.
    virtual void setSpeed(double speed) = 0;
    virtual void setVolume(double volume) = 0;
    // The position now (asked when the desktop reads it, not pushed).
    virtual qint64 currentPositionMs() const = 0;

    void attach(SystemMediaControls *controls) { m_controls = controls; }
    SystemMediaControls *controls() const { return m_controls; }

private:
    SystemMediaControls *m_controls = nullptr;
};

// What the desktop's Raise asks of the program (to bring its main window forward). The application
// registers it; the media controls find it in the registry.
class MediaControlsRaise
{
public:
    virtual ~MediaControlsRaise() = default;
    virtual void raise() = 0;
};

class SystemMediaControls
{
public:
    virtual ~SystemMediaControls() = default;
    // False for a facility that only records (nothing on screen to reconfigure).
    virtual bool hasNativeImplementation() const { return true; }
    virtual qk::Future<void> configure(const MediaControlsConfig &config) = 0;
    // none: nothing is loaded.
    virtual void publishItem(const std::optional<MediaItem> &item) = 0;
    virtual void publishState(const MediaPlaybackState &state) = 0;

    // The process's facility, or null before init.
    static SystemMediaControls *instance();
    // Starts the facility once with config and the handler that builder makes; fails when the
    // facility cannot start (no session bus).
    static qk::Future<void> init(const MediaControlsConfig &config,
                                 std::function<std::unique_ptr<MediaHandler>()> builder);
    // Replaces the facility made by init (tests); takes ownership.
    static void install(std::unique_ptr<SystemMediaControls> controls);
};

} // namespace qk
