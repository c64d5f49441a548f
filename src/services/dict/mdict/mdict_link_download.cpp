// Downloading a dictionary's zip archive from a link, resumable: download/dictionary.zip holds the
// bytes so far and download/meta.json the link, the full size and the entity tag. Every attempt
// continues the file only when the server's answer provably fits it; up to four attempts, one
// second apart, ride over dropped connections.
#include "services/dict/mdict/file_mdict_store.h"

#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/http_redirects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>

#include <QCoroSignal>
#include <nlohmann/json.hpp>

namespace {

// 8 GiB. The cast comes first because the product, 8,589,934,592, does not fit an int. decide()
// holds the announced size against it, and take() the bytes actually received.
constexpr qint64 kMaxArchiveBytes = qint64(8) * 1024 * 1024 * 1024;
constexpr int kReceiveTimeoutMs = 30'000;

[[noreturn]] void importError(const char *key, QHash<QString, QString> params = {})
{
    throw MdictImportException(QString::fromLatin1(key), std::move(params));
}

// How one attempt ended, when not with the whole file.
struct AttemptCancelled
{};
// A final answer: importZipUrlTask turns it into an import error without another attempt. The
// status stays 0 unless an HTTP status is given.
struct AttemptRefused
{
    int status = 0;
    bool tooManyRedirects = false;
};
// The one outcome that is retried. The partial archive and its meta.json stay on disk, so the next
// attempt can resume from them.
struct AttemptDropped
{
    QString why;
};

bool removeFolder(const QString &path)
{
    // The link test comes first because exists() follows links. A symbolic link is deleted itself
    // and its target left alone; a missing path counts as success.
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    return !info.exists() || QDir(path).removeRecursively();
}

// Waits on the clock; false when the store went away meanwhile.
QCoro::Task<void> pause(QObject *context, int ms)
{
    // The timer callback completes the future awaited below, so the coroutine is suspended rather
    // than blocking the event loop.
    qk::Promise<void> done;
    qk::Clock::instance().singleShot(ms, context, [done] { done.setValue(); });
    qk::Future<void> waiting = done.future();
    co_await waiting;
}

} // namespace

QString FileMdictStore::downloadDirectory()
{
    // One folder serves all links, so at most one partial download exists; downloadZip discards it
    // when a different link is asked for.
    return root() + QStringLiteral("/download");
}

