/*
 * Fetches, verifies and installs the offline word database, and answers word queries from it
 * through a SQLite handle opened on first use. A download streams the packed file to a ".gz.part"
 * file, compares its SHA-256 with the sidecar's, inflates it to a ".tmp" file and renames that to
 * the final name, so an unfinished file never bears the database's name. Network work is awaited
 * on the event loop, while hashing and unpacking run in workers. Progress is split at 0.85:
 * fetching fills the part below, unpacking the rest.
 */
#include "app/main.h"
#include "platform/worker.h"
#include "services/dict/local_dict_store.h"
#include "services/playback/sql_connection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroSignal>

#include <zlib.h>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Earlier database versions, deleted when the path is first worked out.
const char *const kEarlierNames[] = {"ecdict-v1.db"};

std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// Streams one GET into sink within the limits. Fails on a network error, a status other than 2xx,
// a body over maxBytes, no answer within the connect time or no data for the idle time.
QCoro::Task<void> fetch(QNetworkAccessManager &http, const QString &url, qint64 maxBytes,
                        const LocalDictDownloadLimits &limits, std::function<bool(const QByteArray &)> sink,
                        std::function<void(qint64, qint64)> onProgress)
{
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, at most five, but not from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // The bytes as stored, so that their count matches the announced length.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = http.get(request);
    // Holds the first reason for stopping. abort() makes the reply fail with a general cancel
    // error, so this text is what tells the caller the real cause.
    QString abortReason;
    qint64 received = 0;
    std::optional<qint64> announced;
    auto abortWith = [&](const QString &why) {
        if (abortReason.isEmpty())
            abortReason = why;
        reply->abort();
    };
    QTimer connectTimer, idleTimer;
    connectTimer.setSingleShot(true);
    idleTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] {
        abortWith(QStringLiteral("no answer within %1 ms").arg(limits.connectTimeoutMs));
    });
    QObject::connect(&idleTimer, &QTimer::timeout, reply,
                     [&] { abortWith(QStringLiteral("no data for %1 ms").arg(limits.idleTimeoutMs)); });
    // The headers end the connect phase and start the idle phase. An announced length over the
    // limit stops the download before the body is taken in.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        connectTimer.stop();
        idleTimer.start(limits.idleTimeoutMs);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            announced = length.toLongLong();
        if (length.isValid() && length.toLongLong() > maxBytes)
            abortWith(QStringLiteral("body of %1 bytes is over the limit").arg(length.toLongLong()));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        connectTimer.stop();
        // Restarted by each chunk, so the time limit applies to a silence and not to the whole
        // download: a slow but steady transfer may run on.
        idleTimer.start(limits.idleTimeoutMs);
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        // Checked before the sink is called, so the chunk that crosses the limit is not written.
        if (received > maxBytes)
            return abortWith(QStringLiteral("body is over the limit of %1 bytes").arg(maxBytes));
        if (!sink(chunk))
            abortWith(QStringLiteral("cannot write the downloaded data"));
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 got, qint64 total) {
        if (onProgress && abortReason.isEmpty())
            onProgress(got, total);
    });
    connectTimer.start(limits.connectTimeoutMs);
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    connectTimer.stop();
    idleTimer.stop();
    // What arrived with the last event.
    if (abortReason.isEmpty() && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        received += rest.size();
        if (received > maxBytes)
            abortReason = QStringLiteral("body is over the limit of %1 bytes").arg(maxBytes);
        else if (!sink(rest))
            abortReason = QStringLiteral("cannot write the downloaded data");
    }
    // Everything needed from the reply is read before it is given up for deletion. The abort
    // reason is tested first below, since an abort also sets the reply's error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();
    if (!abortReason.isEmpty())
        throw failure(QStringLiteral("download of %1 stopped: %2").arg(url, abortReason));
    // Status 0 means that no HTTP answer came, in which case the network error below describes the
    // failure.
    if (status != 0 && (status < 200 || status > 299))
        throw failure(QStringLiteral("download of %1 failed: HTTP %2").arg(url).arg(status));
    if (error != QNetworkReply::NoError)
        throw failure(QStringLiteral("download of %1 failed: %2").arg(url, errorText));
    // A connection closed early can look like a finished reply.
    if (announced && received != *announced)
        throw failure(QStringLiteral("download of %1 ended after %2 of %3 bytes")
                          .arg(url)
                          .arg(received)
                          .arg(*announced));
}

// Reads the file through the hash piece by piece and not into memory as a whole. The result is
// lower-case hex, which is why download lowers the sidecar's text before comparing.
QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("cannot read %1").arg(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw failure(QStringLiteral("cannot read %1").arg(path));
    return QString::fromLatin1(hash.result().toHex());
}

