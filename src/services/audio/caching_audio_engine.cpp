#include "services/audio/caching_audio_engine.h"

#include "services/logger/app_logger.h"

#include <QFileInfo>
#include <QUrl>

#include "services/audio/mpv_library.h"

#include <clocale>
#include <cmath>
#include <utility>
#include <vector>

namespace {

enum ObservedProperty : uint64_t
{
    kDuration = 1,
    kPause,
    kPausedForCache,
    kEofReached
};

constexpr int kPositionPollMs = 50;
// The end reported this close to the duration is the end of the audio (durations of streams
// without an index are estimates).
constexpr qint64 kEndMarginMs = 2000;

AudioEngineError mpvError(int code)
{
    return AudioEngineError(code, QString::fromUtf8(mpv().errorString(code)));
}

qk::Future<void> failed(int code, const QString &message)
{
    return qk::Future<void>::failed(std::make_exception_ptr(AudioEngineError(code, message)));
}

qk::Future<void> fromStatus(int status)
{
    if (status >= 0)
        return qk::Future<void>::ready();
    return qk::Future<void>::failed(std::make_exception_ptr(mpvError(status)));
}

} // namespace

mpv_handle *CachingAudioEngine::createPlayer(const AudioEngineOptions &options, QString *error)
{
    // libmpv refuses to start under a locale whose decimal separator is not a dot.
    std::setlocale(LC_NUMERIC, "C");
    QString loadError;
    if (!mpvLibrary(&loadError)) {
        if (error)
            *error = loadError;
        return nullptr;
    }
    mpv_handle *h = mpv().create();
    if (!h) {
        if (error)
            *error = QStringLiteral("mpv_create failed");
        return nullptr;
    }
    QString ao = options.audioOutput;
    if (ao.isEmpty())
        ao = qEnvironmentVariable("QUOKKA_AUDIO_OUTPUT");
    std::vector<std::pair<QByteArray, QByteArray>> opts = {
        {"vo", "null"},
        {"vid", "no"},
        {"audio-display", "no"},
        {"terminal", "no"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"input-default-bindings", "no"},
        {"idle", "yes"},
        // The episode stays loaded at its end, so it can be sought back and played again.
        {"keep-open", "yes"},
        // A demuxer cache lets a seek back be served while a read far ahead is still waiting.
        {"cache", "yes"},
        // Without it a seek far ahead reads the whole stream up to the target.
        {"demuxer-lavf-o", "fflags=+fastseek"},
        // libmpv skips forward by reading when the target lies within this buffer; keep it small
        // so that a seek ahead of the cached prefix reaches the source as a seek.
        {"stream-buffer-size", "16KiB"},
        // Play silently, in real time, when the machine has no sound device.
        {"audio-fallback-to-null", "yes"},
    };
    if (!ao.isEmpty())
        opts.emplace_back("ao", ao.toUtf8());
    for (const auto &[k, v] : options.extraOptions)
        opts.emplace_back(k.toUtf8(), v.toUtf8());
    for (const auto &[k, v] : opts) {
        const int rc = mpv().setOptionString(h, k.constData(), v.constData());
        if (rc < 0) {
            if (error)
                *error = QStringLiteral("option %1: %2")
                             .arg(QString::fromUtf8(k), QString::fromUtf8(mpv().errorString(rc)));
            mpv().terminateDestroy(h);
            return nullptr;
        }
    }
    const int rc = mpv().initialize(h);
    if (rc < 0) {
        if (error)
            *error = QStringLiteral("mpv_initialize: %1").arg(QString::fromUtf8(mpv().errorString(rc)));
        mpv().terminateDestroy(h);
        return nullptr;
    }
    return h;
}

