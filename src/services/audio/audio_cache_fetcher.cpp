/*
 * Downloads an audio file into a ".part" file, resuming and retrying as needed, and renames it
 * once it is whole; beside that it serves one ranged request at a time for reads further ahead.
 * startFill() must come first, as it creates the network manager the rest depends on. The fill
 * then runs from claimAndFill() through sendFill() and requestFill() to the header, data and
 * finish handlers, and ends in completeFill() or failFill(). Readers learn of progress through
 * CacheCore: its state changes under the mutex, and the condition variable is notified afterwards.
 */
#include "services/audio/audio_cache_fetcher.h"

#include "platform/audio_content_type.h"
#include "platform/durable_file.h"
#include "platform/http_redirects.h"
#include "services/audio/caching_audio_source.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>
#include <set>
#include <utility>

namespace audio_cache_detail {

namespace {

// One writer per ".part" file in this process.
std::mutex writersMutex;
// Callers hold writersMutex while they use the set.
std::set<QString> &writers()
{
    static std::set<QString> w;
    return w;
}
// False when the path is already in the set, that is, when another fetcher is writing this file.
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
    // Parameters are cut off first, so "text/html; charset=utf-8" counts too.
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

QString originPath(const QString &partPath)
{
    return partPath + QStringLiteral(".validator");
}

// The file holds the total length on its first line and the validator on its second. Unless both
// are usable the result is empty, and sendFill() then discards the ".part" instead of resuming it.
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
    // Without a known length or a validator a later resume could not be checked, so an old record
    // is removed rather than left to vouch for new bytes.
    if (o.total <= 0 || o.validator.isEmpty()) {
        QFile::remove(originPath(partPath));
        return;
    }
    QFile f(originPath(partPath));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QByteArray::number(o.total) + '\n' + o.validator + '\n');
}

} // namespace

CacheFetcher::CacheFetcher(std::shared_ptr<CacheCore> core, QObject *progressTarget,
                           std::function<void(double)> publishProgress)
    : m_core(std::move(core))
    , m_progressTarget(progressTarget)
    , m_publish(std::move(publishProgress))
{}

void CacheFetcher::startFill()
{
    m_nam = new QNetworkAccessManager(this);
    connect(&m_retry, &QTimer::timeout, this, [this] { sendFill(); });
    m_claimRetry.setSingleShot(true);
    m_claimRetry.setInterval(50);
    connect(&m_claimRetry, &QTimer::timeout, this, [this] { claimAndFill(); });
    m_part.setFileName(m_core->partPath);
    claimAndFill();
}

void CacheFetcher::startRange(quint64 gen, qint64 offset)
{
    QByteArray validator;
    qint64 knownTotal;
    {
        // Both values are taken under one lock and carried through every redirect, so the reply is
        // judged against the file as it was known when the read began.
        std::lock_guard lk(m_core->m);
        validator = m_core->validator;
        knownTotal = m_core->total;
    }
    sendRange(gen, offset, QUrl(m_core->url), 0, validator, knownTotal);
}

void CacheFetcher::sendRange(quint64 gen, qint64 offset, const QUrl &url, int hops,
                             const QByteArray &validator, qint64 knownTotal)
{
    dropRange();
    // A reader may have moved on to a newer generation while this call was queued; its request is
    // then not sent.
    if (!m_nam || gen != currentGen())
        return;
    QNetworkRequest req = requestFor(url);
    req.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    if (!validator.isEmpty())
        req.setRawHeader("If-Range", validator);
    QNetworkReply *reply = m_nam->get(req);
    // Together with the limit in pullRange() this makes a slow reader hold back the socket: once
    // the reply's own buffer is full, no more is taken from the network.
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
                // With offset 5000 and a known total of 9000, "bytes 5000-8999/9000" is accepted.
                // Another start would put bytes at the wrong place, and another total means
                // another file.
                if (parsed && start == offset && (knownTotal < 0 || total == knownTotal))
                    return;
                {
                    std::lock_guard lk(m_core->m);
                    if (gen == m_core->rangeGen)
                        m_core->rangeFailed = true;
                    // If-Range asks for the range only while the validator still matches, and for
                    // the whole file otherwise, which arrives as a 200.
                    if ((status == 200 && !validator.isEmpty()) ||
                        (parsed && knownTotal >= 0 && total != knownTotal)) {
                        // The validator or the length no longer matches: the file changed on the server.
                        m_core->rangeMismatch = true;
                    } else if (status == 200) {
                        m_core->rangeOk = false; // the server ignores ranges
                    }
                }
                m_core->cv.notify_all();
                // The drop waits for the event loop. By then a newer request may have taken the
                // slot, so the reply is compared before anything is dropped.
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

// Moves bytes from the reply to the shared buffer, on arrival and again when a reader has made
// room. Calls for an older generation do nothing, so bytes of an abandoned offset never enter the
// buffer.
void CacheFetcher::pullRange(quint64 gen)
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
        // A finished reply may still hold bytes that did not fit. The end is announced only once
        // they are drained, or readers would miss the tail.
        if (m_range->isFinished() && m_range->bytesAvailable() == 0 && !m_core->rangeEnded) {
            m_core->rangeEnded = true;
            if (m_range->error() != QNetworkReply::NoError)
                m_core->rangeFailed = true;
        }
    }
    m_core->cv.notify_all();
}

