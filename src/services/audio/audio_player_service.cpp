/*
 * Runs playback of one episode at a time on a single engine that is created at the first start and
 * reused afterwards. A start saves the outgoing episode, publishes the new one, waits for the
 * system controls, resolves the address, then loads, sets speed and volume, and plays. While
 * subscribed, the engine's position, duration, state and signals are copied into the service's own
 * observables, and saveProgress builds its record from those observables, not from the engine.
 * State is therefore saved before it is replaced or reset, and the coroutines check a shared alive
 * flag after a wait before touching members again.
 */
#include "services/audio/audio_player_service.h"

#include "platform/clock.h"
#include "platform/registry.h"
#include "services/audio/audio_backend.h"
#include "services/audio/caching_audio_engine.h"
#include "services/logger/app_logger.h"

#include <algorithm>
#include <cmath>

namespace {

// Measures the gap between saves. A monotonic clock keeps that gap right when the system time is
// changed; the record's own timestamp uses wall-clock time instead.
qint64 monotonicNow()
{
    return qk::Clock::instance().monotonicMs();
}

// Rethrows the stored exception to recover its type, so a std::exception reaches the logger with
// its details. The pointer must not be null, because std::rethrow_exception has undefined
// behaviour for null.
void logWarning(const QString &message, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        AppLogger::instance().w(message, e);
    } catch (...) {
        AppLogger::instance().w(message, QStringLiteral("unknown error"));
    }
}

} // namespace

// The store is kept as a plain pointer, so it must outlive the service. Saved speed and skip
// lengths are published here, before an engine exists; the speed reaches the engine at the next
// start.
AudioPlayerService::AudioPlayerService(std::function<UserId()> currentUserId,
                                       std::function<qk::Future<void>()> initSystemControls,
                                       std::function<void(const NowPlayingPtr &)> onEpisodeStarted,
                                       PlaybackStore &store, PlaybackPreferences preferences,
                                       std::function<qk::Future<QString>(const QString &)> resolvePlaybackUrl,
                                       Options options, QObject *parent)
    : QObject(parent)
    , m_currentUserId(std::move(currentUserId))
    , m_initSystemControls(std::move(initSystemControls))
    , m_onEpisodeStarted(std::move(onEpisodeStarted))
    , m_store(&store)
    , m_preferences(preferences)
    , m_resolvePlaybackUrl(std::move(resolvePlaybackUrl))
    , m_options(std::move(options))
{
    // An empty std::function throws when called, so these two options get defaults. showToast has
    // none, which is why its callers test it first.
    if (!m_options.isEngineAvailable)
        m_options.isEngineAvailable = [] { return AudioBackend::isAvailable(); };
    if (!m_options.createEngine)
        m_options.createEngine = [] { return std::make_unique<CachingAudioEngine>(); };
    speed.set(m_preferences.readSpeed());
    skipBackSeconds.set(m_preferences.readSkipBackSeconds());
    skipForwardSeconds.set(m_preferences.readSkipForwardSeconds());
}

AudioPlayerService::~AudioPlayerService()
{
    onClose();
    *m_alive = false;
}

AudioPlayerService *AudioPlayerService::to()
{
    return qk::Registry::instance().tryFind<AudioPlayerService>();
}

// Listeners are removed before the engine is disposed, so nothing it reports while closing reaches
// the service. The destructor calls this too; a second call finds no subscriptions and no engine.
void AudioPlayerService::onClose()
{
    cancelSubscriptions();
    if (m_engine) {
        m_engine->dispose();
        m_engine.reset();
    }
}

// Already true while the episode is being prepared, because nowPlaying is set before the engine
// loads anything.
bool AudioPlayerService::isCurrent(const QString &showId, const QString &guid) const
{
    const auto &np = nowPlaying();
    return np && np->sameEpisode(showId, guid);
}

qint64 AudioPlayerService::resumePosition(const QString &showId, const QString &guid) const
{
    const auto record = m_store->find(m_currentUserId ? m_currentUserId() : UserId{}, showId, guid);
    if (!record)
        return 0;
    // Progress of 0.95 or more counts as finished: 0.96 restarts at 0, while 0.90 resumes at the
    // stored position. A record without a progress value is judged by its played flag alone.
    if (const auto p = record->progress(); p && *p >= 0.95)
        return 0;
    if (record->played)
        return 0;
    return std::max<qint64>(0, record->positionMs);
}