// A rename is an entry in the folder, so the folder itself must be synced for it to survive a
// power loss. Errors are ignored: the file is already in place by then.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Inflates the gzip file into tmpPath, reporting the share of the packed file read, then makes the
// result durable and moves it over dbPath.
void unpackAndInstall(const QString &partPath, const QString &tmpPath, const QString &dbPath,
                      qint64 maxOutput, const std::function<void(double)> &report)
{
    QFile in(partPath);
    if (!in.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("cannot read %1").arg(partPath));
    const qint64 length = in.size();
    QFile out(tmpPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failure(QStringLiteral("cannot write %1").arg(tmpPath));
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and it then checks
    // the trailer's checksum and length too.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        throw failure(QStringLiteral("gzip decoder did not start"));
    // Declared only after the decoder has started, so inflateEnd runs on every way out from here,
    // the throws included.
    struct Ender
    {
        z_stream *zs;
        ~Ender() { inflateEnd(zs); }
    } ender{&zs};
    QByteArray input(64 * 1024, Qt::Uninitialized);
    QByteArray output(1024 * 1024, Qt::Uninitialized);
    qint64 count = 0, written = 0;
    // Starts at -1 so that 0 percent is reported as well. One report per whole percent keeps the
    // queue of the receiving thread short; with half the file read the value is 0.85 + 0.5 * 0.15
    // = 0.925.
    int lastPercent = -1;
    bool streamEnded = false;
    for (;;) {
        const qint64 n = in.read(input.data(), input.size());
        if (n < 0)
            throw failure(QStringLiteral("cannot read %1").arg(partPath));
        if (n == 0)
            break;
        count += n;
        if (length > 0) {
            const int percent = int(count * 100 / length);
            if (percent != lastPercent) {
                lastPercent = percent;
                report(0.85 + double(count) / double(length) * 0.15);
            }
        }
        zs.next_in = reinterpret_cast<Bytef *>(input.data());
        zs.avail_in = uInt(n);
        // One 64 KiB input block can inflate to far more than the 1 MiB output buffer, so the same
        // block is fed until it is used up.
        while (zs.avail_in > 0) {
            if (streamEnded) {
                // Another gzip member follows.
                if (inflateReset(&zs) != Z_OK)
                    throw failure(QStringLiteral("gzip error"));
                streamEnded = false;
            }
            zs.next_out = reinterpret_cast<Bytef *>(output.data());
            zs.avail_out = uInt(output.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible with the present buffers, so it
            // does not count as damage.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw failure(
                    QStringLiteral("gzip error: %1").arg(QString::fromLatin1(zs.msg ? zs.msg : "bad data")));
            const qint64 produced = output.size() - zs.avail_out;
            written += produced;
            // Tested before the write, so a small packed file that inflates without end cannot
            // fill the disk beyond the limit.
            if (written > maxOutput)
                throw failure(
                    QStringLiteral("unpacked database is over the limit of %1 bytes").arg(maxOutput));
            if (produced > 0 && out.write(output.constData(), produced) != produced)
                throw failure(QStringLiteral("cannot write %1").arg(tmpPath));
            if (rc == Z_STREAM_END)
                streamEnded = true;
            else if (rc == Z_BUF_ERROR && zs.avail_in == 0)
                break;
        }
    }
    // The input must end exactly where a gzip member ends. An empty file fails here too, as no
    // member was ever completed.
    if (!streamEnded)
        throw failure(QStringLiteral("gzip error: the file ends early"));
    // flush hands Qt's buffer to the system and fsync brings it to the disk. Both come before the
    // rename; otherwise a power loss could leave the final name on a file with missing content.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        throw failure(QStringLiteral("cannot write %1").arg(tmpPath));
    out.close();
    // The C rename replaces an existing database in one step, whereas QFile::rename refuses when
    // the target exists. Both paths lie in the same folder, so no copy between file systems is
    // needed.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(dbPath).constData()) != 0)
        throw failure(QStringLiteral("cannot move %1 into place").arg(tmpPath));
    syncFolder(QFileInfo(dbPath).absolutePath());
}

} // namespace

LocalDictStoreImpl::LocalDictStoreImpl(QString supportFolder, LocalDictDownloadLimits limits)
    : m_folder(std::move(supportFolder))
    , m_limits(limits)
{}

LocalDictStoreImpl::~LocalDictStoreImpl() = default;

