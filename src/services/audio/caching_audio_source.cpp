#include "services/audio/caching_audio_source.h"

#include "platform/durable_file.h"
#include "platform/http_redirects.h"
#include "services/audio/audio_cache_fetcher.h"
#include "services/logger/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <mpv/client.h>
#include <mpv/stream_cb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace audio_cache_detail {

namespace {

std::mutex registryMutex;
std::map<quint64, std::weak_ptr<CacheCore>> &registry()
{
    static std::map<quint64, std::weak_ptr<CacheCore>> r;
    return r;
}
std::atomic<quint64> nextId{1};

} // namespace

// One opened stream of the player over a source's core.
struct StreamReader
{
    std::shared_ptr<CacheCore> core;
    qint64 pos = 0;
    int fd = -1;
    std::atomic<bool> cancelled{false};
    // The file this reader's bytes come from, and whether it has been served any.
    quint64 epoch = 0;
    bool servedAny = false;

    ~StreamReader()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool ensureFile()
    {
        if (fd >= 0)
            return true;
        // The ".part" file may have been renamed meanwhile; an open descriptor survives that.
        fd = ::open(core->partPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(core->finalPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0;
    }

    // A read that cannot be served is a failure the engine tells from the end of the audio.
    int64_t fail(CacheCore &c, const char *why) const
    {
        if (!c.readFailed)
            logInfo(QStringLiteral("[Audio] A read at byte %1 failed: %2").arg(pos).arg(QLatin1String(why)));
        c.readFailed = true;
        return -1;
    }
    int64_t served(CacheCore &c, int64_t n)
    {
        servedAny = servedAny || n > 0;
        c.readFailed = false;
        if (n == 0 || (c.total >= 0 && pos >= c.total))
            c.servedToEnd = true;
        return n;
    }

    int64_t read(char *buf, uint64_t nbytes)
    {
        CacheCore &c = *core;
        std::unique_lock lk(c.m);
        // Waiting on the network: as long as bytes keep coming, but no longer than the stall time-out
        // for this read.
        const auto deadline = SteadyClock::now() + c.stall;
        auto waitOrFail = [&](SteadyClock::time_point until) {
            c.cv.wait_until(lk, std::min(until, deadline));
            return SteadyClock::now() < deadline;
        };
        bool kicked = false;
        for (;;) {
            if (cancelled || c.cancelled)
                return -1;
            if (epoch != c.contentEpoch) {
                // The bytes already given and those to come would be two files spliced.
                if (servedAny) {
                    c.readerStale = true;
                    return fail(c, "the file changed on the server");
                }
                epoch = c.contentEpoch;
            }
            if (c.total >= 0 && pos >= c.total)
                return served(c, 0);
            if (pos < c.prefix) {
                const qint64 n = std::min<qint64>(qint64(nbytes), c.prefix - pos);
                lk.unlock();
                const ssize_t got = ensureFile() ? ::pread(fd, buf, size_t(n), off_t(pos)) : -1;
                lk.lock();
                // The fill truncates the ".part" before it counts the change: bytes read meanwhile
                // may be the new file's, so they are read again for what the file now is.
                if (epoch != c.contentEpoch)
                    continue;
                if (got <= 0)
                    return fail(c, "the cached file cannot be read");
                pos += got;
                return served(c, got);
            }
            if (c.complete)
                return served(c, 0);
            if (c.rangeGen != 0 && c.rangeNext == pos && !c.rangeFailed && !c.rangeMismatch) {
                if (!c.rangeBuf.isEmpty()) {
                    const qint64 n = std::min<qint64>(qint64(nbytes), c.rangeBuf.size());
                    memcpy(buf, c.rangeBuf.constData(), size_t(n));
                    c.rangeBuf.remove(0, n);
                    c.rangeNext += n;
                    pos += n;
                    if (c.rangeBuf.size() < kRangeBuffer / 2 && !c.rangeEnded)
                        c.pullRange(c.rangeGen);
                    return served(c, n);
                }
                if (!c.rangeEnded) {
                    c.pullRange(c.rangeGen);
                    if (!waitOrFail(deadline))
                        return fail(c, "no bytes within the stall time-out");
                    continue;
                }
                // An unknown-size stream ends with its ranged reply.
                if (c.total < 0)
                    return served(c, 0);
                // It ended short of the total: opened again below.
            }
            const bool fillAlive = !c.fillEnded;
            if (fillAlive && (pos - c.prefix <= kNearAhead || !c.rangeOk || c.rangeMismatch)) {
                if (!kicked) {
                    kicked = true;
                    c.kickFill();
                }
                if (!waitOrFail(deadline))
                    return fail(c, "no bytes within the stall time-out");
                continue;
            }
            if (!c.rangeOk || c.rangeMismatch)
                return fail(c, "the server cannot serve this range");
            const auto now = SteadyClock::now();
            const bool retrying = c.rangeGen != 0 && c.rangeStart == pos;
            if (retrying && now < c.rangeRetryAt) {
                if (!waitOrFail(c.rangeRetryAt))
                    return fail(c, "no bytes within the stall time-out");
                continue;
            }
            if (now >= deadline)
                return fail(c, "no bytes within the stall time-out");
            const quint64 gen = ++c.rangeGen;
            c.rangeStart = pos;
            c.rangeNext = pos;
            c.rangeBuf.clear();
            c.rangeEnded = false;
            c.rangeFailed = false;
            c.rangeRetryAt = now + kRangeRetry;
            c.startRange(gen, pos);
            if (!waitOrFail(deadline))
                return fail(c, "no bytes within the stall time-out");
        }
    }

    int64_t seek(int64_t offset)
    {
        std::lock_guard lk(core->m);
        if (offset < 0 || (core->total >= 0 && offset > core->total))
            return MPV_ERROR_GENERIC;
        // Without ranges a far target could only be reached by the fill: refuse it rather than
        // hold the player until then.
        if (!core->complete && !core->rangeOk && offset > core->prefix + kNearAhead &&
            !(core->total >= 0 && offset == core->total))
            return MPV_ERROR_UNSUPPORTED;
        pos = offset;
        return offset;
    }

    int64_t size()
    {
        std::lock_guard lk(core->m);
        return core->total >= 0 ? int64_t(core->total) : int64_t(MPV_ERROR_UNSUPPORTED);
    }

    void cancel()
    {
        std::shared_ptr<CacheCore> c;
        {
            std::lock_guard life(lifeMutex);
            c = core;
        }
        if (!c)
            return;
        {
            std::lock_guard lk(c->m);
            cancelled = true;
        }
        c->cv.notify_all();
    }

    // libmpv 0.35 keeps the stream's cancel callback registered after it closed the stream and may
    // still call it with this cookie, so a closed reader lets go of everything but stays valid.
    void closeStream()
    {
        std::shared_ptr<CacheCore> released;
        {
            std::lock_guard life(lifeMutex);
            released = std::move(core);
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::mutex lifeMutex;
};

} // namespace audio_cache_detail

using namespace audio_cache_detail;

CachingAudioSource::CachingAudioSource(const QString &url, const QString &cacheFolder, QObject *parent,
                                       int stallTimeoutMs)
    : QObject(parent)
    , m_url(url)
    , m_core(std::make_shared<CacheCore>())
{
    const QString dir = remoteFolder(cacheFolder);
    m_core->url = url;
    m_core->stall = std::chrono::milliseconds(std::max(stallTimeoutMs, 1));
    m_core->finalPath = QDir(dir).filePath(cacheFileName(url));
    m_core->partPath = m_core->finalPath + QStringLiteral(".part");

    const QFileInfo complete(m_core->finalPath);
    if (complete.exists() && complete.isFile()) {
        // Already cached: it plays with no network at all.
        m_core->total = complete.size();
        m_core->prefix = complete.size();
        m_core->complete = true;
        m_core->fillEnded = true;
        m_core->headersKnown = true;
        downloadProgress.set(1.0);
    } else {
        downloadProgress.set(0.0);
        m_fetcher = new CacheFetcher(m_core, this, [this](double f) { downloadProgress.set(f); });
        m_fetcher->moveToThread(&m_thread);
        CacheFetcher *fetcher = m_fetcher;
        m_core->startRange = [fetcher](quint64 gen, qint64 offset) {
            QMetaObject::invokeMethod(
                fetcher, [fetcher, gen, offset] { fetcher->startRange(gen, offset); }, Qt::QueuedConnection);
        };
        m_core->pullRange = [fetcher](quint64 gen) {
            QMetaObject::invokeMethod(
                fetcher, [fetcher, gen] { fetcher->pullRange(gen); }, Qt::QueuedConnection);
        };
        m_core->kickFill = [fetcher] {
            QMetaObject::invokeMethod(
                fetcher, [fetcher] { fetcher->kickFill(); }, Qt::QueuedConnection);
        };
        m_thread.setObjectName(QStringLiteral("audio-cache"));
        m_thread.start();
        QMetaObject::invokeMethod(
            fetcher, [fetcher] { fetcher->startFill(); }, Qt::QueuedConnection);
    }

    m_id = nextId++;
    std::lock_guard lk(registryMutex);
    registry()[m_id] = m_core;
}

CachingAudioSource::~CachingAudioSource()
{
    cancel();
    {
        std::lock_guard lk(registryMutex);
        registry().erase(m_id);
    }
    if (m_fetcher) {
        // The fetcher, its timers and its network objects end on their own thread.
        CacheFetcher *fetcher = std::exchange(m_fetcher, nullptr);
        QMetaObject::invokeMethod(
            fetcher,
            [fetcher] {
                fetcher->shutdown();
                fetcher->deleteLater();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

QString CachingAudioSource::defaultCacheFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("audio_player"));
}

QString CachingAudioSource::remoteFolder(const QString &cacheFolder)
{
    const QString dir = QDir(cacheFolder).filePath(QStringLiteral("remote"));
    QDir().mkpath(dir);
    const auto privateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(cacheFolder, privateDir);
    QFile::setPermissions(dir, privateDir);
    return dir;
}

QString CachingAudioSource::cacheFileName(const QString &url)
{
    const QString hex =
        QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QString path = QUrl(url).path();
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    if (dot < 0)
        return hex;
    static const QRegularExpression ext(QStringLiteral(R"(^\.[A-Za-z0-9]{1,5}$)"));
    const QString candidate = segment.mid(dot);
    return ext.match(candidate).hasMatch() ? hex + candidate : hex;
}

QString CachingAudioSource::cacheFilePath() const
{
    return m_core->finalPath;
}

QString CachingAudioSource::partFilePath() const
{
    return m_core->partPath;
}

QString CachingAudioSource::streamUri() const
{
    return QString::fromLatin1(kProtocol) + QStringLiteral("://") + QString::number(m_id);
}

bool CachingAudioSource::redirectAllowed(const QUrl &from, const QUrl &to)
{
    return qk::redirects::allowed(from, to);
}

bool CachingAudioSource::readFailed() const
{
    std::lock_guard lk(m_core->m);
    return m_core->readFailed;
}

bool CachingAudioSource::fileChangedUnderReader() const
{
    std::lock_guard lk(m_core->m);
    return m_core->readerStale;
}

bool CachingAudioSource::servedToEnd() const
{
    std::lock_guard lk(m_core->m);
    return m_core->servedToEnd;
}

void CachingAudioSource::cancel()
{
    {
        std::lock_guard lk(m_core->m);
        m_core->cancelled = true;
    }
    m_core->cv.notify_all();
}

int CachingAudioSource::openStream(void *, char *uri, mpv_stream_cb_info *info)
{
    const QString text = QString::fromUtf8(uri);
    const QString prefix = QString::fromLatin1(kProtocol) + QStringLiteral("://");
    bool ok = false;
    const quint64 id = text.startsWith(prefix) ? text.mid(prefix.size()).toULongLong(&ok) : 0;
    std::shared_ptr<CacheCore> core;
    {
        std::lock_guard lk(registryMutex);
        if (auto it = registry().find(id); ok && it != registry().end())
            core = it->second.lock();
    }
    if (!core)
        return MPV_ERROR_LOADING_FAILED;
    {
        std::unique_lock lk(core->m);
        // The player needs the size before it can probe; the fill's headers give it.
        if (!core->cv.wait_for(lk, kOpenTimeout, [&] { return core->headersKnown || core->cancelled; }))
            return MPV_ERROR_LOADING_FAILED;
        if (core->cancelled || (!core->failure.isEmpty() && core->prefix == 0 && !core->complete))
            return MPV_ERROR_LOADING_FAILED;
    }
    auto *reader = new StreamReader;
    {
        std::lock_guard lk(core->m);
        reader->epoch = core->contentEpoch;
        core->readerStale = false;
    }
    reader->core = std::move(core);
    info->cookie = reader;
    info->read_fn = [](void *cookie, char *buf, uint64_t n) {
        return static_cast<StreamReader *>(cookie)->read(buf, n);
    };
    info->seek_fn = [](void *cookie, int64_t offset) {
        return static_cast<StreamReader *>(cookie)->seek(offset);
    };
    info->size_fn = [](void *cookie) { return static_cast<StreamReader *>(cookie)->size(); };
    info->close_fn = [](void *cookie) { static_cast<StreamReader *>(cookie)->closeStream(); };
    info->cancel_fn = [](void *cookie) { static_cast<StreamReader *>(cookie)->cancel(); };
    return 0;
}