// Stops timers and transfers, then closes the file, and gives up the claim last, so that the next
// writer cannot start while this one still has the file open. The null manager turns later calls
// of sendRange(), claimAndFill() and sendFill() into no-ops.
void CacheFetcher::shutdown()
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

quint64 CacheFetcher::currentGen()
{
    std::lock_guard lk(m_core->m);
    return m_core->rangeGen;
}

bool CacheFetcher::cancelled()
{
    std::lock_guard lk(m_core->m);
    return m_core->cancelled;
}

void CacheFetcher::drop(QNetworkReply *&slot)
{
    if (!slot)
        return;
    // The slot is emptied and the signals are cut before abort(), which emits finished() at once
    // and would otherwise run the handlers of a transfer that is being given up.
    QNetworkReply *r = std::exchange(slot, nullptr);
    r->disconnect(this);
    r->abort();
    r->deleteLater();
}

void CacheFetcher::claimAndFill()
{
    if (!m_nam || cancelled())
        return;
    // Another fetcher still holds the file: ask again after the 50 ms set in startFill(). Two
    // writers would mix their bytes in one ".part".
    if (!claimPart(m_core->partPath)) {
        m_claimRetry.start();
        return;
    }
    m_ownsPart = true;
    sendFill();
}

// Starts one attempt from what is on disk. The size of the ".part" is the offset to resume at, 0
// when there is no file, so first tries and retries take the same path.
void CacheFetcher::sendFill()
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

