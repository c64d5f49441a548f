/*
 * Runs each GET as a job object that deletes itself and settles its promise at most once. The
 * reply's metaDataChanged, readyRead and finished signals drive the job, and each handler first
 * asks hopped() whether the reply is a redirect, in which case a new reply takes its slot and is
 * watched in turn. The audio job then decides from the headers whether to append, truncate or
 * stop, streams the chunks to disk and judges the whole file at the end. The bytes job gathers its
 * body in memory under a cap. Once m_ended is set, late signals are ignored.
 */
#include "services/download/download_fetch.h"

#include "platform/audio_content_type.h"
#include "platform/http_redirects.h"
#include "services/api/cancel_token.h"
#include "services/download/download_files.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

namespace download_fetch {

namespace {

constexpr qint64 kReadBufferBytes = 256 * 1024;

std::exception_ptr failure(const QString &text)
{
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

QNetworkRequest requestFor(const QString &url, const DownloadFetchOptions &options)
{
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("quokka/1.0"));
    // Qt aborts the reply itself when this runs out, with the same OperationCanceledError as any
    // other abort; networkErrorText tells the cases apart.
    req.setTransferTimeout(options.receiveTimeoutMs);
    // Each hop is a reply of its own, checked by HopFollower.
    qk::redirects::followByHand(req);
    // The bytes are written as they come; compression would hide the length being compared.
    req.setRawHeader("Accept-Encoding", "identity");
    return req;
}

constexpr const char *kConnectTimedOut = "quokka_connect_timed_out";

// Ends the reply when its connection is not up within the connect time-out; the request going out
// shows that it is.
void armConnectTimeout(QNetworkReply *reply, int timeoutMs)
{
    // Zero or a negative value switches the connect time-out off.
    if (timeoutMs <= 0)
        return;
    // A child of the reply, so it goes when the reply does, and every hop gets a full time-out of
    // its own.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        // Set before abort(), because abort() emits finished and the handlers read this property
        // to word the error.
        reply->setProperty(kConnectTimedOut, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(timeoutMs);
}

// Gives 0 when no HTTP status has arrived, as after a failed connection; onFinished relies on
// that.
int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

std::optional<qint64> contentLengthOf(QNetworkReply *reply)
{
    bool ok = false;
    const qint64 n = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    // A missing, unreadable or zero length counts as unknown, so no length check is made against
    // it.
    if (ok && n >= 1)
        return n;
    return std::nullopt;
}

// Ends the job's current reply when the token fires; remembers that it was the caller's doing.
class CancelHook
{
public:
    // Takes the address of the job's reply pointer, not the reply, so a cancel reaches whichever
    // hop is current. The connection captures this, so the hook must stay where it was built; the
    // jobs construct it in place with emplace. Using the job as context drops the connection when
    // the job is destroyed.
    CancelHook(QObject *job, QNetworkReply *const *current, const std::shared_ptr<CancelToken> &token)
    {
        if (!token)
            return;
        // A token that fired earlier will not signal again here, so only the flag is set; the
        // job's constructor reads it and aborts the reply itself.
        if (token->isCancelled()) {
            m_cancelled = true;
            return;
        }
        QObject::connect(token.get(), &CancelToken::cancelled, job, [this, current] {
            m_cancelled = true;
            if (*current)
                (*current)->abort();
        });
    }
    bool cancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

// One reply per hop: the job's slot holds the current one. When the slot's reply is a redirect,
// the next hop replaces it (true), or refused holds why it may not be followed.
class HopFollower
{
public:
    bool followed(QNetworkAccessManager *nam, QNetworkReply *&slot, QNetworkRequest &request,
                  QString &refused)
    {
        const qk::redirects::Hop hop = qk::redirects::next(*slot, m_hops);
        if (!hop.redirect)
            return false;
        // The slot keeps the refused reply, so the job can still abort and release it when it
        // fails.
        if (!hop.refused.isEmpty()) {
            refused = hop.refused;
            return true;
        }
        ++m_hops;
        // The old reply is disconnected before its abort, or its finished signal would end the job
        // while the next hop is starting. The slot is empty meanwhile, which the cancel hook
        // checks for.
        QNetworkReply *old = std::exchange(slot, nullptr);
        old->disconnect();
        old->abort();
        old->deleteLater();
        // Only the address changes: the request's headers, Range and If-Range among them, go out
        // again on the next hop.
        request.setUrl(hop.to);
        slot = nam->get(request);
        return true;
    }

private:
    int m_hops = 0;
};

QString networkErrorText(QNetworkReply *reply, bool cancelled, const DownloadFetchOptions &options)
{
    // Asked first, because a connect time-out also ends in OperationCanceledError and would
    // otherwise be reported as a lack of data.
    if (reply->property(kConnectTimedOut).toBool())
        return QStringLiteral("No connection within %1 ms").arg(options.connectTimeoutMs);
    if (reply->error() == QNetworkReply::OperationCanceledError && !cancelled)
        return QStringLiteral("No data received for %1 ms").arg(options.receiveTimeoutMs);
    return reply->errorString();
}

class AudioJob : public QObject
{
public:
    AudioJob(QNetworkAccessManager *nam, const DownloadFetchOptions &options, AudioFetchRequest request)
        : QObject(nam)
        , m_nam(nam)
        , m_options(options)
        , m_request(std::move(request))
        , m_part(m_request.partPath)
    {
        const QFileInfo info(m_request.partPath);
        // A link at the partial's path counts as no bytes, so the download starts from the
        // beginning instead of resuming the link's target.
        m_have = info.exists() && !info.isSymLink() ? info.size() : 0;
        m_req = requestFor(m_request.url, options);
        if (m_have > 0) {
            // With 1000 bytes on disk this asks for "bytes=1000-". If-Range makes the server send
            // the whole file with a 200 when the stored validator no longer matches, and
            // takeHeaders then truncates the partial instead of joining two different files.
            m_req.setRawHeader("Range", "bytes=" + QByteArray::number(m_have) + "-");
            QFile validator(m_request.validatorPath);
            if (validator.open(QIODevice::ReadOnly)) {
                const QByteArray value = validator.read(1024).trimmed();
                if (!value.isEmpty())
                    m_req.setRawHeader("If-Range", value);
            }
        }
        m_reply = nam->get(m_req);
        m_hook.emplace(this, &m_reply, m_request.cancel);
        watch();
        // The abort comes after watch(), so that its finished signal reaches onFinished and the
        // promise is settled as cancelled.
        if (m_hook->cancelled())
            m_reply->abort();
    }

    qk::Future<AudioFetchOutcome> future() const { return m_promise.future(); }

private:
    // Runs once for the first reply and again for each hop, since buffer size, connect timer and
    // connections belong to a single reply.
    void watch()
    {
        // Bounds what the reply holds unread, so a large episode does not pile up in memory when
        // the disk is slower than the network.
        m_reply->setReadBufferSize(kReadBufferBytes);
        armConnectTimeout(m_reply, m_options.connectTimeoutMs);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { (void)hopped(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { onData(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }

    // Whether the current reply was a redirect: the next hop is under way, or the job failed.
    bool hopped()
    {
        // Once the headers are taken, the reply is the final answer and its bytes go to the file,
        // so it is no longer tested as a redirect.
        if (m_ended || m_headersTaken)
            return m_ended;
        QString refused;
        if (!m_hops.followed(m_nam, m_reply, m_req, refused))
            return false;
        if (!refused.isEmpty())
            fail(refused.left(1).toUpper() + refused.mid(1));
        else
            watch();
        return true;
    }

    void fail(const QString &text)
    {
        if (m_ended)
            return;
        // Set before abort(), whose finished signal comes back into onFinished and must find the
        // job ended. The partial is closed but kept, so a later request can resume it.
        m_ended = true;
        if (m_part.isOpen())
            m_part.close();
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
        // Deferred, because this usually runs inside a signal of the reply and the members are
        // still used below.
        deleteLater();
        // A cancel takes precedence over the text: whatever error the abort produced, the caller
        // gets RequestCancelledException.
        if (m_hook->cancelled())
            m_promise.setException(std::make_exception_ptr(RequestCancelledException()));
        else
            m_promise.setException(failure(text));
    }

    // Not audio: nothing of it may stay to be resumed or taken for the episode.
    void failNotAudio(const QString &text)
    {
        if (m_ended)
            return;
        // Closed before the removal, so the file is not deleted while the job still has it open.
        if (m_part.isOpen())
            m_part.close();
        QFile::remove(m_request.partPath);
        QFile::remove(m_request.validatorPath);
        m_ended = true;
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
        deleteLater();
        m_promise.setException(std::make_exception_ptr(NotAudioError(text.toStdString())));
    }

    // Leaves m_part alone: it is either not opened yet, for the two restart outcomes, or already
    // closed by syncAndClose.
    void finish(AudioFetchOutcome outcome)
    {
        m_ended = true;
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
        deleteLater();
        m_promise.setValue(outcome);
    }

    // Decides, once the final answer's headers are in, how its body continues the file.
    bool takeHeaders()
    {
        if (m_headersTaken)
            return true;
        m_headersTaken = true;
        const int status = statusOf(m_reply);
        const bool ranged = m_have > 0;
        if (status == 416) {
            if (!ranged) {
                fail(QStringLiteral("HTTP 416 without a Range request"));
                return false;
            }
            // Both files go, so the caller's next request finds no bytes and sends no Range.
            QFile::remove(m_request.partPath);
            QFile::remove(m_request.validatorPath);
            finish(AudioFetchOutcome::rangeNotSatisfiable);
            return false;
        }
        if (status != 200 && status != 206) {
            fail(QStringLiteral("HTTP %1").arg(status));
            return false;
        }
        const QByteArray type = m_reply->rawHeader("Content-Type").split(';').first().trimmed().toLower();
        if (type == "text/html") {
            failNotAudio(QStringLiteral("The answer is a web page (text/html), not audio"));
            return false;
        }
        const std::optional<qint64> length = contentLengthOf(m_reply);
        qint64 start = m_have;
        if (status == 200) {
            start = 0;
        } else {
            // A 206 must continue exactly where the file ends and agree with the announced length.
            const auto range = parseContentRange(m_reply->rawHeader("Content-Range"));
            // For 1000 bytes on disk, "bytes 1000-4999/5000" with a Content-Length of 4000 fits:
            // it starts at 1000, 4999 - 1000 + 1 is 4000, and 5000 is 4999 + 1. A range that stops
            // short of the total does not fit, nor does a missing or malformed header; a total of
            // "*" is accepted.
            const bool fits = range && range->start == m_have &&
                              (!length || range->end - range->start + 1 == *length) &&
                              (range->total < 0 || range->total == range->end + 1);
            if (!fits) {
                // Without a Range request there is no partial to drop and a restart would ask the
                // same again, so this is an error and not a restart.
                if (!ranged) {
                    fail(QStringLiteral("HTTP 206 with Content-Range ") +
                         QString::fromLatin1(m_reply->rawHeader("Content-Range")));
                    return false;
                }
                QFile::remove(m_request.partPath);
                QFile::remove(m_request.validatorPath);
                finish(AudioFetchOutcome::restartFromZero);
                return false;
            }
        }
        m_have = start;
        // Content-Length covers only this body, so the bytes kept are added: 1000 + 4000 gives
        // 5000. After a 200 start is 0 and the length stands alone.
        if (length)
            m_total = start + *length;
        QByteArray validator = m_reply->rawHeader("ETag").trimmed();
        if (validator.isEmpty())
            validator = m_reply->rawHeader("Last-Modified").trimmed();
        // An answer without a validator must not leave the previous one behind, or the next resume
        // would send a tag that belongs to another response.
        if (validator.isEmpty())
            QFile::remove(m_request.validatorPath);
        else
            download_files::writeWhole(m_request.validatorPath, validator);
        // Unbuffered: every chunk reaches the descriptor, and a failed write its reason.
        const QIODevice::OpenMode mode =
            QIODevice::Unbuffered | (start == 0 ? QIODevice::WriteOnly | QIODevice::Truncate
                                                : QIODevice::WriteOnly | QIODevice::Append);
        // Opening a link would write through to its target; with the link removed, open creates a
        // file of its own.
        if (QFileInfo(m_request.partPath).isSymLink())
            QFile::remove(m_request.partPath);
        if (!m_part.open(mode)) {
            fail(QStringLiteral("Open partial file failed: ") + m_part.errorString());
            return false;
        }
        // Reports once before any chunk, so a resumed download shows its kept bytes straight away.
        report();
        return true;
    }

    void report()
    {
        if (m_request.onProgress)
            m_request.onProgress(m_have, m_total);
    }

    void onData()
    {
        // The order matters: a redirect's body must not reach the file, and takeHeaders must have
        // opened m_part before anything is written. isOpen comes last because the progress
        // callback inside takeHeaders may cancel the request, which closes the reply.
        if (m_ended || hopped() || !takeHeaders() || !m_reply->isOpen())
            return;
        const QByteArray chunk = m_reply->readAll();
        if (chunk.isEmpty())
            return;
        QString error;
        if (!download_files::appendAll(m_part, chunk, &error)) {
            fail(QStringLiteral("Write partial file failed: ") + error);
            return;
        }
        m_have += chunk.size();
        report();
    }

    void onFinished()
    {
        if (m_ended || hopped())
            return;
        const bool clean = m_reply->error() == QNetworkReply::NoError;
        // Qt reports statuses such as 404 and 416 as errors too, so a known status still goes
        // through onData and takeHeaders, which turn 416 into its own outcome and 404 into "HTTP
        // 404". An empty body emits no readyRead, so this may also be the first look at the
        // headers. With no status at all, the partial stays untouched.
        if (clean || m_headersTaken || statusOf(m_reply) != 0) {
            // Whatever arrived before an error still belongs in the partial file.
            onData();
            if (m_ended)
                return;
        }
        if (!clean) {
            QString text = networkErrorText(m_reply, m_hook->cancelled(), m_options);
            if (m_total)
                text = QStringLiteral("Body ended at %1 of %2 bytes: ").arg(m_have).arg(*m_total) + text;
            fail(text);
            return;
        }
        // Qt ended without an error, yet the count must still match: 4200 bytes in the file
        // against a total of 5000 fails and keeps the partial.
        if (m_total && m_have != *m_total) {
            fail(QStringLiteral("Body ended at %1 of %2 bytes").arg(m_have).arg(*m_total));
            return;
        }
        QString error;
        // Flushed and closed before the check below opens the file by its path, and before the
        // caller is told that it is complete.
        if (!download_files::syncAndClose(m_part, &error)) {
            fail(error);
            return;
        }
        if (!fileBeginsAsAudio(m_request.partPath)) {
            failNotAudio(QStringLiteral("The file does not begin as audio does"));
            return;
        }
        finish(AudioFetchOutcome::complete);
    }

    QNetworkAccessManager *m_nam;
    DownloadFetchOptions m_options;
    AudioFetchRequest m_request;
    QFile m_part;
    QNetworkRequest m_req;
    QNetworkReply *m_reply = nullptr;
    HopFollower m_hops;
    std::optional<CancelHook> m_hook;
    qk::Promise<AudioFetchOutcome> m_promise;
    // Bytes in the partial file: its size at first, back to 0 when a 200 restarts it, then raised
    // by each chunk written. It is also the offset a 206 must start at.
    qint64 m_have = 0;
    // Expected size of the whole file, kept bytes included; empty while no usable Content-Length
    // is known.
    std::optional<qint64> m_total;
    bool m_headersTaken = false;
    bool m_ended = false;
};

class BytesJob : public QObject
{
public:
    BytesJob(QNetworkAccessManager *nam, const DownloadFetchOptions &options, const QString &url,
             qint64 maxBytes, const std::shared_ptr<CancelToken> &cancel)
        : QObject(nam)
        , m_nam(nam)
        , m_options(options)
        , m_maxBytes(maxBytes)
        , m_req(requestFor(url, options))
    {
        m_reply = nam->get(m_req);
        m_hook.emplace(this, &m_reply, cancel);
        watch();
        // As in AudioJob, aborted only after watch(), so that the finished signal settles the
        // promise.
        if (m_hook->cancelled())
            m_reply->abort();
    }

    qk::Future<QByteArray> future() const { return m_promise.future(); }

private:
    void watch()
    {
        armConnectTimeout(m_reply, m_options.connectTimeoutMs);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { (void)hopped(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { onData(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }

    bool hopped()
    {
        if (m_ended)
            return true;
        QString refused;
        if (!m_hops.followed(m_nam, m_reply, m_req, refused))
            return false;
        if (!refused.isEmpty())
            end(refused.left(1).toUpper() + refused.mid(1));
        else
            watch();
        return true;
    }

    // The single way out: no text means success with the gathered body, a text means failure,
    // unless the caller cancelled.
    void end(std::optional<QString> error)
    {
        if (m_ended)
            return;
        m_ended = true;
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        m_reply->deleteLater();
        deleteLater();
        if (!error)
            m_promise.setValue(m_body);
        else if (m_hook->cancelled())
            m_promise.setException(std::make_exception_ptr(RequestCancelledException()));
        else
            m_promise.setException(failure(*error));
    }

    void onData()
    {
        if (m_ended || hopped())
            return;
        const int status = statusOf(m_reply);
        if (status < 200 || status > 299) {
            end(QStringLiteral("HTTP %1").arg(status));
            return;
        }
        const auto length = contentLengthOf(m_reply);
        // Refuses an announced oversize body before reading it; the check after the read covers
        // answers that announce no length. A body of exactly m_maxBytes passes both.
        if (length && *length > m_maxBytes) {
            end(QStringLiteral("Body of %1 bytes above the cap of %2").arg(*length).arg(m_maxBytes));
            return;
        }
        if (m_reply->isOpen())
            m_body += m_reply->readAll();
        if (m_body.size() > m_maxBytes)
            end(QStringLiteral("Body above the cap of %1 bytes").arg(m_maxBytes));
    }

    void onFinished()
    {
        if (m_ended || hopped())
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            end(networkErrorText(m_reply, m_hook->cancelled(), m_options));
            return;
        }
        // Takes what is still unread and applies the status check to answers with an empty body,
        // for which readyRead was not emitted.
        onData();
        if (m_ended)
            return;
        const auto length = contentLengthOf(m_reply);
        if (length && m_body.size() != *length) {
            end(QStringLiteral("Body ended at %1 of %2 bytes").arg(m_body.size()).arg(*length));
            return;
        }
        end(std::nullopt);
    }

    QNetworkAccessManager *m_nam;
    DownloadFetchOptions m_options;
    qint64 m_maxBytes;
    QNetworkRequest m_req;
    QNetworkReply *m_reply = nullptr;
    HopFollower m_hops;
    std::optional<CancelHook> m_hook;
    qk::Promise<QByteArray> m_promise;
    QByteArray m_body;
    bool m_ended = false;
};

} // namespace

bool isFetchableUrl(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

qk::Future<AudioFetchOutcome> fetchAudio(QNetworkAccessManager *nam, const DownloadFetchOptions &options,
                                         AudioFetchRequest request)
{
    if (!isFetchableUrl(request.url))
        return qk::Future<AudioFetchOutcome>::failed(failure(QStringLiteral("Not an http or https address")));
    // A token cancelled beforehand can end the job inside its constructor. It deletes itself
    // through deleteLater, so the object is still there for future().
    return (new AudioJob(nam, options, std::move(request)))->future();
}

qk::Future<QByteArray> fetchBytes(QNetworkAccessManager *nam, const DownloadFetchOptions &options,
                                  const QString &url, qint64 maxBytes, std::shared_ptr<CancelToken> cancel)
{
    if (!isFetchableUrl(url))
        return qk::Future<QByteArray>::failed(failure(QStringLiteral("Not an http or https address")));
    return (new BytesJob(nam, options, url, maxBytes, cancel))->future();
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    static const QRegularExpression re(QStringLiteral("^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)$"));
    const auto m = re.match(QString::fromLatin1(value.trimmed()));
    if (!m.hasMatch())
        return std::nullopt;
    ContentRange r;
    r.start = m.captured(1).toLongLong();
    r.end = m.captured(2).toLongLong();
    r.total = m.captured(3) == QLatin1String("*") ? -1 : m.captured(3).toLongLong();
    if (r.end < r.start)
        return std::nullopt;
    return r;
}

} // namespace download_fetch
