#include "services/audio/caching_audio_source.h"

#include "platform/audio_content_type.h"
#include "platform/durable_file.h"
#include "platform/http_redirects.h"

#include "services/logger/app_logger.h"

#include <QCoreApplication>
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
#include <QTimer>
#include <QUrl>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>
#include <utility>

namespace audio_cache_detail {

// Reads this close ahead of the prefix wait for the fill instead of opening a ranged request.
constexpr qint64 kNearAhead = 64 * 1024;
// The ranged reader keeps at most this much in memory before it stops pulling from the socket.
constexpr qint64 kRangeBuffer = 2 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 30'000;
constexpr auto kOpenTimeout = std::chrono::seconds(35);
// A dropped fill is tried again after this, doubling up to the maximum while it keeps failing.
constexpr int kFirstRetryMs = 250;
constexpr int kMaxRetryMs = 8'000;
// A failed ranged read is opened again at most this often.
constexpr auto kRangeRetry = std::chrono::milliseconds(500);

using SteadyClock = std::chrono::steady_clock;

struct CacheCore
{
    QString url;
    QString finalPath;
    QString partPath;
    std::chrono::milliseconds stall{kTransferTimeoutMs};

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
    // ETag (else Last-Modified) of the bytes in the ".part"; sent as If-Range.
    QByteArray validator;
    // Which file the bytes of the ".part" belong to: raised whenever they are replaced by those of
    // a file that may be another (it changed on the server), so that no reader goes on across it.
    quint64 contentEpoch = 0;

    // The ranged reader for reads beyond the prefix.
    quint64 rangeGen = 0;
    qint64 rangeStart = -1;
    qint64 rangeNext = -1;
    QByteArray rangeBuf;
    bool rangeEnded = false;
    bool rangeFailed = false;
    // The server's file is no longer the one the fill saw: ranged bytes cannot be used.
    bool rangeMismatch = false;
    SteadyClock::time_point rangeRetryAt{};

    // What the player was served.
    bool readFailed = false;
    bool servedToEnd = false;
    // A reader failed because the file changed under it: only a stream opened afresh reads on.
    bool readerStale = false;

    // Posts work to the fetcher's thread; set once, before any reader exists.
    std::function<void(quint64 gen, qint64 offset)> startRange;
    std::function<void(quint64 gen)> pullRange;
    // A reader waits on an interrupted fill: try it again now rather than after its back-off.
    std::function<void()> kickFill;
};

namespace {

std::mutex registryMutex;
std::map<quint64, std::weak_ptr<CacheCore>> &registry()
{
    static std::map<quint64, std::weak_ptr<CacheCore>> r;
    return r;
}
std::atomic<quint64> nextId{1};

// One writer per ".part" file in this process.
std::mutex writersMutex;
std::set<QString> &writers()
{
    static std::set<QString> w;
    return w;
}
bool claimPart(const QString &path)
{
    std::lock_guard lk(writersMutex);
    return writers().insert(path).second;
}
void releasePart(const QString &path)
{
    std::lock_guard lk(writersMutex);
    writers().erase(path);
}

// The logger lives on the UI thread.
void logInfo(const QString &message)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { AppLogger::instance().i(message); }, Qt::QueuedConnection);
}

// Each hop is a reply of its own (qk::redirects says why).
QNetworkRequest requestFor(const QUrl &url)
{
    QNetworkRequest req{url};
    req.setRawHeader("User-Agent", CachingAudioSource::kUserAgent);
    // The cache must hold the bytes as served, and offsets must be those of the file.
    req.setRawHeader("Accept-Encoding", "identity");
    req.setTransferTimeout(kTransferTimeoutMs);
    qk::redirects::followByHand(req);
    return req;
}

using qk::redirects::Hop;

Hop nextHop(const QNetworkReply *reply, int hopsSoFar)
{
    return qk::redirects::next(*reply, hopsSoFar);
}