// The cleanup must run before a download creates its own files. That holds because download asks
// for the path first, and later calls return the stored path without deleting anything.
QString LocalDictStoreImpl::dbPath()
{
    if (m_dbPath)
        return *m_dbPath;
    const QString folder = QDir(m_folder.isEmpty() ? app::applicationSupportFolder() : m_folder)
                               .filePath(QStringLiteral("dict"));
    const QString path = QDir(folder).filePath(QLatin1String(kFileName));
    for (const char *name : kEarlierNames)
        QFile::remove(QDir(folder).filePath(QLatin1String(name)));
    // Left by a download that was killed: nothing else would ever remove them.
    QFile::remove(path + QStringLiteral(".gz.part"));
    QFile::remove(path + QStringLiteral(".tmp"));
    m_dbPath = path;
    return path;
}

// Null means that there is no database file. This is not remembered, so a file installed later is
// found by the next query.
SqlConnection *LocalDictStoreImpl::open()
{
    if (m_db)
        return m_db.get();
    const QString path = dbPath();
    if (!QFileInfo::exists(path))
        return nullptr;
    m_db = std::make_unique<SqlConnection>(path, SqlConnection::Mode::readOnly);
    return m_db.get();
}

// "Ice-Cream" and "ice cream" both give "icecream", and "don't" gives "dont". Letters outside
// ASCII are dropped, not converted: "café" becomes "caf". The 32 is the distance from an
// upper-case ASCII letter to its lower-case one.
QString LocalDictStoreImpl::strippedKey(const QString &word)
{
    QString key;
    key.reserve(word.size());
    for (const QChar c : word) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            key.append(c);
        else if (u >= 'A' && u <= 'Z')
            key.append(QChar(u + 32));
    }
    return key;
}

// Tries the word as written first, ignoring ASCII case, and only then its stripped key. The order
// matters because different words can share a key: "co-op" and "coop" both strip to "coop", and
// the second query takes just one row.
std::optional<LocalDictRow> LocalDictStoreImpl::lookup(const QString &word)
{
    SqlConnection *db = open();
    const QString trimmed = word.trimmed();
    if (!db || trimmed.isEmpty())
        return std::nullopt;
    auto readRow = [&](SqlStatement &s) -> std::optional<LocalDictRow> {
        if (!s.step())
            return std::nullopt;
        // Accepts a number stored as text as well: " 3 " gives 3, while text that is no number
        // gives 0.
        auto number = [&](int column) -> qint64 {
            if (s.isInteger(column))
                return s.integer(column);
            bool ok = false;
            const qint64 v = s.text(column).trimmed().toLongLong(&ok);
            return ok ? v : 0;
        };
        LocalDictRow row;
        row.word = s.isNull(0) ? trimmed : s.text(0);
        row.phonetic = s.text(1);
        row.translation = s.text(2);
        row.exchange = s.text(3);
        row.tag = s.text(4);
        row.collins = number(5);
        row.oxford = number(6);
        return row;
    };
    {
        SqlStatement s = db->prepare("SELECT word, phonetic, translation, exchange, tag, collins, oxford "
                                     "FROM stardict WHERE word = ?1 COLLATE NOCASE LIMIT 1");
        s.bind(1, trimmed);
        if (auto row = readRow(s))
            return row;
    }
    const QString key = strippedKey(trimmed);
    // A word without ASCII letters or digits, such as one in Chinese characters, has no key to
    // search by.
    if (key.isEmpty())
        return std::nullopt;
    SqlStatement s = db->prepare("SELECT word, phonetic, translation, exchange, tag, collins, oxford "
                                 "FROM stardict WHERE sw = ?1 LIMIT 1");
    s.bind(1, key);
    return readRow(s);
}

// Matches the word apart from ASCII case, with no second try by stripped key: "ice-cream" does not
// find an entry stored as "ice cream".
std::optional<LocalMeadowRow> LocalDictStoreImpl::lookupMeadow(const QString &word)
{
    SqlConnection *db = open();
    const QString trimmed = word.trimmed();
    if (!db || trimmed.isEmpty())
        return std::nullopt;
    SqlStatement s = db->prepare("SELECT word, content FROM meadow WHERE word = ?1 COLLATE NOCASE LIMIT 1");
    s.bind(1, trimmed);
    if (!s.step())
        return std::nullopt;
    return LocalMeadowRow{s.isNull(0) ? trimmed : s.text(0), s.text(1)};
}

bool LocalDictStoreImpl::exists()
{
    return QFileInfo::exists(dbPath());
}

std::optional<qint64> LocalDictStoreImpl::sizeBytes()
{
    const QFileInfo info(dbPath());
    return info.exists() ? std::optional<qint64>(info.size()) : std::nullopt;
}

// The handle is closed first, because an open one would go on reading the deleted file. The next
// query then finds no file and returns none.
void LocalDictStoreImpl::remove()
{
    close();
    QFile::remove(dbPath());
}

void LocalDictStoreImpl::close()
{
    m_db.reset();
}

