#include "services/audio/caching_audio_source.h"

#include "platform/durable_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>

namespace audio_cache_detail {

// Reads this close ahead of the prefix wait for the fill instead of opening a ranged request.
constexpr qint64 kNearAhead = 64 * 1024;
// The ranged reader keeps at most this much in memory before it stops pulling from the socket.
constexpr qint64 kRangeBuffer = 2 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 30'000;
constexpr auto kOpenTimeout = std::chrono::seconds(35);

struct CacheCore
{
    QString url;
    QString finalPath;
    QString partPath;

    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;

    // The fill: the contiguous prefix written to the ".part" file.
    bool headersKnown = false;
    QString failure;
    qint64 total = -1;
    bool rangeOk = false;
    qint64 prefix = 0;
    bool complete = false;
    bool fillEnded = false;

    // The ranged reader for reads beyond the prefix.
    quint64 rangeGen = 0;
    qint64 rangeStart = -1;
    qint64 rangeNext = -1;
    QByteArray rangeBuf;
    bool rangeEnded = false;
    bool rangeFailed = false;

    // Posts work to the fetcher's thread; set once, before any reader exists.
    std::function<void(quint64 gen, qint64 offset)> startRange;
    std::function<void(quint64 gen)> pullRange;
};

namespace {

std::mutex registryMutex;
std::map<quint64, std::weak_ptr<CacheCore>> &registry()
{
    static std::map<quint64, std::weak_ptr<CacheCore>> r;
    return r;
}
std::atomic<quint64> nextId{1};

QNetworkRequest requestFor(const QString &url)
{
    QNetworkRequest req{QUrl(url)};
    req.setRawHeader("User-Agent", CachingAudioSource::kUserAgent);
    // The cache must hold the bytes as served, and offsets must be those of the file.
    req.setRawHeader("Accept-Encoding", "identity");
    req.setTransferTimeout(kTransferTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return req;
}

// "bytes 100-199/1000" -> start 100, total 1000 (total -1 when "*").
bool parseContentRange(const QByteArray &value, qint64 &start, qint64 &total)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"));
    const auto m = re.match(QString::fromLatin1(value));
    if (!m.hasMatch())
        return false;
    start = m.captured(1).toLongLong();
    total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    return true;
}

} // namespace

class CacheFetcher : public QObject
{
public:
    CacheFetcher(std::shared_ptr<CacheCore> core, QObject *progressTarget,
                 std::function<void(double)> publishProgress)
        : m_core(std::move(core))
        , m_progressTarget(progressTarget)
        , m_publish(std::move(publishProgress))
    {}

    void startFill()
    {
        m_nam = new QNetworkAccessManager(this);
        m_part.setFileName(m_core->partPath);
        m_resumeFrom = QFileInfo(m_core->partPath).size();
        QNetworkRequest req = requestFor(m_core->url);
        if (m_resumeFrom > 0)
            req.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
        m_fill = m_nam->get(req);
        connect(m_fill, &QNetworkReply::metaDataChanged, this, [this] { onFillHeaders(); });
        connect(m_fill, &QNetworkReply::readyRead, this, [this] { onFillData(); });
        connect(m_fill, &QNetworkReply::finished, this, [this] { onFillFinished(); });
    }

    void startRange(quint64 gen, qint64 offset)
    {
        dropRange();
        if (!m_nam || gen != currentGen())
            return;
        QNetworkRequest req = requestFor(m_core->url);
        req.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        QNetworkReply *reply = m_nam->get(req);
        reply->setReadBufferSize(kRangeBuffer);
        m_range = reply;
        m_rangeGen = gen;
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, gen, offset] {
            qint64 start = -1, total = -1;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 206 && parseContentRange(reply->rawHeader("Content-Range"), start, total) &&
                start == offset)
                return;
            {
                std::lock_guard lk(m_core->m);
                if (gen == m_core->rangeGen)
                    m_core->rangeFailed = true;
                if (status == 200)
                    m_core->rangeOk = false; // the server ignores ranges
            }
            m_core->cv.notify_all();
            QMetaObject::invokeMethod(
                this,
                [this, reply] {
                    if (reply == m_range)
                        dropRange();
                },
                Qt::QueuedConnection);
        });
        connect(reply, &QNetworkReply::readyRead, this, [this, gen] { pullRange(gen); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, gen] {
            if (reply != m_range)
                return;
            pullRange(gen);
            {
                std::lock_guard lk(m_core->m);
                if (gen == m_core->rangeGen) {
                    m_core->rangeEnded = true;
                    if (reply->error() != QNetworkReply::NoError && reply->bytesAvailable() == 0)
                        m_core->rangeFailed = true;
                }
            }
            m_core->cv.notify_all();
        });
    }

    void pullRange(quint64 gen)
    {
        if (!m_range || gen != m_rangeGen)
            return;
        {
            std::lock_guard lk(m_core->m);
            if (gen != m_core->rangeGen)
                return;
            const qint64 room = kRangeBuffer - m_core->rangeBuf.size();
            if (room > 0 && m_range->bytesAvailable() > 0)
                m_core->rangeBuf += m_range->read(room);
        }
        m_core->cv.notify_all();
    }

    void shutdown()
    {
        dropRange();
        if (m_fill) {
            m_fill->disconnect(this);
            m_fill->abort();
            m_fill->deleteLater();
            m_fill = nullptr;
        }
        m_part.close();
        delete m_nam;
        m_nam = nullptr;
    }

