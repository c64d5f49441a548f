// The audio engine over libmpv: remote addresses play through the disk-caching source, local files
// directly. libmpv's events are drained on the UI thread; positions are polled every 50 ms while
// playing.
#pragma once

#include "services/audio/audio_engine.h"
#include "services/audio/caching_audio_source.h"

#include <QList>
#include <QPair>
#include <QTimer>

#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_event;

struct AudioEngineOptions
{
    // libmpv's audio output ("null", "pulse", "pcm", ...). Empty: the environment variable
    // QUOKKA_AUDIO_OUTPUT, else libmpv's own choice.
    QString audioOutput;
    // The player's cache folder; empty: CachingAudioSource::defaultCacheFolder().
    QString cacheFolder;
    // Further libmpv options, set before initialisation (e.g. "ao-pcm-file").
    QList<QPair<QString, QString>> extraOptions;
    // How long a read of a remote address waits for the network before playback fails.
    int stallTimeoutMs = CachingAudioSource::kDefaultStallTimeoutMs;
};

class CachingAudioEngine final : public AudioEngine
{
    Q_OBJECT
public:
    // Throws AudioEngineError when libmpv cannot be created.
    explicit CachingAudioEngine(AudioEngineOptions options = {}, QObject *parent = nullptr);
    ~CachingAudioEngine() override;

    qk::Future<void> load(const QString &url, std::optional<qint64> initialPositionMs) override;
    qk::Future<void> play() override;
    qk::Future<void> pause() override;
    qk::Future<void> stop() override;
    qk::Future<void> seek(qint64 positionMs) override;
    qk::Future<void> setSpeed(double speed) override;
    qk::Future<void> setVolume(double volume) override;
    void dispose() override;
    std::optional<QString> cachedAudioFilePath(bool requireComplete) const override;

    double cacheProgress() const { return m_cacheProgress; }
    const QString &cacheFolder() const { return m_cacheFolder; }
    // The libmpv options every player of the system is created with.
    static mpv_handle *createPlayer(const AudioEngineOptions &options, QString *error);

private:
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void pollPosition();
    void updatePlaying();
    void failPendingLoad(int code, const QString &message);
    void failPendingSeek(const QString &message);
    void reachedEnd();
    void stopFailed(const QString &message);
    void reopenWhereHeard();
    // Opens target in the player, paused at startMs; ready once the player has opened it.
    qk::Future<void> openTarget(const QByteArray &target, qint64 startMs);
    qk::Future<void> command(std::initializer_list<QByteArray> args);
    qk::Future<void> setProperty(const char *name, double value);

    mpv_handle *m_mpv = nullptr;
    QString m_cacheFolder;
    int m_stallTimeoutMs;
    std::unique_ptr<CachingAudioSource> m_source;
    qk::Worker m_progressSubscription;
    double m_cacheProgress = 0.0;
    std::optional<QString> m_localPath;
    bool m_hasSource = false;

    std::optional<qk::Promise<void>> m_pendingLoad;
    qint64 m_pendingEntry = -1;
    // A seek asked for while the audio opens, applied once it is open.
    std::optional<std::pair<qint64, qk::Promise<void>>> m_pendingSeek;
    // Playback stopped short of the end here; playing again reads from this position.
    std::optional<qint64> m_failedAt;
    // The stream is being opened again after the file changed under it (reopenWhereHeard).
    bool m_reopening = false;
    // Play once the stream opened again by play() is open, unless paused meanwhile.
    bool m_playWhenOpened = false;
    bool m_fileLoaded = false;
    bool m_paused = true;
    bool m_eof = false;
    bool m_pausedForCache = false;
    QTimer m_poll;
    std::atomic<bool> m_drainPosted{false};
};
