// The one playback service: owns the audio engine, holds the episode being played, publishes the
// playback state, saves listening progress (at most every 5 s while playing, and at every pause,
// seek, stop, episode change, end and move to the background) and tells the queue when an episode
// starts. Overlapping starts are settled by the identity of the NowPlaying instance, re-checked
// after every wait. Positions and durations are in milliseconds.
#pragma once

#include "models/now_playing.h"
#include "models/playback_record.h"
#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/audio/audio_engine.h"
#include "services/audio/playback_preferences.h"
#include "services/playback/playback_store.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioPlayerService : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kSaveIntervalMs = 5000;
    static constexpr qint64 kSystemControlsTimeoutMs = 3000;

    struct Options
    {
        // Whether this machine can play audio; a start shows a message instead when it cannot.
        std::function<bool()> isEngineAvailable;
        // Makes the engine on the first start; default: a CachingAudioEngine.
        std::function<std::unique_ptr<AudioEngine>()> createEngine;
        // Shows a toast: translation key, title, duration in ms, replacing any toast on screen.
        std::function<void(const QString &key, const QString &title, int durationMs)> showToast;
    };

    AudioPlayerService(std::function<UserId()> currentUserId,
                       std::function<qk::Future<void>()> initSystemControls,
                       std::function<void(const NowPlayingPtr &)> onEpisodeStarted, PlaybackStore &store,
                       PlaybackPreferences preferences,
                       std::function<qk::Future<QString>(const QString &audioUrl)> resolvePlaybackUrl,
                       Options options = {}, QObject *parent = nullptr);
    ~AudioPlayerService() override;

    // The registered instance, or null.
    static AudioPlayerService *to();

    qk::Future<void> playEpisode(const RssEpisode &episode, const std::optional<QString> &coverUrl,
                                 const QString &showId, const std::optional<QString> &showTitle,
                                 std::optional<qint64> startAtMs = std::nullopt);
    qk::Future<void> playFromRecord(const PlaybackRecord &record);
    qk::Future<void> pause();
    // Completes once playback has started.
    qk::Future<void> resume();
    qk::Future<void> togglePlayPause();
    qk::Future<void> seekTo(qint64 positionMs);
    qk::Future<void> skipBackward(std::optional<qint64> byMs = std::nullopt);
    qk::Future<void> skipForward(std::optional<qint64> byMs = std::nullopt);
    qk::Future<void> volumeUp();
    qk::Future<void> volumeDown();
    // 0 to 1, in tenths as the volume keys step it.
    qk::Future<void> setVolume(double value);
    qk::Future<void> setSpeed(double value);
    qk::Future<void> setSkipBackSeconds(int seconds);
    qk::Future<void> setSkipForwardSeconds(int seconds);
    qk::Future<void> stop();
    // Whether the episode (show id and guid) is the one loaded.
    bool isCurrent(const QString &showId, const QString &guid) const;
    std::optional<QString> cachedAudioFilePath(bool requireComplete = true) const;
    // The root calls this when the application is paused, hidden or detached.
    void onAppPaused();
    // Called by the registry at the end of the process.
    void onClose();

    // The resume position of an episode for the current user: 0 when unknown, finished or played.
    qint64 resumePosition(const QString &showId, const QString &guid) const;

    qk::Rx<NowPlayingPtr> nowPlaying;
    qk::Rx<qint64> position{0};
    qk::Rx<std::optional<qint64>> duration;
    qk::Rx<std::optional<qint64>> engineDuration;
    qk::Rx<std::optional<double>> cacheProgress;
    qk::Rx<bool> isPlaying{false};
    qk::Rx<bool> isBuffering{false};
    qk::Rx<double> speed{1.0};
    qk::Rx<double> volume{1.0};
    qk::Rx<int> skipBackSeconds{15};
    qk::Rx<int> skipForwardSeconds{30};
    qk::Rx<qint64> progressWrites{0};
    qk::Rx<qint64> completedCount{0};

private:
    QCoro::Task<> playEpisodeTask(RssEpisode episode, std::optional<QString> coverUrl, QString showId,
                                  std::optional<QString> showTitle, std::optional<qint64> startAtMs);
    QCoro::Task<> pauseTask();
    QCoro::Task<> seekTask(qint64 positionMs);
    QCoro::Task<> stopTask();
    QCoro::Task<> setSpeedTask(double value);
    qk::Future<void> applyVolume(double value);
    qk::Future<void> saveProgress();
    void startSave();
    qk::Future<void> systemControlsReady();
    void subscribe();
    void cancelSubscriptions();
    void resetToIdle();
    void showStartFailure(const QString &title, std::exception_ptr error);

    std::function<UserId()> m_currentUserId;
    std::function<qk::Future<void>()> m_initSystemControls;
    std::function<void(const NowPlayingPtr &)> m_onEpisodeStarted;
    PlaybackStore *m_store;
    PlaybackPreferences m_preferences;
    std::function<qk::Future<QString>(const QString &)> m_resolvePlaybackUrl;
    Options m_options;

    std::unique_ptr<AudioEngine> m_engine;
    std::vector<qk::Worker> m_subscriptions;
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_failureConnection;
    // While an episode is prepared (before the engine loads it): where it will start.
    std::optional<qint64> m_startPending;
    std::optional<AudioEngineState> m_lastState;
    std::optional<qint64> m_lastSaveMs;
    std::optional<qk::Future<void>> m_systemControls;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
