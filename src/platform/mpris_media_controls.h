// The desktop media controls as an MPRIS 2 player on the session bus: "org.mpris.MediaPlayer2.
// quokka" (with ".instance<pid>" when another process holds the name), the root and player
// interfaces at /org/mpris/MediaPlayer2. Next and Previous press the outer controls the handler
// published, so they skip episodes or jump within one as the handler chose. Properties change
// notifications go out only when a published property changed (never for the position, which the
// desktop reads on request); Seeked goes out when the position jumps.
#pragma once

#include "platform/system_media_controls.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace qk {

class MprisMediaControls : public QObject, public SystemMediaControls
{
    Q_OBJECT
public:
    static inline const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.quokka");
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // A jump of more than this from where playback would be counts as a seek.
    static constexpr qint64 kSeekToleranceMs = 1000;
    // The speeds the player offers.
    static constexpr double kMinimumRate = 0.5;
    static constexpr double kMaximumRate = 2.0;

    MprisMediaControls(QDBusConnection bus, std::unique_ptr<MediaHandler> handler, QObject *parent = nullptr);
    ~MprisMediaControls() override;

    // Registers the object and the name; false with the reason when the bus refuses.
    bool start(QString *error);
    QString serviceName() const { return m_serviceName; }

    qk::Future<void> configure(const MediaControlsConfig &config) override;
    void publishItem(const std::optional<MediaItem> &item) override;
    void publishState(const MediaPlaybackState &state) override;

    // A bus object path naming an episode: its show id and guid hashed, so any text is safe.
    static QString trackIdFor(const QString &showId, const QString &guid);

    // What the interfaces answer.
    MediaHandler &handler() const { return *m_handler; }
    const std::optional<MediaItem> &item() const { return m_item; }
    const MediaPlaybackState &state() const { return m_state; }
    const MediaControlsConfig &config() const { return m_config; }
    QString playbackStatus() const;
    QVariantMap metadata() const;
    QString trackId() const;
    bool canSeek() const;
    // The outer controls: Previous presses the first, Next the last.
    void pressOuter(bool next);
    void seekTo(qint64 positionMs);

private:
    void emitChanged(const QString &interface, const QVariantMap &changed);
    QVariantMap playerProperties() const;

    QDBusConnection m_bus;
    std::unique_ptr<MediaHandler> m_handler;
    QString m_serviceName;
    bool m_registered = false;
    MediaControlsConfig m_config;
    std::optional<MediaItem> m_item;
    MediaPlaybackState m_state;
    bool m_hasState = false;
    QElapsedTimer m_stateClock;
    class MprisPlayerAdaptor *m_player = nullptr;
};

} // namespace qk
