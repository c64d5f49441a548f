// The playback service as the desktop's media controls see it: its episode as the media item, its
// state as the playback state, and the controls' commands as calls on the service or the queue.
// An episode known to be under 7 minutes gets previous and next (episodes) as its outer controls;
// any other episode, or one whose length is not known yet, rewind and fast forward by the stored
// intervals, so a change of interval changes what the outer buttons do.
#pragma once

#include "models/now_playing.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "platform/system_media_controls.h"

#include <QObject>

#include <optional>
#include <vector>

class AudioPlayerService;

class PodcastAudioHandler : public QObject, public qk::MediaHandler
{
    Q_OBJECT
public:
    static constexpr qint64 kShortEpisodeMs = 420'000;

    explicit PodcastAudioHandler(AudioPlayerService &service, QObject *parent = nullptr);
    ~PodcastAudioHandler() override;

    static qk::MediaControlsConfig configFor(int skipForwardSeconds, int skipBackSeconds);
    static bool isShortEpisode(std::optional<qint64> durationMs);
    static qk::MediaPlaybackState stateFor(bool playing, bool buffering, qint64 positionMs, double speed,
                                           std::optional<qint64> durationMs, double volume = 1.0);
    // localCover: the downloaded cover's path, when there is one.
    static std::optional<qk::MediaItem> itemFor(const NowPlayingPtr &nowPlaying,
                                                std::optional<qint64> durationMs,
                                                const std::optional<QString> &localCover);

    // Publishes the media item and the playback state now (the facility calls it once attached).
    void publishAll();

    void play() override;
    void pause() override;
    void stop() override;
    void seek(qint64 positionMs) override;
    void rewind() override;
    void fastForward() override;
    void skipToNext() override;
    void skipToPrevious() override;
    void setSpeed(double speed) override;
    void setVolume(double volume) override;
    qint64 currentPositionMs() const override;

private:
    void publishItem();
    void publishState();
    void syncSkipIntervals();

    AudioPlayerService &m_service;
    std::vector<qk::Worker> m_watchers;
};

// Starts the desktop's media controls for the playback service; fails without a session bus.
qk::Future<void> initPodcastAudioService(AudioPlayerService &service);