std::optional<nlohmann::json> FileMdictStore::downloadMeta()
{
    QFile file(downloadDirectory() + QStringLiteral("/meta.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // With exceptions switched off, broken JSON comes back as a discarded value. Together with the
    // object test this lets callers look up keys safely; anything unusable counts as no download
    // at all.
    auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::optional<QUrl> FileMdictStore::pendingZipUrl()
{
    const auto meta = downloadMeta();
    // contains() has to come before the subscript: on a const json object, operator[] with a
    // missing key is undefined behaviour.
    if (!meta || !meta->contains("url") || !(*meta)["url"].is_string())
        return std::nullopt;
    const QUrl url(QString::fromStdString((*meta)["url"].get<std::string>()), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

qk::Future<MdictBundle> FileMdictStore::importZipUrl(QUrl link, std::function<bool()> isCancelled,
                                                     std::function<void(double, const QString &)> progress)
{
    // The arguments are moved into the coroutine's own parameters, which live in its frame across
    // suspensions; the lambdas there refer to them.
    return qk::toFuture(importZipUrlTask(std::move(link), std::move(isCancelled), std::move(progress)));
}

QCoro::Task<MdictBundle>
FileMdictStore::importZipUrlTask(QUrl link, std::function<bool()> isCancelled,
                                 std::function<void(double, const QString &)> progress)
{
    // An empty isCancelled means the import cannot be cancelled; an empty progress callback is
    // skipped in the same way.
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    const auto report = [&progress](double fraction, const QString &key) {
        if (progress)
            progress(fraction, key);
    };
    // Only web links are fetched.
    if (link.scheme() != u"https" && link.scheme() != u"http")
        importError("mdict.downloadFailed", {{QStringLiteral("status"), QStringLiteral("0")}});
    const QString folder = downloadDirectory();
    const QString zipPath = folder + QStringLiteral("/dictionary.zip");

    // The cancel request is read every 200 ms; it aborts the request in flight.
    auto token = std::make_shared<DownloadToken>();
    // The timer callbacks can fire after this coroutine has ended, so they share the token by
    // ownership and watch the context through a QPointer, which turns null when the object is
    // destroyed.
    QPointer<QObject> context(m_context.get());
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [token, context, poll, isCancelled] {
        // Returning without setting a new timer ends the polling chain.
        if (token->finished || !context)
            return;
        if (isCancelled && isCancelled()) {
            // The flag is set before the abort, so that downloadZip, resumed by the aborted reply,
            // sees a cancellation and not a dropped connection.
            token->cancelled = true;
            if (token->reply)
                token->reply->abort();
        }
        qk::Clock::instance().singleShot(200, context, [poll] { (*poll)(); });
    };
    qk::Clock::instance().singleShot(200, context, [poll] { (*poll)(); });
    // Runs on every way out, exceptions included, so the next tick of the poll stops.
    const auto stopPolling = qScopeGuard([token] { token->finished = true; });

    // A negative fraction stands for unknown progress; take() also reports -1 while the total is
    // not known.
    report(-1, QStringLiteral("mdict.downloading"));
    bool keepFolder = false;
    try {
        for (int attempt = 0;; ++attempt) {
            try {
                QCoro::Task<void> downloading = downloadZip(link, zipPath, token, report);
                co_await downloading;
                break;
            } catch (const AttemptCancelled &) {
                throw MdictImportCancelled();
            } catch (const AttemptRefused &refused) {
                if (refused.tooManyRedirects)
                    importError("mdict.tooManyRedirects");
                importError("mdict.downloadFailed",
                            {{QStringLiteral("status"), QString::number(refused.status)}});
            } catch (const AttemptDropped &dropped) {
                // Attempts count from 0, so 0, 1 and 2 fall through to the pause and 3 gives up.
                // The folder is kept then, and a later import of the same link resumes it.
                if (attempt >= 3) {
                    keepFolder = true;
                    importError("mdict.downloadInterrupted");
                }
            }
            // Only a dropped attempt gets here. The wait stands after the handlers because C++
            // does not allow co_await inside a catch block.
            QCoro::Task<void> waiting = pause(m_context.get(), 1000);
            co_await waiting;
            if (cancelled() || token->cancelled)
                throw MdictImportCancelled();
        }
        // Polling ends with the download; from here on the import receives isCancelled itself.
        token->finished = true;
        if (cancelled())
            throw MdictImportCancelled();
        {
            // Zip archives start with the bytes "PK". A web page sent with status 200 starts with
            // something like "<!" and is turned down here. The inner scope closes the file before
            // the import opens it.
            QFile zip(zipPath);
            const QByteArray head = zip.open(QIODevice::ReadOnly) ? zip.read(2) : QByteArray();
            if (head != "PK")
                importError("mdict.urlNotZip");
        }
        MdictImportRequest request;
        request.files = {{zipPath, QStringLiteral("dictionary.zip")}};
        // Any question about replacing an existing dictionary is answered with no.
        request.confirmReplace = [](const MdictBundle &) { return qk::Future<bool>::ready(false); };
        request.isCancelled = isCancelled;
        request.progress = progress;
        try {
            qk::Future<MdictBundle> importing = importFiles(std::move(request));
            MdictBundle bundle = co_await importing;
            // The archive may go only once the awaited import has finished with it.
            removeFolder(folder);
            co_return bundle;
        } catch (const MdictImportException &e) {
            // The user may remove the existing dictionary and use the same link again.
            keepFolder = e.key == u"mdict.zipExists";
            throw;
        } catch (const MdictFileSystemError &) {
            // The archive is already complete, so after a file system error the same link can be
            // imported again without a new download.
            keepFolder = true;
            throw;
        }
    } catch (...) {
        // All failures pass through here; the folder survives only where keepFolder was set on the
        // way.
        if (!keepFolder)
            removeFolder(folder);
        throw;
    }
}

// Makes one attempt. It returns normally once the archive is taken as complete and otherwise
// throws one of the Attempt types, or MdictFileSystemError, which the retry loop does not catch.
// The outer loop repeats only after a resume that did not fit.
QCoro::Task<void> FileMdictStore::downloadZip(QUrl link, QString zipPath,
                                              std::shared_ptr<DownloadToken> token,
                                              std::function<void(double, const QString &)> report)
{
    const QString folder = downloadDirectory();
    const QString metaPath = folder + QStringLiteral("/meta.json");
    const QString linkText = link.toString(QUrl::FullyEncoded);
    while (true) {
        std::optional<nlohmann::json> meta = downloadMeta();
        // The link is compared in the fully encoded form that decide() stores. A missing "url"
        // reads as null here, which is no string, so it is treated like a different link.
        if (!meta || !(*meta)["url"].is_string() ||
            QString::fromStdString((*meta)["url"].get<std::string>()) != linkText) {
            removeFolder(folder);
            meta.reset();
        }
        if (!QDir().mkpath(folder))
            throw MdictFileSystemError(QStringLiteral("cannot create %1").arg(folder).toStdString());
        // The resume point is the real size of the file on disk, not a stored counter, so it
        // matches what was written before a drop.
        qint64 offset = meta && QFileInfo::exists(zipPath) ? QFileInfo(zipPath).size() : 0;
        std::optional<qint64> expected;
        if (meta && meta->contains("total") && (*meta)["total"].is_number_integer())
            expected = (*meta)["total"].get<qint64>();
        const std::optional<QString> storedTag =
            meta && meta->contains("etag") && (*meta)["etag"].is_string()
                ? std::optional(QString::fromStdString((*meta)["etag"].get<std::string>()))
                : std::nullopt;
        // Every byte is already there, for instance after an import that kept the folder, so no
        // request is sent.
        if (expected && *expected == offset)
            co_return;
        // A file longer than its recorded total cannot be a prefix of the archive. Offset 0 sends
        // no Range header and makes decide() truncate the file.
        if (expected && *expected < offset)
            offset = 0;

        QNetworkAccessManager http;
        QNetworkRequest request(link);
        qk::redirects::followByHand(request);
        // A transfer that stalls for 30 seconds is aborted by Qt. As the token is not cancelled,
        // this ends as a dropped attempt and is retried.
        request.setTransferTimeout(kReceiveTimeoutMs);
        // Qt would otherwise ask for compression and unpack it silently, and the bytes counted
        // here would no longer match Content-Length or the range offsets.
        request.setRawHeader("Accept-Encoding", "identity");
        if (offset > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        QNetworkReply *reply = nullptr;

        // Set once the headers are in.
        bool decided = false, restart = false;
        // Set by a redirect: where the next hop goes, or why it may not be followed.
        std::optional<QUrl> hopTo;
        std::optional<QString> hopRefused;
        int hops = 0, hopStatus = 0;
        std::optional<int> refused;
        std::optional<qint64> total;
        std::optional<QString> fileError;
        qint64 received = offset;
        std::unique_ptr<QFile> out;
        // Judges the final reply's headers once, before any body byte is stored: refuse, start
        // over, resume or write from the first byte. Each outcome is recorded before abort(),
        // because abort() emits signals at once and the handlers test these variables.
        const auto decide = [&] {
            decided = true;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Status 416 is let through only for a resume, where it leads to a restart; without a
            // Range header it is a plain refusal.
            if (status != 200 && status != 206 && !(status == 416 && offset > 0)) {
                refused = status;
                reply->abort();
                return;
            }
            const QString range = QString::fromLatin1(reply->rawHeader("Content-Range"));
            const QString tag = QString::fromLatin1(reply->rawHeader("ETag"));
            static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-\\d+/(\\d+)$"));
            const auto match = pattern.match(range);
            // With offset 1000, "bytes 1000-4999/5000" fits if the recorded total is 5000 or
            // unknown. Entity tags rule it out only when both are present and differ.
            const bool fits = status == 206 && match.hasMatch() && match.captured(1).toLongLong() == offset &&
                              (!expected || match.captured(2).toLongLong() == *expected) &&
                              !(storedTag && !tag.isEmpty() && *storedTag != tag);
            if (fits) {
                total = match.captured(2).toLongLong();
            } else if (status != 200) {
                // A resume that does not fit starts over from the first byte; at the first byte
                // a partial answer is no answer at all.
                if (offset == 0)
                    refused = status;
                else
                    restart = true;
                reply->abort();
                return;
            } else {
                // Status 200 means the server sends the whole file, even if a range was asked for,
                // so counting and writing begin at zero. A missing length leaves the total
                // unknown.
                offset = 0;
                received = 0;
                const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                if (length >= 1)
                    total = length;
            }
            const qint64 available = QStorageInfo(folder).bytesAvailable();
            // Only the missing part needs room: resuming 5000 bytes at 1000 takes 4000. A negative
            // figure means the free space is unknown, and that test is skipped.
            if (total && (*total > kMaxArchiveBytes || (available >= 0 && *total - offset > available))) {
                fileError = QStringLiteral("the archive of %1 bytes does not fit").arg(*total);
                reply->abort();
                return;
            }
            nlohmann::json state{{"url", linkText.toStdString()}, {"total", nullptr}, {"etag", nullptr}};
            if (total)
                state["total"] = *total;
            if (!tag.isEmpty())
                state["etag"] = tag.toStdString();
            // The record is on disk before the first new body byte, so a partial archive can be
            // matched to its link, size and tag on the next attempt.
            if (const auto error =
                    qk::DurableFile::replace(metaPath, QByteArray::fromStdString(state.dump()))) {
                fileError = *error;
                reply->abort();
                return;
            }
            out = std::make_unique<QFile>(zipPath);
            // Unbuffered, because take() writes through the raw handle and bypasses QFile. Append
            // puts resumed bytes after the existing ones.
            if (!out->open(QIODevice::Unbuffered |
                           (offset == 0 ? QIODevice::WriteOnly | QIODevice::Truncate
                                        : QIODevice::WriteOnly | QIODevice::Append))) {
                fileError = QStringLiteral("cannot write %1: %2").arg(zipPath, out->errorString());
                reply->abort();
            }
        };
        const auto take = [&] {
            // The body of a redirect must not end up in the archive.
            if (hopTo || hopRefused)
                return;
            if (!decided)
                decide();
            if (!out || refused || restart || fileError)
                return;
            const QByteArray chunk = reply->readAll();
            if (chunk.isEmpty())
                return;
            received += chunk.size();
            const qint64 available = QStorageInfo(folder).bytesAvailable();
            // Checked for each chunk as well, since the total may be unknown and other programs
            // can use up the disk meanwhile.
            if (received > kMaxArchiveBytes || (available >= 0 && chunk.size() > available)) {
                fileError = QStringLiteral("the archive does not fit");
                reply->abort();
                return;
            }
            // A full disk says so: Qt's short write carries no reason ("Unknown error").
            if (const auto reason = qk::appendFully(out->handle(), chunk)) {
                fileError = QStringLiteral("cannot write %1: %2").arg(zipPath, *reason);
                reply->abort();
                return;
            }
            // received starts at the offset, so a resumed download does not fall back to zero:
            // 1000 old and 500 new bytes of 5000 give 0.3.
            report(total && *total > 0 ? double(received) / double(*total) : -1.0,
                   QStringLiteral("mdict.downloading"));
        };
        // One reply per hop; the last one is the answer.
        while (true) {
            reply = http.get(request);
            token->reply = reply;
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
                if (decided || hopTo || hopRefused)
                    return;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status < 200)
                    return; // an interim status: the final reply's headers follow
                if (const qk::redirects::Hop hop = qk::redirects::next(*reply, hops); hop.redirect) {
                    hopStatus = status;
                    if (hop.refused.isEmpty())
                        hopTo = hop.to;
                    else
                        hopRefused = hop.refused;
                    reply->abort();
                    return;
                }
                decide();
            });
            QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
            // A cancel request noted while no reply was registered in the token takes effect on
            // the new one here.
            if (token->cancelled)
                reply->abort();
            // An aborted reply may have finished already; waiting for a signal that has been
            // emitted would never resume.
            if (!reply->isFinished())
                co_await qCoro(reply, &QNetworkReply::finished);
            if (!hopTo || token->cancelled)
                break;
            token->reply = nullptr;
            // The handlers capture the reply variable by reference, so a late signal from the old
            // reply would act on the next one.
            reply->disconnect();
            reply->deleteLater();
            // Clearing hopTo lets the handlers accept the next reply. Only the address changes;
            // Range and the other headers go along to the next hop.
            request.setUrl(*std::exchange(hopTo, std::nullopt));
            ++hops;
        }
        // Collects what arrived without a further readyRead, and runs decide() if no signal has
        // done so yet.
        if (!refused && !restart && !fileError && !hopRefused && reply->error() == QNetworkReply::NoError)
            take();
        token->reply = nullptr;
        const QNetworkReply::NetworkError error = reply->error();
        const QString errorText = reply->errorString();
        if (out)
            out->close();
        reply->deleteLater();
        // The order matters: our own abort() also shows up as a network error, so the recorded
        // reasons are tested before it. Otherwise a refusal or a full disk would be retried as a
        // dropped connection.
        if (token->cancelled)
            throw AttemptCancelled{};
        if (fileError) {
            removeFolder(folder);
            throw MdictFileSystemError(fileError->toStdString());
        }
        // Only this exact text selects the redirect-limit message; any other refused hop is
        // reported with its redirect status.
        if (hopRefused)
            throw AttemptRefused{hopStatus, *hopRefused == u"too many redirects"};
        if (refused)
            throw AttemptRefused{*refused};
        if (restart) {
            removeFolder(folder);
            continue;
        }
        if (error != QNetworkReply::NoError)
            throw AttemptDropped{errorText};
        if (!decided)
            throw AttemptDropped{QStringLiteral("no answer")};
        // Catches a body that ended early without a network error. What was received stays on disk
        // for the next attempt; with no known total, a reply without error counts as complete.
        if (total && received != *total)
            throw AttemptDropped{QStringLiteral("Connection closed before the full body")};
        co_return;
    }
}