qk::Future<void> LocalDictStoreImpl::download(const QString &gzipUrl, std::function<void(double)> onProgress,
                                              const QString &sha256Url)
{
    if (!m_http)
        m_http = std::make_unique<QNetworkAccessManager>();
    const QString path = dbPath();
    const QString partPath = path + QStringLiteral(".gz.part");
    const QString tmpPath = path + QStringLiteral(".tmp");
    // Passed to the coroutine as a named value: a converted temporary would be destroyed twice.
    std::function<void(double)> report = [onProgress](double v) {
        if (onProgress)
            onProgress(v);
    };
    // The lambda captures nothing and takes its values as parameters: a coroutine keeps copies of
    // its parameters, but captures would vanish with the temporary lambda at the first suspension.
    return qk::toFuture([](LocalDictStoreImpl *self, QString gzipUrl, QString sha256Url, QString path,
                           QString partPath, QString tmpPath,
                           std::function<void(double)> report) -> QCoro::Task<void> {
        const LocalDictDownloadLimits limits = self->m_limits;
        std::exception_ptr error;
        try {
            if (!QDir().mkpath(QFileInfo(path).absolutePath()))
                throw failure(QStringLiteral("cannot create the dictionary folder"));
            // The rename puts a new file under the same name, and a handle opened earlier would
            // keep reading the old one.
            self->close();
            {
                // The block closes the part file before the worker opens it for hashing.
                QFile part(partPath);
                if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw failure(QStringLiteral("cannot write %1").arg(partPath));
                // Named, not temporaries: the compiler mishandles temporaries with destructors
                // inside co_await expressions.
                std::function<bool(const QByteArray &)> toPart = [&part](const QByteArray &chunk) {
                    return part.write(chunk) == chunk.size();
                };
                std::function<void(qint64, qint64)> fetching = [&report](qint64 got, qint64 total) {
                    // The total is not positive while the size is unknown, and then nothing is
                    // reported. With 37 of 74 MB received the value is 0.5 * 0.85 = 0.425.
                    if (total > 0)
                        report(double(got) / double(total) * 0.85);
                };
                QCoro::Task<void> body =
                    fetch(*self->m_http, gzipUrl, limits.maxBodyBytes, limits, toPart, fetching);
                co_await body;
                if (!part.flush())
                    throw failure(QStringLiteral("cannot write %1").arg(partPath));
            }
            QByteArray sidecar;
            std::function<bool(const QByteArray &)> toSidecar = [&sidecar](const QByteArray &chunk) {
                sidecar += chunk;
                return true;
            };
            std::function<void(qint64, qint64)> noProgress;
            QCoro::Task<void> side =
                fetch(*self->m_http, sha256Url, limits.maxSidecarBytes, limits, toSidecar, noProgress);
            co_await side;
            // The sidecar may hold the hash alone or the hash followed by a file name; the first
            // word is taken in both cases. Only its length is tested below, as text that is not
            // hex fails the comparison anyway.
            const QString first = QString::fromUtf8(sidecar)
                                      .trimmed()
                                      .split(QRegularExpression(QStringLiteral("\\s+")))
                                      .value(0)
                                      .toLower();
            if (first.size() != 64)
                throw failure(QStringLiteral("invalid sha256 sidecar"));
            qk::Future<QString> hashing = qk::runInWorker([partPath] { return sha256OfFile(partPath); });
            const QString actual = co_await hashing;
            // Nothing is unpacked until the hash matches. It is computed from the file on disk, so
            // a writing error shows up here as well as a transfer error.
            if (actual != first)
                throw failure(QStringLiteral("sha256 mismatch: expect=%1 actual=%2").arg(first, actual));
            // Progress of the unpacking arrives from the worker through the event loop.
            QPointer<QObject> target(QCoreApplication::instance());
            std::function<void(double)> fromWorker = [target, report](double v) {
                QMetaObject::invokeMethod(
                    target, [report, v] { report(v); }, Qt::QueuedConnection);
            };
            qk::Future<void> unpacking = qk::runInWorker([partPath, tmpPath, path, limits, fromWorker] {
                unpackAndInstall(partPath, tmpPath, path, limits.maxUnpackedBytes, fromWorker);
            });
            co_await unpacking;
            report(1.0);
        } catch (...) {
            // Kept and not thrown on at once, so that success and failure share the cleanup below;
            // the rethrow at the end makes the future fail.
            error = std::current_exception();
        }
        if (error) {
            QFile::remove(tmpPath);
            QFile::remove(path);
        }
        // The packed file is of no use after either outcome, so it goes in both.
        QFile::remove(partPath);
        if (error)
            std::rethrow_exception(error);
    }(this, gzipUrl, sha256Url, path, partPath, tmpPath, report));
}