bool isWebPage(const QNetworkReply *reply)
{
    return reply->rawHeader("Content-Type").split(';').first().trimmed().toLower() == "text/html";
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

// The validator If-Range can carry: a strong ETag, else Last-Modified.
QByteArray validatorOf(const QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified").trimmed();
}

// What the fill saw of the file whose prefix is in the ".part": its total length and validator.
struct PartOrigin
{
    qint64 total = -1;
    QByteArray validator;
};

QString originPath(const QString &partPath)
{
    return partPath + QStringLiteral(".validator");
}

PartOrigin readOrigin(const QString &partPath)
{
    QFile f(originPath(partPath));
    PartOrigin o;
    if (!f.open(QIODevice::ReadOnly) || f.size() > 4096)
        return o;
    const QList<QByteArray> lines = f.readAll().split('\n');
    bool ok = false;
    if (lines.size() >= 2) {
        o.total = lines[0].toLongLong(&ok);
        o.validator = lines[1].trimmed();
    }
    if (!ok || o.total <= 0 || o.validator.isEmpty())
        return {};
    return o;
}

void writeOrigin(const QString &partPath, const PartOrigin &o)
{
    if (o.total <= 0 || o.validator.isEmpty()) {
        QFile::remove(originPath(partPath));
        return;
    }
    QFile f(originPath(partPath));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::number(o.total) + '\n' + o.validator + '\n');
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
        connect(&m_retry, &QTimer::timeout, this, [this] { sendFill(); });
        m_claimRetry.setSingleShot(true);
        m_claimRetry.setInterval(50);
        connect(&m_claimRetry, &QTimer::timeout, this, [this] { claimAndFill(); });
        m_part.setFileName(m_core->partPath);
        claimAndFill();
    }

    void startRange(quint64 gen, qint64 offset)
    {
        QByteArray validator;
        qint64 knownTotal;
        {
            std::lock_guard lk(m_core->m);
            validator = m_core->validator;
            knownTotal = m_core->total;
        }
        sendRange(gen, offset, QUrl(m_core->url), 0, validator, knownTotal);
    }

    void sendRange(quint64 gen, qint64 offset, const QUrl &url, int hops, const QByteArray &validator,
                   qint64 knownTotal)
    {
        dropRange();
        if (!m_nam || gen != currentGen())
            return;
        QNetworkRequest req = requestFor(url);
        req.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        if (!validator.isEmpty())
            req.setRawHeader("If-Range", validator);
        QNetworkReply *reply = m_nam->get(req);
        reply->setReadBufferSize(kRangeBuffer);
        m_range = reply;
        m_rangeGen = gen;
        connect(reply, &QNetworkReply::metaDataChanged, this,
                [this, reply, gen, offset, hops, validator, knownTotal] {
                    qint64 start = -1, total = -1;
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    if (status < 200 || reply != m_range)
                        return; // an interim status: the final reply's headers follow
                    if (const Hop hop = nextHop(reply, hops); hop.redirect) {
                        if (hop.refused.isEmpty()) {
                            sendRange(gen, offset, hop.to, hops + 1, validator, knownTotal);
                            return;
                        }
                        logInfo(QStringLiteral("[Audio] A ranged read failed: %1").arg(hop.refused));
                        {
                            std::lock_guard lk(m_core->m);
                            if (gen == m_core->rangeGen)
                                m_core->rangeFailed = true;
                        }
                        m_core->cv.notify_all();
                        dropRange();
                        return;
                    }
                    const bool parsed =
                        status == 206 && parseContentRange(reply->rawHeader("Content-Range"), start, total);
                    if (parsed && start == offset && (knownTotal < 0 || total == knownTotal))
                        return;
                    {
                        std::lock_guard lk(m_core->m);
                        if (gen == m_core->rangeGen)
                            m_core->rangeFailed = true;
                        if ((status == 200 && !validator.isEmpty()) ||
                            (parsed && knownTotal >= 0 && total != knownTotal)) {
                            // The validator or the length no longer matches: the file changed on the server.
                            m_core->rangeMismatch = true;
                        } else if (status == 200) {
                            m_core->rangeOk = false; // the server ignores ranges
                        }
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
            if (reply == m_range)
                pullRange(gen);
        });
    }

    // Moves what the reply holds into the reader's buffer; the range has ended only once a finished
    // reply is drained, so no byte of it is left behind.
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
            if (m_range->isFinished() && m_range->bytesAvailable() == 0 && !m_core->rangeEnded) {
                m_core->rangeEnded = true;
                if (m_range->error() != QNetworkReply::NoError)
                    m_core->rangeFailed = true;
            }
        }
        m_core->cv.notify_all();
    }

    void shutdown()
    {
        // Nothing of the fill may fire once the transfers have ended.
        m_retry.stop();
        m_claimRetry.stop();
        dropRange();
        dropFill();
        m_part.close();
        delete m_nam;
        m_nam = nullptr;
        if (m_ownsPart)
            releasePart(m_core->partPath);
        m_ownsPart = false;
    }