private:
    quint64 currentGen()
    {
        std::lock_guard lk(m_core->m);
        return m_core->rangeGen;
    }

    void dropRange()
    {
        if (!m_range)
            return;
        QNetworkReply *r = m_range;
        m_range = nullptr;
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }

    void failFill(const QString &why)
    {
        {
            std::lock_guard lk(m_core->m);
            if (m_core->failure.isEmpty())
                m_core->failure = why;
            m_core->fillEnded = true;
            m_core->headersKnown = true;
        }
        m_core->cv.notify_all();
    }

    void onFillHeaders()
    {
        if (m_headersSeen)
            return;
        const int status = m_fill->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0)
            return; // redirects and the like: headers of the final reply follow
        m_headersSeen = true;
        qint64 total = -1;
        bool rangeOk = false;
        bool append = false;
        if (status == 206) {
            qint64 start = -1;
            if (!parseContentRange(m_fill->rawHeader("Content-Range"), start, total) ||
                start != m_resumeFrom) {
                // Not the continuation we asked for: start over next time.
                QFile::remove(m_core->partPath);
                abortFill(QStringLiteral("unexpected partial reply"));
                return;
            }
            rangeOk = true;
            append = true;
        } else if (status == 200) {
            const QVariant len = m_fill->header(QNetworkRequest::ContentLengthHeader);
            total = len.isValid() ? len.toLongLong() : -1;
            rangeOk = m_fill->rawHeader("Accept-Ranges").toLower().contains("bytes");
        } else {
            abortFill(QStringLiteral("HTTP %1").arg(status));
            return;
        }
        if (!m_part.open(append ? (QIODevice::WriteOnly | QIODevice::Append)
                                : (QIODevice::WriteOnly | QIODevice::Truncate))) {
            abortFill(QStringLiteral("cannot write %1: %2").arg(m_core->partPath, m_part.errorString()));
            return;
        }
        // The content type beside the cache file: whole or not at all, so a full disk never leaves
        // a cut type behind.
        qk::DurableFile::replace(m_core->finalPath + QStringLiteral(".mime"),
                                 m_fill->header(QNetworkRequest::ContentTypeHeader).toString().toUtf8());
        {
            std::lock_guard lk(m_core->m);
            m_core->total = total;
            m_core->rangeOk = rangeOk;
            m_core->prefix = append ? m_resumeFrom : 0;
            m_core->headersKnown = true;
        }
        m_core->cv.notify_all();
        publishProgress();
    }

    void abortFill(const QString &why)
    {
        failFill(why);
        QNetworkReply *r = m_fill;
        m_fill = nullptr;
        r->disconnect(this);
        // Deleting the reply ends its transfer; not from inside the reply's own signal.
        r->deleteLater();
    }

    void onFillData()
    {
        if (!m_headersSeen)
            onFillHeaders();
        if (!m_fill || !m_part.isOpen())
            return;
        const QByteArray data = m_fill->readAll();
        if (data.isEmpty())
            return;
        // Unbuffered to the descriptor, so readers see every byte counted in the prefix.
        if (m_part.write(data) != data.size() || !m_part.flush()) {
            abortFill(QStringLiteral("cannot write %1: %2").arg(m_core->partPath, m_part.errorString()));
            return;
        }
        {
            std::lock_guard lk(m_core->m);
            m_core->prefix += data.size();
        }
        m_core->cv.notify_all();
        publishProgress();
    }

    void onFillFinished()
    {
        if (!m_fill)
            return;
        onFillData();
        if (!m_fill)
            return;
        const auto error = m_fill->error();
        const QString errorText = m_fill->errorString();
        m_fill->deleteLater();
        m_fill = nullptr;
        if (!m_headersSeen || error != QNetworkReply::NoError) {
            failFill(errorText);
            return;
        }
        m_part.close();
        qint64 prefix, total;
        {
            std::lock_guard lk(m_core->m);
            prefix = m_core->prefix;
            total = m_core->total;
        }
        if (total >= 0 && prefix != total) {
            failFill(QStringLiteral("short body: %1 of %2 bytes").arg(prefix).arg(total));
            return;
        }
        QFile::remove(m_core->finalPath);
        if (!QFile::rename(m_core->partPath, m_core->finalPath)) {
            failFill(QStringLiteral("cannot rename %1").arg(m_core->partPath));
            return;
        }
        {
            std::lock_guard lk(m_core->m);
            m_core->total = prefix;
            m_core->complete = true;
            m_core->fillEnded = true;
        }
        m_core->cv.notify_all();
        publish(1.0);
    }

    void publishProgress()
    {
        qint64 prefix, total;
        {
            std::lock_guard lk(m_core->m);
            prefix = m_core->prefix;
            total = m_core->total;
        }
        if (total <= 0)
            return;
        // 1.0 belongs to the renamed file only.
        const double fraction = std::min(double(prefix) / double(total), 0.999);
        if (fraction - m_lastPublished < 0.005 && fraction < 0.999)
            return;
        publish(fraction);
    }

    void publish(double fraction)
    {
        m_lastPublished = fraction;
        QMetaObject::invokeMethod(
            m_progressTarget, [fn = m_publish, fraction] { fn(fraction); }, Qt::QueuedConnection);
    }

    std::shared_ptr<CacheCore> m_core;
    QObject *m_progressTarget;
    std::function<void(double)> m_publish;
    QNetworkAccessManager *m_nam = nullptr;
    QNetworkReply *m_fill = nullptr;
    QNetworkReply *m_range = nullptr;
    quint64 m_rangeGen = 0;
    QFile m_part;
    qint64 m_resumeFrom = 0;
    bool m_headersSeen = false;
    double m_lastPublished = -1;
};