CachingAudioEngine::CachingAudioEngine(AudioEngineOptions options, QObject *parent)
    : AudioEngine(parent)
    , m_cacheFolder(options.cacheFolder.isEmpty() ? CachingAudioSource::defaultCacheFolder()
                                                  : options.cacheFolder)
    , m_stallTimeoutMs(options.stallTimeoutMs)
{
    QString error;
    m_mpv = createPlayer(options, &error);
    if (!m_mpv)
        throw AudioEngineError(MPV_ERROR_UNINITIALIZED, error);
    mpv().streamCbAddRo(m_mpv, CachingAudioSource::kProtocol, nullptr, &CachingAudioSource::openStream);
    mpv().observeProperty(m_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv().observeProperty(m_mpv, kPause, "pause", MPV_FORMAT_FLAG);
    mpv().observeProperty(m_mpv, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv().observeProperty(m_mpv, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    int yes = 1;
    mpv().setProperty(m_mpv, "pause", MPV_FORMAT_FLAG, &yes);

    m_poll.setInterval(kPositionPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { pollPosition(); });

    // Called on libmpv's threads; the events are read on ours.
    mpv().setWakeupCallback(
        m_mpv,
        [](void *ctx) {
            auto *self = static_cast<CachingAudioEngine *>(ctx);
            if (self->m_drainPosted.exchange(true))
                return;
            QMetaObject::invokeMethod(
                self, [self] { self->drainEvents(); }, Qt::QueuedConnection);
        },
        this);
}

CachingAudioEngine::~CachingAudioEngine()
{
    dispose();
}

void CachingAudioEngine::dispose()
{
    m_reopening = false;
    m_progressSubscription.cancel();
    m_poll.stop();
    if (m_source)
        m_source->cancel();
    if (m_mpv) {
        mpv().setWakeupCallback(m_mpv, nullptr, nullptr);
        mpv().terminateDestroy(m_mpv);
        m_mpv = nullptr;
    }
    m_source.reset();
    if (m_pendingLoad) {
        m_pendingLoad->setException(
            std::make_exception_ptr(AudioEngineError(MPV_ERROR_GENERIC, QStringLiteral("engine disposed"))));
        m_pendingLoad.reset();
    }
    failPendingSeek(QStringLiteral("engine disposed"));
}

void CachingAudioEngine::drainEvents()
{
    m_drainPosted = false;
    while (m_mpv) {
        mpv_event *ev = mpv().waitEvent(m_mpv, 0);
        if (ev->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*ev);
    }
}

void CachingAudioEngine::failPendingLoad(int code, const QString &message)
{
    if (!m_pendingLoad)
        return;
    auto promise = *m_pendingLoad;
    m_pendingLoad.reset();
    promise.setException(std::make_exception_ptr(AudioEngineError(code, message)));
}

void CachingAudioEngine::failPendingSeek(const QString &message)
{
    if (!m_pendingSeek)
        return;
    auto promise = m_pendingSeek->second;
    m_pendingSeek.reset();
    promise.setException(std::make_exception_ptr(AudioEngineError(MPV_ERROR_GENERIC, message)));
}

// The player reached the end of what it could read: the end of the audio only when the source
// served every byte and the play head is at the duration; else playback failed where it was heard.
void CachingAudioEngine::reachedEnd()
{
    const bool sourceFailed = m_source && (m_source->readFailed() || !m_source->servedToEnd());
    // The play head itself: the last poll may be a while ago when the output runs fast.
    qint64 at = position();
    double seconds = 0;
    if (m_mpv && mpv().getProperty(m_mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds) >= 0 &&
        std::isfinite(seconds))
        at = std::max(at, qint64(std::llround(seconds * 1000.0)));
    const bool short_ = duration() && at < *duration() - kEndMarginMs;
    if (!sourceFailed && !short_) {
        m_failedAt.reset();
        // The end is announced while the last audio still drains: report the end itself.
        if (duration())
            position.set(*duration());
        state.set(AudioEngineState::completed);
        return;
    }
    if (sourceFailed && m_source->fileChangedUnderReader()) {
        reopenWhereHeard();
        return;
    }
    stopFailed(sourceFailed ? QStringLiteral("the audio could not be read from the network")
                            : QStringLiteral("the audio ended before its duration"));
}

void CachingAudioEngine::stopFailed(const QString &message)
{
    m_eof = false;
    m_failedAt = position();
    int yes = 1;
    mpv().setProperty(m_mpv, "pause", MPV_FORMAT_FLAG, &yes);
    m_paused = true;
    state.set(AudioEngineState::ready);
    AppLogger::instance().w(QStringLiteral("[Audio] Playback stopped at %1 ms").arg(position()), message);
    Q_EMIT playbackFailed(MPV_ERROR_LOADING_FAILED, message);
}

// The stream holds the first bytes of a file the server no longer proves to have (it changed, or it
// has no validator that could prove it did not): reading on would splice two files, so the file as
// it is now is opened where it was heard and plays on. Only when that fails does playback stop.
void CachingAudioEngine::reopenWhereHeard()
{
    const qint64 heard = position();
    AppLogger::instance().i(
        QStringLiteral("[Audio] The file changed on the server; opened again at %1 ms").arg(heard));
    m_eof = false;
    m_failedAt = heard;
    m_reopening = true;
    auto played = play();
    QPointer<CachingAudioEngine> self(this);
    played.onFinished([self, played] {
        // A stop, another load or the engine's end ends the reopening without a failure.
        if (!self || !std::exchange(self->m_reopening, false) || !played.hasError())
            return;
        self->stopFailed(QStringLiteral("the audio could not be read from the network"));
    });
}

void CachingAudioEngine::handleEvent(const mpv_event &ev)
{
    switch (ev.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *p = static_cast<const mpv_event_property *>(ev.data);
        if (ev.reply_userdata == kDuration) {
            if (p->format == MPV_FORMAT_DOUBLE && std::isfinite(*static_cast<double *>(p->data)))
                duration.set(qint64(std::llround(*static_cast<double *>(p->data) * 1000.0)));
        } else if (p->format == MPV_FORMAT_FLAG) {
            const bool on = *static_cast<int *>(p->data) != 0;
            if (ev.reply_userdata == kPause) {
                m_paused = on;
                updatePlaying();
            } else if (ev.reply_userdata == kPausedForCache) {
                m_pausedForCache = on;
                if (m_fileLoaded && !m_eof)
                    state.set(on ? AudioEngineState::buffering : AudioEngineState::ready);
            } else if (ev.reply_userdata == kEofReached) {
                m_eof = on;
                if (!m_fileLoaded)
                    break;
                if (on) {
                    reachedEnd();
                } else {
                    state.set(m_pausedForCache ? AudioEngineState::buffering : AudioEngineState::ready);
                }
                updatePlaying();
            }
        }
        break;
    }
    case MPV_EVENT_START_FILE: {
        const auto *s = static_cast<const mpv_event_start_file *>(ev.data);
        if (m_pendingEntry < 0 && m_pendingLoad)
            m_pendingEntry = s->playlist_entry_id;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        m_fileLoaded = true;
        m_eof = false;
        state.set(AudioEngineState::ready);
        if (m_pendingLoad) {
            auto promise = *m_pendingLoad;
            m_pendingLoad.reset();
            promise.setValue();
        }
        if (m_pendingSeek) {
            // Where the user asked to be while it opened: the play head starts there.
            auto [target, promise] = *m_pendingSeek;
            m_pendingSeek.reset();
            auto applied = seek(target);
            applied.onFinished([applied, promise] {
                if (applied.hasError())
                    promise.setException(applied.error());
                else
                    promise.setValue();
            });
            break;
        }
        pollPosition();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        pollPosition();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *e = static_cast<const mpv_event_end_file *>(ev.data);
        const bool ours = m_pendingLoad && (m_pendingEntry < 0 || e->playlist_entry_id == m_pendingEntry);
        if (e->reason == MPV_END_FILE_REASON_ERROR) {
            const QString message = QString::fromUtf8(mpv().errorString(e->error));
            if (ours) {
                failPendingLoad(e->error, message);
            } else if (m_fileLoaded) {
                AppLogger::instance().w(QStringLiteral("[Audio] Playback stopped by an error"), message);
            }
        } else if (ours) {
            failPendingLoad(MPV_ERROR_LOADING_FAILED, QStringLiteral("load replaced"));
            break;
        }
        if (!m_pendingLoad) {
            m_fileLoaded = false;
            m_eof = false;
            if (e->reason == MPV_END_FILE_REASON_EOF)
                reachedEnd();
            else
                state.set(AudioEngineState::idle);
            updatePlaying();
        }
        break;
    }
    default:
        break;
    }
}

void CachingAudioEngine::updatePlaying()
{
    const bool isPlaying = m_fileLoaded && !m_paused && !m_eof;
    playing.set(isPlaying);
    if (isPlaying && !m_poll.isActive())
        m_poll.start();
    else if (!isPlaying)
        m_poll.stop();
}

void CachingAudioEngine::pollPosition()
{
    if (!m_mpv || !m_fileLoaded || m_eof)
        return;
    double seconds = 0;
    if (mpv().getProperty(m_mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds) >= 0 && std::isfinite(seconds))
        position.set(std::max<qint64>(0, qint64(std::llround(seconds * 1000.0))));
}

qk::Future<void> CachingAudioEngine::load(const QString &url, std::optional<qint64> initialPositionMs)
{
    if (!m_mpv)
        return failed(MPV_ERROR_UNINITIALIZED, QStringLiteral("engine disposed"));
    m_reopening = false;
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    QByteArray target;
    m_progressSubscription.cancel();
    if (scheme == QLatin1String("file")) {
        m_source.reset();
        m_localPath = parsed.toLocalFile();
        m_cacheProgress = 1.0;
        target = m_localPath->toUtf8();
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        m_localPath.reset();
        // The old source ends (its transfer stopped, its file closed) before a new one opens the
        // same ".part".
        m_source.reset();
        m_source = std::make_unique<CachingAudioSource>(url, m_cacheFolder, nullptr, m_stallTimeoutMs);
        m_cacheProgress = m_source->downloadProgress();
        m_progressSubscription = m_source->downloadProgress.listen(this, [this](const double &v) {
            m_cacheProgress = v;
            Q_EMIT downloadProgress(v);
        });
        target = m_source->streamUri().toUtf8();
    } else {
        return failed(MPV_ERROR_LOADING_FAILED, QStringLiteral("unsupported address scheme: ") + scheme);
    }
    m_hasSource = true;

    qk::Future<void> opened = openTarget(target, std::max<qint64>(0, initialPositionMs.value_or(0)));
    if (opened.isReady() && opened.hasError())
        return opened;
    if (scheme == QLatin1String("file")) {
        // A local file is complete by definition: tell listeners once the player has accepted it.
        qk::Promise<void> outer;
        QPointer<CachingAudioEngine> self(this);
        opened.onFinished([self, opened, outer] {
            if (opened.hasError()) {
                outer.setException(opened.error());
                return;
            }
            if (self)
                Q_EMIT self->downloadProgress(1.0);
            outer.setValue();
        });
        return outer.future();
    }
    Q_EMIT downloadProgress(m_cacheProgress);
    return opened;
}

qk::Future<void> CachingAudioEngine::openTarget(const QByteArray &target, qint64 startMs)
{
    failPendingLoad(MPV_ERROR_LOADING_FAILED, QStringLiteral("load replaced"));
    failPendingSeek(QStringLiteral("load replaced"));
    m_failedAt.reset();
    qk::Promise<void> promise;
    m_pendingLoad = promise;
    m_pendingEntry = -1;
    m_fileLoaded = false;
    m_eof = false;
    m_pausedForCache = false;
    state.set(AudioEngineState::loading);
    position.set(startMs);
    duration.set(std::nullopt);

    int yes = 1;
    mpv().setProperty(m_mpv, "pause", MPV_FORMAT_FLAG, &yes);
    const QByteArray startOption = "start=" + QByteArray::number(double(startMs) / 1000.0, 'f', 3);
    const char *args[] = {"loadfile", target.constData(), "replace", startOption.constData(), nullptr};
    mpv_node result;
    const int rc = mpv().commandRet(m_mpv, args, &result);
    if (rc < 0) {
        m_pendingLoad.reset();
        state.set(AudioEngineState::idle);
        return qk::Future<void>::failed(std::make_exception_ptr(mpvError(rc)));
    }
    if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i)
            if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
                result.u.list->values[i].format == MPV_FORMAT_INT64)
                m_pendingEntry = result.u.list->values[i].u.int64;
    }
    mpv().freeNodeContents(&result);
    return promise.future();
}