private:
    quint64 currentGen()
    {
        std::lock_guard lk(m_core->m);
        return m_core->rangeGen;
    }

    bool cancelled()
    {
        std::lock_guard lk(m_core->m);
        return m_core->cancelled;
    }

    // Ends a transfer: nothing of it reaches us any more, and the reply goes once control is back
    // in the event loop.
    void drop(QNetworkReply *&slot)
    {
        if (!slot)
            return;
        QNetworkReply *r = std::exchange(slot, nullptr);
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
    void dropRange() { drop(m_range); }
    void dropFill() { drop(m_fill); }

    // Another source of this process still writes the file (it is being ended): wait for it.
    void claimAndFill()
    {
        if (!m_nam || cancelled())
            return;
        if (!claimPart(m_core->partPath)) {
            m_claimRetry.start();
            return;
        }
        m_ownsPart = true;
        sendFill();
    }

    void sendFill()
    {
        if (!m_nam || cancelled())
            return;
        m_headersSeen = false;
        m_resumeFrom = QFileInfo(m_core->partPath).size();
        m_origin = readOrigin(m_core->partPath);
        if (m_resumeFrom > 0 && m_origin.validator.isEmpty()) {
            // Bytes that nothing can prove to be from this file are not resumed, nor read on by
            // a reader that holds some of them.
            discardPart();
            m_resumeFrom = 0;
        }
        m_fillHops = 0;
        requestFill(QUrl(m_core->url));
    }

    void requestFill(const QUrl &url)
    {
        QNetworkRequest req = requestFor(url);
        if (m_resumeFrom > 0) {
            req.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
            req.setRawHeader("If-Range", m_origin.validator);
        }
        m_fill = m_nam->get(req);
        QNetworkReply *reply = m_fill;
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onFillHeaders(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { onFillData(); });
        connect(reply, &QNetworkReply::finished, this, [this] { onFillFinished(); });
    }

    void failFill(const QString &why)
    {
        logInfo(QStringLiteral("[Audio] Download failed: %1").arg(why));
        {
            std::lock_guard lk(m_core->m);
            if (m_core->failure.isEmpty())
                m_core->failure = why;
            m_core->fillEnded = true;
            m_core->headersKnown = true;
        }
        m_core->cv.notify_all();
    }

    // A transfer that had started and then broke is tried again, from the bytes already written,
    // for as long as the source lives; readers wait meanwhile up to their stall time-out.
    void retryFill(const QString &why)
    {
        m_part.close();
        logInfo(
            QStringLiteral("[Audio] Transfer interrupted (%1); resuming in %2 ms").arg(why).arg(m_retryMs));
        m_retry.setSingleShot(true);
        m_retry.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, kMaxRetryMs);
    }

public:
    void kickFill()
    {
        if (m_retry.isActive()) {
            m_retry.stop();
            sendFill();
        }
    }