// One opened stream of the player over a source's core.
struct StreamReader
{
    std::shared_ptr<CacheCore> core;
    qint64 pos = 0;
    int fd = -1;
    std::atomic<bool> cancelled{false};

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

    int64_t read(char *buf, uint64_t nbytes)
    {
        CacheCore &c = *core;
        std::unique_lock lk(c.m);
        for (;;) {
            if (cancelled || c.cancelled)
                return -1;
            if (c.total >= 0 && pos >= c.total)
                return 0;
            if (pos < c.prefix) {
                const qint64 n = std::min<qint64>(qint64(nbytes), c.prefix - pos);
                lk.unlock();
                if (!ensureFile())
                    return -1;
                const ssize_t got = ::pread(fd, buf, size_t(n), off_t(pos));
                if (got <= 0)
                    return -1;
                lk.lock();
                pos += got;
                return got;
            }
            if (c.complete)
                return 0;
            if (c.rangeGen != 0 && c.rangeNext == pos) {
                if (!c.rangeBuf.isEmpty()) {
                    const qint64 n = std::min<qint64>(qint64(nbytes), c.rangeBuf.size());
                    memcpy(buf, c.rangeBuf.constData(), size_t(n));
                    c.rangeBuf.remove(0, n);
                    c.rangeNext += n;
                    pos += n;
                    if (c.rangeBuf.size() < kRangeBuffer / 2 && !c.rangeEnded)
                        c.pullRange(c.rangeGen);
                    return n;
                }
                if (!c.rangeEnded && !c.rangeFailed) {
                    c.cv.wait(lk);
                    continue;
                }
                if (c.rangeEnded && !c.rangeFailed && c.total < 0)
                    return 0;
            }
            const bool fillAlive = !c.fillEnded;
            if (fillAlive && (pos - c.prefix <= kNearAhead || !c.rangeOk)) {
                c.cv.wait(lk);
                continue;
            }
            if (c.rangeOk && !(c.rangeFailed && c.rangeStart == pos)) {
                const quint64 gen = ++c.rangeGen;
                c.rangeStart = pos;
                c.rangeNext = pos;
                c.rangeBuf.clear();
                c.rangeEnded = false;
                c.rangeFailed = false;
                c.startRange(gen, pos);
                c.cv.wait(lk);
                continue;
            }
            return -1;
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

CachingAudioSource::CachingAudioSource(const QString &url, const QString &cacheFolder, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_core(std::make_shared<CacheCore>())
{
    const QString dir = remoteFolder(cacheFolder);
    m_core->url = url;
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
        CacheFetcher *fetcher = m_fetcher;
        QMetaObject::invokeMethod(
            fetcher, [fetcher] { fetcher->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_fetcher;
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