qk::Future<void> AudioPlayerService::playEpisode(const RssEpisode &episode,
                                                 const std::optional<QString> &coverUrl,
                                                 const QString &showId,
                                                 const std::optional<QString> &showTitle,
                                                 std::optional<qint64> startAtMs)
{
    return qk::toFuture(playEpisodeTask(episode, coverUrl, showId, showTitle, startAtMs));
}

// Passes no start position, so the start looks up the stored position through resumePosition
// instead of using the record's own.
qk::Future<void> AudioPlayerService::playFromRecord(const PlaybackRecord &record)
{
    return playEpisode(record.toEpisode(), record.coverUrl, record.showId, record.showTitle);
}

// Parameters are taken by value because the coroutine outlives the call: references would still
// point at the caller's objects after the first wait.
QCoro::Task<> AudioPlayerService::playEpisodeTask(RssEpisode episode, std::optional<QString> coverUrl,
                                                  QString showId, std::optional<QString> showTitle,
                                                  std::optional<qint64> startAtMs)
{
    // Nothing of the service is touched once it is gone.
    const std::shared_ptr<bool> alive = m_alive;
    if (episode.audioUrl.isEmpty())
        co_return;
    if (!m_options.isEngineAvailable()) {
        AppLogger::instance().w(QStringLiteral("[Player] Audio playback unavailable"),
                                AudioBackend::unavailableReason());
        if (m_options.showToast)
            m_options.showToast(QStringLiteral("player.mediaFeaturePackRequired"), episode.title, 6000);
        co_return;
    }
    // The same episode is not loaded again: it moves to the requested position, if there is one,
    // and plays on.
    if (m_engine && isCurrent(showId, episode.guid)) {
        if (startAtMs)
            co_await seekTo(*startAtMs);
        if (!*alive)
            co_return;
        co_await resume();
        co_return;
    }

    // Must come before nowPlaying, position and duration are overwritten below, since the record
    // of the outgoing episode is built from them.
    co_await saveProgress();
    if (!*alive)
        co_return;
    // Without this, the engine, which may still hold the previous audio, would write its position
    // and duration over the new episode's values.
    cancelSubscriptions();
    // Forgets a completed state of the previous episode, so that the end of this one is counted
    // again.
    m_lastState.reset();

    auto np = std::make_shared<NowPlaying>();
    np->guid = episode.guid;
    np->showId = showId;
    np->title = episode.title;
    np->audioUrl = episode.audioUrl;
    np->showTitle = showTitle;
    np->coverUrl = episode.imageUrl ? episode.imageUrl : coverUrl;
    np->durationMs = episode.durationMs;
    np->isExplicit = episode.isExplicit;
    np->guidIsFallback = episode.guidIsFallback;
    const NowPlayingPtr mine = np;
    nowPlaying.set(mine);
    // The feed's length serves until the engine reports one. engineDuration stays empty until
    // then, which keeps the estimate and the measured value apart.
    duration.set(mine->durationMs);
    engineDuration.set(std::nullopt);
    cacheProgress.set(std::nullopt);
    // An explicit start wins over the saved position, even when it is 0: with 90000 ms stored, a
    // start at 0 plays from the beginning. Negative values become 0.
    qint64 start = std::max<qint64>(0, startAtMs ? *startAtMs : resumePosition(showId, episode.guid));
    position.set(start);
    m_startPending = start;

    co_await systemControlsReady();
    if (!*alive)
        co_return;
    // Another start or a stop during the wait has replaced nowPlaying; that newer action owns the
    // shared state, so this start leaves without resetting anything.
    if (nowPlaying() != mine)
        co_return;

    std::exception_ptr error;
    std::optional<QString> playbackUrl;
    try {
        // Created inside the try, so a factory that throws takes the same failure path as a failed
        // address lookup or load.
        if (!m_engine)
            m_engine = m_options.createEngine();
        subscribe();
        playbackUrl = co_await m_resolvePlaybackUrl(mine->audioUrl);
        if (!*alive)
            co_return;
    } catch (...) {
        error = std::current_exception();
    }
    // With an error the code goes on even when this start has been replaced, so the failure is
    // still logged below.
    if (!error && nowPlaying() != mine)
        co_return;
    if (!error) {
        try {
            // A seek asked for while preparing is where playback starts; later ones the engine keeps.
            start = m_startPending.value_or(start);
            // Cleared before load, so that a seek made during loading goes to the engine. Left
            // set, seekTask would store the target here, where nobody reads it any more.
            m_startPending.reset();
            co_await m_engine->load(*playbackUrl, start);
            if (!*alive)
                co_return;
            if (nowPlaying() != mine)
                co_return;
            // Speed and volume are applied at each start, since they may have been changed while
            // there was no engine to receive them.
            co_await m_engine->setSpeed(speed());
            if (!*alive)
                co_return;
            co_await m_engine->setVolume(volume());
            if (!*alive)
                co_return;
            // Not awaited: a failure to play is logged but does not reset the service. The
            // callback holds its own copy of the guid and no pointer to the service, so it may run
            // after the service is gone.
            auto started = m_engine->play();
            const QString guid = mine->guid;
            started.onFinished([started, guid] {
                if (started.hasError())
                    logWarning(QStringLiteral("Engine play failed guid=") + guid, started.error());
            });
            // Starts the interval for periodic saves, so the first position report after the start
            // does not trigger one at once.
            m_lastSaveMs = monotonicNow();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        logWarning(QStringLiteral("Play episode failed guid=") + mine->guid +
                       QStringLiteral(" attempt=0 playbackUrl=") +
                       (playbackUrl ? *playbackUrl : QStringLiteral("null")),
                   error);
        // A replaced start has logged its error but must not clear the newer episode or show a
        // message for the old one.
        if (nowPlaying() != mine)
            co_return;
        resetToIdle();
        showStartFailure(mine->title, error);
        co_return;
    }
    // Playback has been requested by now, so an exception from the callback is logged and does not
    // undo the start.
    if (m_onEpisodeStarted) {
        try {
            m_onEpisodeStarted(mine);
        } catch (...) {
            logWarning(QStringLiteral("handleEpisodeStarted failed guid=") + mine->guid,
                       std::current_exception());
        }
    }
}

void AudioPlayerService::showStartFailure(const QString &title, std::exception_ptr error)
{
    if (!m_options.showToast)
        return;
    if (AudioBackend::isBackendMissingError(error))
        m_options.showToast(QStringLiteral("player.mediaFeaturePackRequired"), title, 6000);
    else
        m_options.showToast(QStringLiteral("player.loadFailed"), title, 3000);
}

// The initialisation runs once and its future is kept for later starts. Success, failure and
// time-out all complete it normally, so broken system controls delay a start by about 3 seconds at
// most and never fail it.
qk::Future<void> AudioPlayerService::systemControlsReady()
{
    if (m_systemControls)
        return *m_systemControls;
    qk::Promise<void> ready;
    m_systemControls = ready.future();
    if (!m_initSystemControls) {
        ready.setValue();
        return *m_systemControls;
    }
    qk::Clock::instance().singleShot(kSystemControlsTimeoutMs, this, [ready] {
        if (ready.isFinished())
            return;
        AppLogger::instance().w(
            QStringLiteral("Audio background handler init timed out; continuing playback"));
        ready.setValue();
    });
    // The initialiser can fail in two ways, by throwing at once or through its future; both end in
    // a log entry and a completed wait.
    try {
        auto init = m_initSystemControls();
        init.onFinished([init, ready] {
            if (init.hasError() && !ready.isFinished())
                logWarning(QStringLiteral("Audio background handler init failed"), init.error());
            ready.setValue();
        });
    } catch (...) {
        logWarning(QStringLiteral("Audio background handler init failed"), std::current_exception());
        ready.setValue();
    }
    return *m_systemControls;
}

// Must be paired with cancelSubscriptions before the next call; otherwise the reused engine would
// have two sets of listeners, and saves and completions would be doubled.
void AudioPlayerService::subscribe()
{
    AudioEngine *e = m_engine.get();
    m_subscriptions.push_back(e->position.listen(this, [this](const qint64 &v) {
        position.set(v);
        // saveProgress moves m_lastSaveMs, so a save made by a pause or seek also restarts the
        // interval. After a save at 10000, a report at 12000 is skipped and one at 15000 saves.
        if (!m_lastSaveMs || monotonicNow() - *m_lastSaveMs >= kSaveIntervalMs)
            startSave();
    }));
    m_subscriptions.push_back(e->duration.listen(this, [this](const std::optional<qint64> &v) {
        if (!v)
            return; // keep the feed's estimate until the engine knows better
        duration.set(v);
        engineDuration.set(v);
    }));
    m_subscriptions.push_back(e->playing.listen(this, [this](const bool &v) { isPlaying.set(v); }));
    m_subscriptions.push_back(e->state.listen(this, [this](const AudioEngineState &s) {
        isBuffering.set(s == AudioEngineState::loading || s == AudioEngineState::buffering);
        // Reacts to the change into completed, not to repeated reports of it. The position is
        // moved to the full duration first, so the save that follows records the end.
        if (s == AudioEngineState::completed && m_lastState != AudioEngineState::completed) {
            if (duration())
                position.set(*duration());
            startSave();
            completedCount.set(completedCount() + 1);
        }
        m_lastState = s;
    }));
    m_progressConnection =
        connect(e, &AudioEngine::downloadProgress, this, [this](double v) { cacheProgress.set(v); });
    // Playback that stopped short of the end keeps the position where it was heard.
    m_failureConnection = connect(e, &AudioEngine::playbackFailed, this, [this](int, const QString &message) {
        const auto np = nowPlaying();
        AppLogger::instance().w(
            QStringLiteral("[Player] Playback failed guid=") + (np ? np->guid : QString()), message);
        startSave();
    });
}

// The two signal connections are not in m_subscriptions and have to be disconnected separately.
void AudioPlayerService::cancelSubscriptions()
{
    for (auto &w : m_subscriptions)
        w.cancel();
    m_subscriptions.clear();
    disconnect(m_progressConnection);
    disconnect(m_failureConnection);
}

// Clears what belongs to the episode. The engine, its subscriptions, the speed and the volume stay
// for the next start.
void AudioPlayerService::resetToIdle()
{
    m_startPending.reset();
    nowPlaying.set(nullptr);
    isPlaying.set(false);
    isBuffering.set(false);
    position.set(0);
    duration.set(std::nullopt);
    engineDuration.set(std::nullopt);
    cacheProgress.set(std::nullopt);
}

// The record is filled before the function returns, so a caller may replace the episode's state
// while the write is still running. Without an episode or a guid there is nothing to file it
// under, and the result is ready at once.
qk::Future<void> AudioPlayerService::saveProgress()
{
    const auto np = nowPlaying();
    if (!np || np->guid.isEmpty())
        return qk::Future<void>::ready();
    // Set before the write finishes, so a slow or failing store is not called again at each
    // position report.
    m_lastSaveMs = monotonicNow();
    PlaybackRecord r;
    r.showId = np->showId;
    r.rssGuid = np->guid;
    r.title = np->title;
    r.audioUrl = np->audioUrl;
    r.showTitle = np->showTitle;
    r.coverUrl = np->coverUrl;
    r.durationMs = duration() ? duration() : np->durationMs;
    r.isExplicit = np->isExplicit;
    r.positionMs = position();
    r.updatedAtMs = qk::Clock::instance().nowMs();
    auto written = m_store->upsertProgress(m_currentUserId ? m_currentUserId() : UserId{}, r);
    // The write can finish after the service is destroyed; the guarded pointer is null then.
    // progressWrites counts successful writes only.
    QPointer<AudioPlayerService> self(this);
    written.onFinished([self, written] {
        if (self && !written.hasError())
            self->progressWrites.set(self->progressWrites() + 1);
    });
    return written;
}

void AudioPlayerService::startSave()
{
    (void)saveProgress();
}

void AudioPlayerService::onAppPaused()
{
    startSave();
}

qk::Future<void> AudioPlayerService::pause()
{
    return qk::toFuture(pauseTask());
}

QCoro::Task<> AudioPlayerService::pauseTask()
{
    // Nothing of the service is touched once it is gone.
    const std::shared_ptr<bool> alive = m_alive;
    if (m_engine)
        co_await m_engine->pause();
    if (!*alive)
        co_return;
    // Saved after the engine has paused, so the position includes what it reported until then.
    co_await saveProgress();
}

qk::Future<void> AudioPlayerService::resume()
{
    if (!m_engine)
        return qk::Future<void>::ready();
    return m_engine->play();
}

qk::Future<void> AudioPlayerService::togglePlayPause()
{
    return isPlaying() ? pause() : resume();
}

qk::Future<void> AudioPlayerService::seekTo(qint64 positionMs)
{
    return qk::toFuture(seekTask(positionMs));
}

QCoro::Task<> AudioPlayerService::seekTask(qint64 positionMs)
{
    // Nothing of the service is touched once it is gone.
    const std::shared_ptr<bool> alive = m_alive;
    const qint64 target = std::max<qint64>(0, positionMs);
    // Published before the engine moves, so quick skips add up: two of 30 s from 60 s aim at 90 s
    // and then 120 s, unless the engine reports a position in between.
    position.set(target);
    if (m_startPending) {
        // The episode is still being prepared: it starts there (see playEpisodeTask).
        m_startPending = target;
        co_return;
    }
    if (m_engine) {
        try {
            co_await m_engine->seek(target);
        } catch (...) {
            // Not applied (replaced by a later seek, or the audio never opened): nothing to save.
            co_return;
        }
    }
    if (!*alive)
        co_return;
    co_await saveProgress();
}

qk::Future<void> AudioPlayerService::skipBackward(std::optional<qint64> byMs)
{
    // Widened to 64 bits before multiplying, so large second counts cannot overflow an int. With
    // 15 s set and the position at 10000, the target is 0, not -5000.
    const qint64 d = byMs.value_or(qint64(skipBackSeconds()) * 1000);
    return seekTo(std::max<qint64>(0, position() - d));
}

qk::Future<void> AudioPlayerService::skipForward(std::optional<qint64> byMs)
{
    const qint64 d = byMs.value_or(qint64(skipForwardSeconds()) * 1000);
    qint64 target = position() + d;
    // At 100000 of 120000 ms, a 30 s skip lands on 120000. While the duration is unknown the
    // target has no upper limit.
    if (duration())
        target = std::min(target, *duration());
    return seekTo(target);
}

qk::Future<void> AudioPlayerService::applyVolume(double value)
{
    // Tenths, so that ten steps down from full land exactly on silence.
    volume.set(std::round(std::clamp(value, 0.0, 1.0) * 10.0) / 10.0);
    // Without an engine the value is just kept, and the next start applies it. Rounding turns 0.46
    // into 0.5.
    if (m_engine)
        return m_engine->setVolume(volume());
    return qk::Future<void>::ready();
}

qk::Future<void> AudioPlayerService::volumeUp()
{
    return applyVolume(volume() + 0.1);
}

qk::Future<void> AudioPlayerService::volumeDown()
{
    return applyVolume(volume() - 0.1);
}

qk::Future<void> AudioPlayerService::setVolume(double value)
{
    return applyVolume(value);
}

qk::Future<void> AudioPlayerService::setSpeed(double value)
{
    return qk::toFuture(setSpeedTask(value));
}

QCoro::Task<> AudioPlayerService::setSpeedTask(double value)
{
    // Nothing of the service is touched once it is gone.
    const std::shared_ptr<bool> alive = m_alive;
    const double clamped = PlaybackPreferences::clampSpeed(value);
    // The published, applied and stored speeds are the same clamped value. It is published first,
    // so a start that runs meanwhile already reads it.
    speed.set(clamped);
    if (m_engine)
        co_await m_engine->setSpeed(clamped);
    if (!*alive)
        co_return;
    co_await m_preferences.writeSpeed(clamped);
}

qk::Future<void> AudioPlayerService::setSkipBackSeconds(int seconds)
{
    skipBackSeconds.set(PlaybackPreferences::clampSkipSeconds(seconds));
    return m_preferences.writeSkipBackSeconds(seconds);
}

qk::Future<void> AudioPlayerService::setSkipForwardSeconds(int seconds)
{
    skipForwardSeconds.set(PlaybackPreferences::clampSkipSeconds(seconds));
    return m_preferences.writeSkipForwardSeconds(seconds);
}

qk::Future<void> AudioPlayerService::stop()
{
    return qk::toFuture(stopTask());
}

QCoro::Task<> AudioPlayerService::stopTask()
{
    // Nothing of the service is touched once it is gone.
    const std::shared_ptr<bool> alive = m_alive;
    // Comes before resetToIdle, which clears the episode and sets the position to 0; saved
    // afterwards, the listening position would be lost.
    co_await saveProgress();
    if (!*alive)
        co_return;
    if (m_engine)
        co_await m_engine->stop();
    if (!*alive)
        co_return;
    resetToIdle();
}

std::optional<QString> AudioPlayerService::cachedAudioFilePath(bool requireComplete) const
{
    if (!m_engine)
        return std::nullopt;
    return m_engine->cachedAudioFilePath(requireComplete);
}