qk::Future<void> CachingAudioEngine::command(std::initializer_list<QByteArray> args)
{
    if (!m_mpv)
        return failed(MPV_ERROR_UNINITIALIZED, QStringLiteral("engine disposed"));
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    return fromStatus(mpv().command(m_mpv, argv.data()));
}

qk::Future<void> CachingAudioEngine::setProperty(const char *name, double value)
{
    if (!m_mpv)
        return failed(MPV_ERROR_UNINITIALIZED, QStringLiteral("engine disposed"));
    return fromStatus(mpv().setProperty(m_mpv, name, MPV_FORMAT_DOUBLE, &value));
}

qk::Future<void> CachingAudioEngine::play()
{
    if (!m_mpv || !m_hasSource)
        return qk::Future<void>::ready();
    if (m_eof) {
        // Played to its end: play again from the start.
        command({"seek", "0", "absolute"});
        m_eof = false;
        position.set(0);
    } else if (m_failedAt && m_source && m_source->fileChangedUnderReader()) {
        // The player's stream holds the first bytes of a file the server no longer has, and reading
        // on would splice the new one behind them: the new file is opened where it was heard.
        const qint64 at = *m_failedAt;
        auto opened = openTarget(m_source->streamUri().toUtf8(), at);
        m_playWhenOpened = true;
        qk::Promise<void> played;
        QPointer<CachingAudioEngine> self(this);
        opened.onFinished([self, opened, played] {
            if (opened.hasError()) {
                played.setException(opened.error());
                return;
            }
            // Paused meanwhile: it stays paused where it was opened.
            if (!self || !std::exchange(self->m_playWhenOpened, false)) {
                played.setValue();
                return;
            }
            auto started = self->play();
            started.onFinished([started, played] {
                if (started.hasError())
                    played.setException(started.error());
                else
                    played.setValue();
            });
        });
        return played.future();
    } else if (m_failedAt) {
        // Stopped by a failed read: read again from where it was heard.
        const qint64 at = *std::exchange(m_failedAt, std::nullopt);
        command({"seek", QByteArray::number(double(at) / 1000.0, 'f', 3), "absolute"});
        position.set(at);
    }
    int no = 0;
    const int rc = mpv().setProperty(m_mpv, "pause", MPV_FORMAT_FLAG, &no);
    if (rc >= 0) {
        m_paused = false;
        updatePlaying();
    }
    return fromStatus(rc);
}