private:
    // Empties the ".part" in place (readers hold it open). The change is counted first, so a reader
    // never takes what the truncation leaves for the file's bytes.
    void discardPart()
    {
        {
            std::lock_guard lk(m_core->m);
            ++m_core->contentEpoch;
            m_core->prefix = 0;
        }
        m_core->cv.notify_all();
        QFile::resize(m_core->partPath, 0);
    }

    // Starts the whole file again: the ".part" no longer matches what the server has.
    void restartWhole(const QString &why)
    {
        logInfo(QStringLiteral("[Audio] Cached part discarded: %1; fetching the whole file").arg(why));
        dropFill();
        m_part.close();
        discardPart();
        QFile::remove(originPath(m_core->partPath));
        if (++m_restarts > 2) {
            failFill(QStringLiteral("the file keeps changing on the server"));
            return;
        }
        sendFill();
    }

    void onFillHeaders()
    {
        if (m_headersSeen || !m_fill)
            return;
        const int status = m_fill->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200)
            return; // an interim status: the final reply's headers follow
        if (const Hop hop = nextHop(m_fill, m_fillHops); hop.redirect) {
            if (!hop.refused.isEmpty()) {
                abortFill(hop.refused);
                return;
            }
            dropFill();
            ++m_fillHops;
            requestFill(hop.to);
            return;
        }
        m_headersSeen = true;
        if (m_fill->url() != QUrl(m_core->url))
            logInfo(QStringLiteral("[Audio] Audio address redirected to %1").arg(m_fill->url().toString()));
        if ((status == 200 || status == 206) && isWebPage(m_fill)) {
            // A captive portal's or a host's page in the audio's place is nothing to cache.
            abortFill(QStringLiteral("the answer is a web page (text/html), not audio"));
            return;
        }
        qint64 total = -1;
        bool rangeOk = false;
        bool append = false;
        QByteArray validator;
        if (status == 206) {
            qint64 start = -1;
            const bool parsed = parseContentRange(m_fill->rawHeader("Content-Range"), start, total);
            if (m_resumeFrom == 0 || !parsed || start != m_resumeFrom || total != m_origin.total) {
                restartWhole(QStringLiteral("the resumed reply does not continue it"));
                return;
            }
            rangeOk = true;
            append = true;
            validator = m_origin.validator;
        } else if (status == 200) {
            if (m_resumeFrom > 0)
                logInfo(QStringLiteral(
                    "[Audio] The server sent the whole file again; replacing the cached part"));
            const QVariant len = m_fill->header(QNetworkRequest::ContentLengthHeader);
            total = len.isValid() ? len.toLongLong() : -1;
            rangeOk = m_fill->rawHeader("Accept-Ranges").toLower().contains("bytes");
            validator = validatorOf(m_fill);
            writeOrigin(m_core->partPath, {total, validator});
        } else if (status == 416 && m_resumeFrom > 0) {
            // Nothing is left to fetch when the ".part" is the whole file already: its last bytes
            // came in a reply that then failed, or the program ended before the rename.
            const QByteArray range = m_fill->rawHeader("Content-Range").trimmed();
            bool ok = false;
            const qint64 size = range.startsWith("bytes */") ? range.mid(8).toLongLong(&ok) : -1;
            const QByteArray served = validatorOf(m_fill);
            // The reply has no body, and Qt has already marked it failed: let it go unaborted.
            releaseFill();
            if (ok && size == m_resumeFrom && size == m_origin.total &&
                (served.isEmpty() || served == m_origin.validator)) {
                completeFill(size);
                return;
            }
            restartWhole(QStringLiteral("the cached part is longer than the file"));
            return;
        } else {
            if (m_started) {
                dropFill();
                retryFill(QStringLiteral("HTTP %1").arg(status));
                return;
            }
            abortFill(QStringLiteral("HTTP %1").arg(status));
            return;
        }
        if (!append) {
            // A whole file in place of bytes already there: unless the validator proves it the same
            // file, what readers were given belongs to another. Counted before the truncation.
            {
                std::lock_guard lk(m_core->m);
                const bool sameFile =
                    !validator.isEmpty() && validator == m_core->validator && total == m_core->total;
                if (m_core->prefix > 0 && !sameFile)
                    ++m_core->contentEpoch;
                m_core->prefix = 0;
            }
            m_core->cv.notify_all();
        }
        if (!m_part.open(QIODevice::Unbuffered | (append ? (QIODevice::WriteOnly | QIODevice::Append)
                                                         : (QIODevice::WriteOnly | QIODevice::Truncate)))) {
            abortFill(QStringLiteral("cannot write %1: %2").arg(m_core->partPath, m_part.errorString()));
            return;
        }
        m_started = true;
        // The content type beside the cache file: whole or not at all, so a full disk never leaves
        // a cut type behind.
        qk::DurableFile::replace(m_core->finalPath + QStringLiteral(".mime"),
                                 m_fill->header(QNetworkRequest::ContentTypeHeader).toString().toUtf8());
        {
            std::lock_guard lk(m_core->m);
            if (m_core->total >= 0 && total != m_core->total)
                m_core->rangeMismatch = true; // changed while playing: ranged bytes would not fit
            m_core->total = total;
            m_core->rangeOk = rangeOk;
            m_core->prefix = append ? m_resumeFrom : 0;
            m_core->validator = validator;
            m_core->headersKnown = true;
        }
        m_core->cv.notify_all();
        publishProgress();
    }

    void abortFill(const QString &why)
    {
        failFill(why);
        releaseFill();
    }

    void releaseFill()
    {
        QNetworkReply *r = std::exchange(m_fill, nullptr);
        r->disconnect(this);
        // Deleting the reply ends its transfer; not from inside the reply's own signal.
        r->deleteLater();
    }

    void onFillData()
    {
        // A redirect's headers replace the reply with the next hop's.
        const QNetworkReply *reply = m_fill;
        if (!m_headersSeen)
            onFillHeaders();
        if (!m_fill || m_fill != reply || !m_part.isOpen())
            return;
        const QByteArray data = m_fill->readAll();
        if (data.isEmpty())
            return;
        // Straight to the descriptor, so readers see every byte counted in the prefix.
        if (const auto error = qk::appendFully(m_part.handle(), data)) {
            abortFill(QStringLiteral("cannot write %1: %2").arg(m_core->partPath, *error));
            return;
        }
        m_retryMs = kFirstRetryMs;
        {
            std::lock_guard lk(m_core->m);
            m_core->prefix += data.size();
        }
        m_core->cv.notify_all();
        publishProgress();
    }

    void onFillFinished()
    {
        const QNetworkReply *reply = m_fill;
        if (!reply)
            return;
        onFillData();
        if (m_fill != reply)
            return;
        const auto error = m_fill->error();
        const QString errorText = m_fill->errorString();
        m_fill->deleteLater();
        m_fill = nullptr;
        if (cancelled())
            return;
        qint64 prefix, total;
        {
            std::lock_guard lk(m_core->m);
            prefix = m_core->prefix;
            total = m_core->total;
        }
        const bool shortBody =
            error == QNetworkReply::NoError && m_headersSeen && total >= 0 && prefix != total;
        if (m_started && (error != QNetworkReply::NoError || shortBody)) {
            retryFill(shortBody ? QStringLiteral("short body: %1 of %2 bytes").arg(prefix).arg(total)
                                : errorText);
            return;
        }
        if (!m_headersSeen || error != QNetworkReply::NoError) {
            failFill(errorText);
            return;
        }
        if (total >= 0 && prefix != total) {
            m_part.close();
            failFill(QStringLiteral("short body: %1 of %2 bytes").arg(prefix).arg(total));
            return;
        }
        completeFill(prefix);
    }

    // The ".part" holds all size bytes of the file: it becomes the cache file.
    void completeFill(qint64 size)
    {
        m_part.close();
        if (!fileBeginsAsAudio(m_core->partPath)) {
            // Never a cache file, nor a prefix to resume: the next fill starts afresh.
            QFile::resize(m_core->partPath, 0);
            QFile::remove(originPath(m_core->partPath));
            QFile::remove(m_core->finalPath + QStringLiteral(".mime"));
            failFill(QStringLiteral("the file does not begin as audio does"));
            return;
        }
        QFile::remove(m_core->finalPath);
        if (!QFile::rename(m_core->partPath, m_core->finalPath)) {
            failFill(QStringLiteral("cannot rename %1").arg(m_core->partPath));
            return;
        }
        QFile::remove(originPath(m_core->partPath));
        {
            std::lock_guard lk(m_core->m);
            m_core->total = size;
            m_core->prefix = size;
            m_core->complete = true;
            m_core->fillEnded = true;
            m_core->headersKnown = true;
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
        if (std::abs(fraction - m_lastPublished) < 0.005 && fraction < 0.999)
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
    PartOrigin m_origin;
    bool m_headersSeen = false;
    // The fill has received a usable reply once; later failures are interruptions.
    bool m_started = false;
    bool m_ownsPart = false;
    int m_restarts = 0;
    int m_fillHops = 0;
    int m_retryMs = kFirstRetryMs;
    QTimer m_retry{this};
    QTimer m_claimRetry{this};
    double m_lastPublished = -1;
};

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
