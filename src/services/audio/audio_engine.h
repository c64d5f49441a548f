// The one interface through which the system touches the audio player: load a remote address or a
// local file, control playback, and observe position, duration, the playing flag, the processing
// state and the progress of the disk cache. Positions and durations are in milliseconds.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

enum class AudioEngineState
{
    idle,
    loading,
    buffering,
    ready,
    completed
};

// A failure of the audio player: its error code and, when it gave one, its message.
class AudioEngineError : public std::runtime_error
{
public:
    AudioEngineError(int code, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_code(code)
        , m_message(message)
    {}
    int code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

class AudioEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioEngine() override = default;

    // Replaces the current source and prepares playback (paused) at the initial position; completes
    // when the player has accepted the source, fails when it cannot open it.
    virtual qk::Future<void> load(const QString &url, std::optional<qint64> initialPositionMs) = 0;
    // Completes as soon as playback has started; nobody waits for it to stop.
    virtual qk::Future<void> play() = 0;
    virtual qk::Future<void> pause() = 0;
    virtual qk::Future<void> stop() = 0;
    // Completes once the play head is there; a seek while loading is applied as soon as the audio is
    // open (a later one replaces it, failing the earlier future), and fails when it never opens.
    virtual qk::Future<void> seek(qint64 positionMs) = 0;
    // The caller has already clamped the rate; the pitch is kept.
    virtual qk::Future<void> setSpeed(double speed) = 0;
    virtual qk::Future<void> setVolume(double volume) = 0;
    virtual void dispose() = 0;
    // The file on disk that holds the loaded audio, or none.
    virtual std::optional<QString> cachedAudioFilePath(bool requireComplete) const = 0;

    qk::Rx<qint64> position{0};
    qk::Rx<std::optional<qint64>> duration;
    qk::Rx<bool> playing{false};
    qk::Rx<AudioEngineState> state{AudioEngineState::idle};

Q_SIGNALS:
    // Cache progress 0..1, broadcast to the listeners of the moment (no replay).
    void downloadProgress(double fraction);
    // Playback of the loaded audio stopped short of its end (the network failed for good): the
    // engine stays paused where the audio was heard, and playing again tries once more from there.
    void playbackFailed(int code, const QString &message);
};