qk::Future<void> CachingAudioEngine::pause()
{
    if (!m_mpv)
        return qk::Future<void>::ready();
    m_playWhenOpened = false;
    int yes = 1;
    const int rc = mpv().setProperty(m_mpv, "pause", MPV_FORMAT_FLAG, &yes);
    if (rc >= 0) {
        m_paused = true;
        updatePlaying();
    }
    return fromStatus(rc);
}

qk::Future<void> CachingAudioEngine::stop()
{
    if (!m_mpv)
        return qk::Future<void>::ready();
    m_reopening = false;
    failPendingLoad(MPV_ERROR_LOADING_FAILED, QStringLiteral("stopped"));
    failPendingSeek(QStringLiteral("stopped"));
    m_failedAt.reset();
    auto f = command({"stop"});
    m_fileLoaded = false;
    m_eof = false;
    state.set(AudioEngineState::idle);
    updatePlaying();
    return f;
}

qk::Future<void> CachingAudioEngine::seek(qint64 positionMs)
{
    const qint64 target = std::max<qint64>(0, positionMs);
    if (m_mpv && !m_fileLoaded && m_pendingLoad) {
        failPendingSeek(QStringLiteral("replaced by a later seek"));
        qk::Promise<void> promise;
        m_pendingSeek.emplace(target, promise);
        position.set(target);
        return promise.future();
    }
    if (!m_mpv || !m_fileLoaded)
        return qk::Future<void>::ready();
    m_failedAt.reset();
    position.set(target);
    return command({"seek", QByteArray::number(double(target) / 1000.0, 'f', 3), "absolute"});
}

qk::Future<void> CachingAudioEngine::setSpeed(double speed)
{
    return setProperty("speed", speed);
}

qk::Future<void> CachingAudioEngine::setVolume(double volume)
{
    return setProperty("volume", std::clamp(volume, 0.0, 1.0) * 100.0);
}

std::optional<QString> CachingAudioEngine::cachedAudioFilePath(bool requireComplete) const
{
    if (m_localPath)
        return QFileInfo::exists(*m_localPath) ? m_localPath : std::nullopt;
    if (!m_source)
        return std::nullopt;
    if (requireComplete && m_cacheProgress < 1.0)
        return std::nullopt;
    if (QFileInfo::exists(m_source->cacheFilePath()))
        return m_source->cacheFilePath();
    if (QFileInfo::exists(m_source->partFilePath()))
        return m_source->partFilePath();
    return std::nullopt;
}