void CacheFetcher::requestFill(const QUrl &url)
{
    QNetworkRequest req = requestFor(url);
    // With 4000 bytes present the request is "bytes=4000-". If-Range makes the server send the
    // whole file instead when the validator no longer matches, which onFillHeaders() handles as a
    // 200.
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

// Ends the fill for good and keeps the first reason given. headersKnown is set as well, so that a
// reader waiting for headers that will not come wakes up. The reply is left alone; abortFill()
// also lets that go.
void CacheFetcher::failFill(const QString &why)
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

void CacheFetcher::retryFill(const QString &why)
{
    // Closed here because onFillHeaders() opens the file again for the next attempt, and a QFile
    // that is already open cannot be opened.
    m_part.close();
    logInfo(QStringLiteral("[Audio] Transfer interrupted (%1); resuming in %2 ms").arg(why).arg(m_retryMs));
    m_retry.setSingleShot(true);
    m_retry.start(m_retryMs);
    // From 250 ms the waits go 500, 1000 and so on up to 8000; onFillData() returns to 250 as soon
    // as bytes arrive.
    m_retryMs = std::min(m_retryMs * 2, kMaxRetryMs);
}

void CacheFetcher::kickFill()
{
    // Only a waiting retry is brought forward. A running transfer, or a fill that has ended, is
    // left as it is.
    if (m_retry.isActive()) {
        m_retry.stop();
        sendFill();
    }
}

// The epoch is raised and the prefix set to 0 before the file shrinks, so the prefix never counts
// bytes that are already cut off.
void CacheFetcher::discardPart()
{
    {
        std::lock_guard lk(m_core->m);
        ++m_core->contentEpoch;
        m_core->prefix = 0;
    }
    m_core->cv.notify_all();
    QFile::resize(m_core->partPath, 0);
}

void CacheFetcher::restartWhole(const QString &why)
{
    logInfo(QStringLiteral("[Audio] Cached part discarded: %1; fetching the whole file").arg(why));
    dropFill();
    m_part.close();
    discardPart();
    QFile::remove(originPath(m_core->partPath));
    // The count is not reset when an attempt succeeds in part, so a server that keeps
    // contradicting the cached part cannot cause endless downloads.
    if (++m_restarts > 2) {
        failFill(QStringLiteral("the file keeps changing on the server"));
        return;
    }
    sendFill();
}

// Runs on the header signal and, if need be, from onFillData(). It decides whether the reply
// continues the ".part", replaces it, shows it to be whole already or is a failure. m_headersSeen
// lets this happen once per attempt; it stays false across redirects, so that each hop is
// examined.
void CacheFetcher::onFillHeaders()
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
        // The old reply goes first, as requestFill() overwrites m_fill.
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
        // Appending is right only when the reply starts exactly where the file ends: with 4000 of
        // 10000 bytes present, "bytes 4000-9999/10000" passes. Any other start or total would join
        // pieces that do not belong together.
        if (m_resumeFrom == 0 || !parsed || start != m_resumeFrom || total != m_origin.total) {
            restartWhole(QStringLiteral("the resumed reply does not continue it"));
            return;
        }
        rangeOk = true;
        append = true;
        validator = m_origin.validator;
    } else if (status == 200) {
        if (m_resumeFrom > 0)
            logInfo(
                QStringLiteral("[Audio] The server sent the whole file again; replacing the cached part"));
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
        // Once a reply has been accepted, a bad status such as 503 counts as an interruption and
        // is retried. On a first attempt it ends the fill, so the caller hears of a bad address at
        // once.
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
        // Everything a reader learns from the headers changes under one lock, so it never sees the
        // new length with the old validator or prefix.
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

void CacheFetcher::abortFill(const QString &why)
{
    failFill(why);
    releaseFill();
}

// Needs a reply in m_fill, which it uses without a check. The slot is empty afterwards, and
// handlers further up the call stack take that as the sign to stop.
void CacheFetcher::releaseFill()
{
    QNetworkReply *r = std::exchange(m_fill, nullptr);
    r->disconnect(this);
    // Deleting the reply ends its transfer; not from inside the reply's own signal.
    r->deleteLater();
}

void CacheFetcher::onFillData()
{
    // A redirect's headers replace the reply with the next hop's.
    const QNetworkReply *reply = m_fill;
    if (!m_headersSeen)
        onFillHeaders();
    // The header step may have dropped the reply, put a redirect's next hop in its place or failed
    // to open the file; in each case there is nothing to write here.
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

void CacheFetcher::onFillFinished()
{
    const QNetworkReply *reply = m_fill;
    if (!reply)
        return;
    // Picks up bytes not yet read, and handles the headers of a reply that had no body. Either may
    // give up the reply, hence the comparison that follows.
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
    // A connection may close early without an error. If 9000 of 10000 bytes have come, the retry
    // asks for the rest from 9000.
    const bool shortBody = error == QNetworkReply::NoError && m_headersSeen && total >= 0 && prefix != total;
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
    // When the server gave no length, an end without error is the only sign that the file is
    // whole, and the bytes received become its size.
    completeFill(prefix);
}

// Turns the ".part" into the cache file, from a finished transfer or from a 416 that showed
// nothing was left to fetch. The file is closed before it is checked and renamed.
void CacheFetcher::completeFill(qint64 size)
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
    // QFile::rename() does not overwrite, so an older cache file has to go first.
    QFile::remove(m_core->finalPath);
    if (!QFile::rename(m_core->partPath, m_core->finalPath)) {
        failFill(QStringLiteral("cannot rename %1").arg(m_core->partPath));
        return;
    }
    // Removed only after the rename, so that a failed rename leaves a part that can still be
    // recognised as whole.
    QFile::remove(originPath(m_core->partPath));
    {
        std::lock_guard lk(m_core->m);
        m_core->total = size;
        m_core->prefix = size;
        // Set only now that the final path exists, so a reader that sees it can rely on the
        // renamed file.
        m_core->complete = true;
        m_core->fillEnded = true;
        m_core->headersKnown = true;
    }
    m_core->cv.notify_all();
    publish(1.0);
}

void CacheFetcher::publishProgress()
{
    qint64 prefix, total;
    {
        std::lock_guard lk(m_core->m);
        prefix = m_core->prefix;
        total = m_core->total;
    }
    // Without a known length there is no fraction to report; the listener then hears only the 1.0
    // from completeFill().
    if (total <= 0)
        return;
    // 1.0 belongs to the renamed file only.
    const double fraction = std::min(double(prefix) / double(total), 0.999);
    // Steps under half a percent are skipped: after 0.500, 0.503 is dropped and 0.506 goes out.
    // The difference is absolute, so a fall after a restart is reported too.
    if (std::abs(fraction - m_lastPublished) < 0.005 && fraction < 0.999)
        return;
    publish(fraction);
}

void CacheFetcher::publish(double fraction)
{
    m_lastPublished = fraction;
    // The callback runs later on the target's thread. It is copied into the call, so it does not
    // depend on this fetcher still being there.
    QMetaObject::invokeMethod(
        m_progressTarget, [fn = m_publish, fraction] { fn(fraction); }, Qt::QueuedConnection);
}

} // namespace audio_cache_detail
