/*
 * Runs the episode download service against a loopback HTTP server with scripted faults, a SQLite
 * store and a real download folder. A case usually prepares a stored record or a partial file,
 * starts the service with Fixture::make(), waits for settled(), and then compares the file, the
 * stored row, the toasts, the log and the requests the server saw. Records and files must be in
 * place before make(), because starting is what picks them up. The server lives on the test's own
 * thread, so it answers only while the test runs the event loop, as the QTRY macros and qWait()
 * do.
 */
#include "models/rss_episode.h"
#include "platform/key_value_store.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/logger/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes that begin as an MP3 frame does, different for every seed.
QByteArray bodyOf(char seed, int size)
{
    // The size must be at least 2, as the first two bytes are overwritten below. The pattern
    // repeats every 256 bytes, so a partial file shows a wrong joint best when its length is no
    // multiple of that: 10000 leaves a remainder of 16. Seeds 'A' and 'B' give bodies that differ
    // at every place after the first two.
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed) & 0xff);
    out[0] = char(0xFF);
    out[1] = char(0xFB);
    return out;
}

// 98304 bytes. The faults below use a half, a quarter and eighths of it, so it should stay
// divisible by 8: the slow answer sends pieces of 12288 bytes and stops exactly at the end.
constexpr int kSize = 96 * 1024;

// A loopback HTTP server with scripted faults, one request per connection. The first path segment
// picks the behaviour.
class FaultServer : public QObject
{
public:
    QByteArray bodyA = bodyOf('A', kSize);
    QByteArray bodyB = bodyOf('B', kSize);
    // What one request asked for; a header that was not sent is kept as empty text.
    struct Seen
    {
        QByteArray path;
        QByteArray range;
        QByteArray ifRange;
    };
    // In order of arrival, with covers and every step of a redirect included.
    QList<Seen> requests;
    // Open connections, not requests; each connection carries one request, so the peak shows how
    // many transfers overlapped.
    int active = 0;
    int maxActive = 0;

    FaultServer()
    {
        // The system picks a free port, so parallel test runs do not collide.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (auto *s = m_server.nextPendingConnection()) {
                ++active;
                maxActive = std::max(maxActive, active);
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    --active;
                    // Deletion is put off to the event loop because the socket is still sending
                    // its own signal here.
                    s->deleteLater();
                });
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // Counts by the .mp3 ending, which leaves the covers out.
    int audioRequests() const
    {
        int n = 0;
        for (const auto &r : requests)
            n += r.path.endsWith(".mp3") ? 1 : 0;
        return n;
    }

private:
    // The name has to be given in lower case, since only the received side is lowered. Trimming
    // also removes the carriage return that splitting at the newline leaves behind.
    static QByteArray header(const QByteArray &head, const QByteArray &name)
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

    // Writes one answer and closes. An announced length of -1 stands for the real body size and 0
    // leaves the header out. With cutAt only that many bytes are sent while the announced length
    // stays whole, which is how a transfer that breaks off is played.
    static void send(QTcpSocket *s, int status, const QByteArray &body, QList<QByteArray> headers = {},
                     qint64 announced = -1, int cutAt = -1)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n";
        if (announced != 0)
            out += "Content-Length: " + QByteArray::number(announced < 0 ? body.size() : announced) + "\r\n";
        for (const auto &h : headers)
            out += h + "\r\n";
        out += "\r\n";
        s->write(out);
        s->write(cutAt < 0 ? body : body.left(cutAt));
        // The socket still sends what is waiting in its buffer before it closes.
        s->disconnectFromHost();
    }

    // Answers once the blank line after the headers has come in; until then the pieces are
    // collected per socket. The first path segment then picks the branch.
    void onRead(QTcpSocket *s)
    {
        // A reference into the hash, valid until the entry is removed at the end of this method.
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray head = buffer.left(buffer.indexOf("\r\n\r\n"));
        const QByteArray path = head.split(' ').value(1);
        const QByteArray range = header(head, "range");
        const QByteArray ifRange = header(head, "if-range");
        requests.append({path, range, ifRange});
        const QByteArray mode = path.split('/').value(1);
        // For "bytes=10000-" this takes the five characters between the equals sign and the dash,
        // giving 10000. Without a range it is -1, which the branches below read as a request for
        // the whole file.
        qint64 from = range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;

        if (mode == "cover") {
            send(s, 200, "COVER");
        } else if (mode == "ok" || mode == "changed") {
            const QByteArray &body = mode == "ok" ? bodyA : bodyB;
            const QByteArray etag = mode == "ok" ? "\"A\"" : "\"B\"";
            // As If-Range demands, a part is sent only if the file is still the one the client
            // began with. A client that holds tag "A" and asks for the changed file gets all of
            // body B with status 200.
            const bool sameFile = ifRange.isEmpty() || ifRange == etag;
            if (from >= 0 && sameFile)
                send(s, 206, body.mid(from),
                     {"ETag: " + etag, "Content-Range: bytes " + QByteArray::number(from) + "-" +
                                           QByteArray::number(body.size() - 1) + "/" +
                                           QByteArray::number(body.size())});
            else
                send(s, 200, body, {"ETag: " + etag});
        } else if (mode == "moved") {
            send(s, 302, {}, {"Location: /ok/a.mp3"});
        } else if (mode == "loop") {
            // Points back at itself, so only the client's own limit on redirects can end it.
            send(s, 302, {}, {"Location: /loop/a.mp3"});
        } else if (mode == "ignore") {
            // The whole body with status 200 even when a range was asked for, so a client that
            // appends would end up with too many bytes.
            send(s, 200, bodyA);
        } else if (mode == "r416") {
            if (from >= 0)
                send(s, 416, {});
            else
                send(s, 200, bodyA);
        } else if (mode == "always416") {
            send(s, 416, {});
        } else if (mode == "wrong") {
            // The bytes do begin at the requested offset, but the header claims they start at 0:
            // for 10000 it reads "bytes 0-88303/98304". The client must not append a part whose
            // stated start is not the one it asked for.
            if (from >= 0)
                send(s, 206, bodyA.mid(from),
                     {"Content-Range: bytes 0-" + QByteArray::number(bodyA.size() - from - 1) + "/" +
                      QByteArray::number(bodyA.size())});
            else
                send(s, 200, bodyA);
        } else if (mode == "nolen") {
            // Without a length the end of the body is marked only by the closing connection.
            send(s, 200, bodyA, {}, 0);
        } else if (mode == "short") {
            // Announces 98304 bytes, sends 49152 and closes.
            send(s, 200, bodyA, {}, -1, kSize / 2);
        } else if (mode == "stall") {
            // A quarter of the body, then nothing while the connection stays open.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kSize) + "\r\n\r\n");
            // The socket is not closed here, so the download can end only through the client's
            // receive time-out.
            s->write(bodyA.left(kSize / 4));
        } else if (mode == "slow") {
            // Trickles the body so that several downloads overlap.
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(kSize) +
                     "\r\n\r\n");
            // The socket is both parent of the timer and context of the slot, so a client that
            // goes away early takes the timer with it. The counter is shared because the slot runs
            // long after onRead() has returned.
            auto *timer = new QTimer(s);
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, s, [this, s, sent, timer] {
                s->write(bodyA.mid(*sent, kSize / 8));
                *sent += kSize / 8;
                if (*sent >= kSize) {
                    timer->stop();
                    s->disconnectFromHost();
                }
            });
            // Eight pieces at 40 ms each spread the body over about a third of a second.
            timer->start(40);
        } else {
            send(s, 404, "missing");
        }
        // Reached after the request has been answered; an incomplete one returns earlier and keeps
        // its bytes.
        m_buffers.remove(s);
    }

    QTcpServer m_server;
    // The part of the request received so far, per connection, as headers may arrive in several
    // reads.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// The title matters to the tests: the failure toast shows it, as in "Episode g".
RssEpisode episodeAt(const QString &guid, const QString &url)
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    e.audioUrl = url;
    return e;
}

// Looks through all the records, so a case clears the log first if an older line could match.
bool logged(const QString &needle)
{
    for (const auto &r : AppLogger::instance().records())
        if (r.text().contains(needle))
            return true;
    return false;
}

} // namespace

// Every case builds its own Fixture with its own temporary folder, so cases share nothing but the
// application log.
class TestEpisodeDownloadService : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Stands first because the database, the root and the settings file take paths inside it
        // while they are built, and it is removed after them.
        QTemporaryDir dir;
        std::shared_ptr<PlaybackDatabase> db =
            PlaybackDatabase::openFile(dir.filePath(QStringLiteral("p.db")));
        SqliteEpisodeDownloadStore store{db};
        QString root = dir.filePath(QStringLiteral("episode_downloads"));
        QStringList toasts;
        // The answer of the playback cache the service asks; without a value nothing is cached.
        std::optional<QString> cachedFile;
        std::unique_ptr<EpisodeDownloadService> service;

        // Read through a callback, so a test can set it at any time before the service asks.
        bool cellular = false;
        std::unique_ptr<qk::KeyValueStore> settings =
            std::make_unique<qk::KeyValueStore>(dir.filePath(QStringLiteral("settings.json")));

        // Builds a service and starts it. A second call acts as a restart of the app: the store,
        // the folder and the settings stay, and only what was saved in them carries over.
        void make(int receiveTimeoutMs = 60000, int connectTimeoutMs = 20000)
        {
            EpisodeDownloadService::Options options;
            options.root = root;
            options.settings = settings.get();
            options.isCellular = [this] { return cellular; };
            options.showToast = [this](const QString &key, const QString &title) {
                toasts << key + ':' + title;
            };
            options.fetch.receiveTimeoutMs = receiveTimeoutMs;
            options.fetch.connectTimeoutMs = connectTimeoutMs;
            service = std::make_unique<EpisodeDownloadService>(
                store, [](const QString &u) { return qk::Future<QString>::ready(u); },
                [this](const QString &, const QString &) { return cachedFile; }, options);
            // A failed check in a helper returns from the helper only; the test function goes on,
            // though it is marked as failed.
            QVERIFY(!service->start().hasError());
        }
        // The folder name is a hash of the show and the episode, so tests must ask for it here
        // instead of writing it out.
        QString folder(const QString &guid) const
        {
            return QDir(root).filePath(EpisodeDownloadService::episodeFolderName(QStringLiteral("12"), guid));
        }
        // True when the episode is done and also when it has no status, which is the case after a
        // failure or before anything was started. A case that waits on this has to check
        // afterwards which of them it was.
        bool settled(const QString &guid) const
        {
            const auto s = service->statusOf(QStringLiteral("12"), guid);
            return !s || *s == EpisodeDownloadStatus::done;
        }
        // A row as an interrupted run leaves it. The audio path is relative to the download root
        // and uses the same folder name as folder().
        EpisodeDownloadRecord unfinished(const QString &guid, const QString &url) const
        {
            EpisodeDownloadRecord r;
            r.showId = QStringLiteral("12");
            r.rssGuid = guid;
            r.title = QStringLiteral("Episode ") + guid;
            r.audioUrl = url;
            r.audioPath =
                EpisodeDownloadService::episodeFolderName(r.showId, guid) + QStringLiteral("/audio.mp3");
            r.createdAtMs = r.updatedAtMs = 1000;
            return r;
        }
    };

    // A missing file reads as empty bytes, so comparing it with a real body fails instead of
    // crashing.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    // One row for each kind of server answer. partialBytes bytes of body A lie on disk beforehand,
    // with validator beside them if it is not empty, and expected names the body that must result.
    // A partialKept of 0 means the partial file is not checked.
    void audioAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("partialBytes");
        QTest::addColumn<QByteArray>("validator");
        QTest::addColumn<bool>("done");
        QTest::addColumn<char>("expected");
        QTest::addColumn<QByteArray>("firstRange");
        QTest::addColumn<int>("partialKept");
        QTest::addColumn<QString>("logText");

        QTest::newRow("whole file") << "/ok/a.mp3" << 0 << QByteArray() << true << 'A' << QByteArray() << 0
                                    << "";
        QTest::newRow("resumed with a range")
            << "/ok/a.mp3" << 10000 << QByteArray() << true << 'A' << QByteArray("bytes=10000-") << 0 << "";
        QTest::newRow("range ignored") << "/ignore/a.mp3" << 10000 << QByteArray() << true << 'A'
                                       << QByteArray("bytes=10000-") << 0 << "";
        // The first request asks for the range and is refused; the file can then only be completed
        // by asking again without one.
        QTest::newRow("416 to a range restarts")
            << "/r416/a.mp3" << 10000 << QByteArray() << true << 'A' << QByteArray("bytes=10000-") << 0 << "";
        QTest::newRow("206 from another offset") << "/wrong/a.mp3" << 10000 << QByteArray() << true << 'A'
                                                 << QByteArray("bytes=10000-") << 0 << "";
        // The partial file comes from body A and the tag saved with it no longer fits, so the old
        // bytes have to be thrown away: the result must be body B from the first byte.
        QTest::newRow("file changed on the server") << "/changed/a.mp3" << 10000 << QByteArray("\"A\"")
                                                    << true << 'B' << QByteArray("bytes=10000-") << 0 << "";
        QTest::newRow("no content length")
            << "/nolen/a.mp3" << 0 << QByteArray() << true << 'A' << QByteArray() << 0 << "";
        // The half that did arrive is kept for a later attempt.
        QTest::newRow("body cut short") << "/short/a.mp3" << 0 << QByteArray() << false << 'A' << QByteArray()
                                        << kSize / 2 << "Body ended at";
        QTest::newRow("416 without a range") << "/always416/a.mp3" << 0 << QByteArray() << false << 'A'
                                             << QByteArray() << 0 << "HTTP 416 without a Range request";
        QTest::newRow("not found") << "/none/a.mp3" << 0 << QByteArray() << false << 'A' << QByteArray() << 0
                                   << "HTTP 404";
        QTest::newRow("redirect followed")
            << "/moved/a.mp3" << 0 << QByteArray() << true << 'A' << QByteArray() << 0 << "";
        // With an empty logText the last log check matches any line, so this row rests on the
        // general failure line.
        QTest::newRow("endless redirects")
            << "/loop/a.mp3" << 0 << QByteArray() << false << 'A' << QByteArray() << 0 << "";
        QTest::newRow("stall") << "/stall/a.mp3" << 0 << QByteArray() << false << 'A' << QByteArray()
                               << kSize / 4 << "No data received";
    }

    // Plants the record and any partial file, starts the service and lets it resume the download
    // by itself; enqueue() is not used here.
    void audioAnswers()
    {
        QFETCH(QString, path);
        QFETCH(int, partialBytes);
        QFETCH(QByteArray, validator);
        QFETCH(bool, done);
        QFETCH(char, expected);
        QFETCH(QByteArray, firstRange);
        QFETCH(int, partialKept);
        QFETCH(QString, logText);

        FaultServer server;
        Fixture f;
        const QString guid = QStringLiteral("g");
        auto record = f.unfinished(guid, server.url(path));
        record.coverUrl = server.url(QStringLiteral("/cover/c.img"));
        QVERIFY(!f.store.upsert(record).hasError());
        QVERIFY(QDir().mkpath(f.folder(guid)));
        const QString audio = f.folder(guid) + QStringLiteral("/audio.mp3");
        if (partialBytes > 0) {
            QFile part(audio + QStringLiteral(".part"));
            QVERIFY(part.open(QIODevice::WriteOnly));
            // Always taken from body A, also for the row whose server holds body B, so a mixed
            // file would be noticed.
            part.write(server.bodyA.left(partialBytes));
        }
        if (!validator.isEmpty()) {
            QFile v(audio + QStringLiteral(".part.validator"));
            QVERIFY(v.open(QIODevice::WriteOnly));
            v.write(validator);
        }
        AppLogger::instance().clearRecords();
        // With a receive time-out of 400 ms the stalled row ends well within the 10 seconds
        // allowed below; the default of 60 seconds would not.
        f.make(400);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(guid), 10000);

        QVERIFY(!server.requests.isEmpty());
        // Only the first request is compared, as a restart after a refused range sends another one
        // without it.
        QCOMPARE(server.requests.first().range, firstRange);
        const auto stored = f.store.all();
        // The row is still there after a failure too, marked as not done, so that the download can
        // be taken up later.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].done, done);
        if (done) {
            QCOMPARE(*f.service->statusOf(QStringLiteral("12"), guid), EpisodeDownloadStatus::done);
            QVERIFY(readAll(audio) == (expected == 'A' ? server.bodyA : server.bodyB));
            QCOMPARE(stored[0].audioBytes, kSize);
            // Stored relative to the download root, while localCoverPath() gives a path that can
            // be opened.
            QCOMPARE(*stored[0].coverPath,
                     EpisodeDownloadService::episodeFolderName(QStringLiteral("12"), guid) +
                         QStringLiteral("/cover.img"));
            QCOMPARE(readAll(*f.service->localCoverPath(QStringLiteral("12"), guid)), QByteArray("COVER"));
            QVERIFY(!QFile::exists(audio + QStringLiteral(".part")));
            QCOMPARE(*f.service->localAudioPathForUrl(record.audioUrl), audio);
            QVERIFY(f.toasts.isEmpty());
        } else {
            // A failed download shows no status and offers no file to play, although its row and
            // partial data remain.
            QVERIFY(!f.service->statusOf(QStringLiteral("12"), guid));
            QCOMPARE(f.toasts, QStringList{QStringLiteral("download.failed:Episode g")});
            QVERIFY(!QFile::exists(audio));
            QVERIFY(logged(QStringLiteral("Episode download failed 12|g")));
            QVERIFY2(logged(logText), qPrintable(logText));
            // The partial file must hold exactly what arrived, as its size is the offset of the
            // next range request.
            if (partialKept > 0)
                QCOMPARE(QFileInfo(audio + QStringLiteral(".part")).size(), partialKept);
            QVERIFY(!f.service->localAudioPathForUrl(record.audioUrl));
        }
    }

    // A failed download is resumed by the next enqueue from its partial file.
    void failedDownloadResumesOnEnqueue()
    {
        FaultServer server;
        Fixture f;
        f.make();
        const auto ep = episodeAt(QStringLiteral("g"), server.url(QStringLiteral("/short/a.mp3")));
        QVERIFY(!f.service->enqueue(ep, std::nullopt, QStringLiteral("12"), std::nullopt).hasError());
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(QStringLiteral("g")), 10000);
        QVERIFY(!f.service->statusOf(QStringLiteral("12"), QStringLiteral("g")));
        // The row outlives the failure but is not listed, so the user no longer sees the episode
        // among the downloads.
        QCOMPARE(f.store.all().size(), 1);
        QVERIFY(f.service->listEntries().isEmpty());
        // Played again with a server that now honours ranges.
        auto record = f.store.all()[0];
        // Only the address in the stored row changes. The new start then takes the download up
        // where it ended, with the range "bytes=49152-", and both halves come from body A.
        record.audioUrl = server.url(QStringLiteral("/ok/a.mp3"));
        QVERIFY(!f.store.upsert(record).hasError());
        f.make();
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(QStringLiteral("g")), 10000);
        QCOMPARE(server.requests.last().range, QByteArray("bytes=") + QByteArray::number(kSize / 2) + "-");
        QCOMPARE(readAll(f.folder(QStringLiteral("g")) + QStringLiteral("/audio.mp3")), server.bodyA);
    }

    // Four slow downloads compete for three places; the fourth has to wait as queued and still be
    // completed in the end.
    void neverMoreThanThreeAtOnce()
    {
        FaultServer server;
        Fixture f;
        f.make();
        int maxRunning = 0;
        // Notes the highest number running at each change of a status, which a look at the end
        // alone could miss.
        auto w = f.service->statuses.listen(
            f.service.get(), [&] { maxRunning = std::max(maxRunning, f.service->runningCount()); });
        for (int i = 0; i < 4; ++i) {
            const QString guid = QStringLiteral("g%1").arg(i);
            QVERIFY(!f.service
                         ->enqueue(episodeAt(guid, server.url(QStringLiteral("/slow/%1.mp3").arg(i))),
                                   std::nullopt, QStringLiteral("12"), std::nullopt)
                         .hasError());
        }
        // No event loop has run since the calls, so this shows that places are given out within
        // enqueue() itself.
        QCOMPARE(f.service->runningCount(), 3);
        QCOMPARE(*f.service->statusOf(QStringLiteral("12"), QStringLiteral("g3")),
                 EpisodeDownloadStatus::queued);
        QCOMPARE(f.service->listEntries().size(), 4);
        // Enqueuing a queued episode again changes nothing.
        QVERIFY(!f.service
                     ->enqueue(episodeAt(QStringLiteral("g3"), server.url(QStringLiteral("/slow/3.mp3"))),
                               std::nullopt, QStringLiteral("12"), std::nullopt)
                     .hasError());
        // All four are complete when the total reaches 4 times 98304, that is 393216 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(f.service->totalAudioBytes() == 4 * kSize, 15000);
        // Exactly one request per episode, so enqueuing g3 twice did not fetch it twice.
        QCOMPARE(server.audioRequests(), 4);
        QVERIFY(server.maxActive <= 3);
        QVERIFY(maxRunning <= 3);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(readAll(f.folder(QStringLiteral("g%1").arg(i)) + QStringLiteral("/audio.mp3")),
                     server.bodyA);
    }

    // Cancelling a running download must remove its status, row and folder before the call
    // returns.
    void cancelForgetsAtOnce()
    {
        FaultServer server;
        Fixture f;
        f.make();
        const auto ep = episodeAt(QStringLiteral("g"), server.url(QStringLiteral("/slow/a.mp3")));
        QVERIFY(!f.service->enqueue(ep, std::nullopt, QStringLiteral("12"), std::nullopt).hasError());
        // Waits until bytes have arrived, so that the cancel hits an open transfer with a partial
        // file.
        QTRY_VERIFY(f.service->progressOf(QStringLiteral("12"), QStringLiteral("g")) > 0.0);
        QVERIFY(!f.service->cancel(QStringLiteral("12"), QStringLiteral("g")).hasError());
        QVERIFY(!f.service->statusOf(QStringLiteral("12"), QStringLiteral("g")));
        QVERIFY(!QFileInfo::exists(f.folder(QStringLiteral("g"))));
        QVERIFY(f.store.all().isEmpty());
        // Gives late events of the stopped transfer time to arrive; they must neither bring the
        // folder back nor show a failure toast.
        QTest::qWait(200);
        QVERIFY(f.toasts.isEmpty());
        QVERIFY(!QFileInfo::exists(f.folder(QStringLiteral("g"))));
        QCOMPARE(f.service->runningCount(), 0);
    }

    // A complete file in the playback cache is taken over instead of being downloaded.
    void adoptsCompletePlaybackCache()
    {
        FaultServer server;
        Fixture f;
        const QString cached = f.dir.filePath(QStringLiteral("cache.mp3"));
        QFile c(cached);
        QVERIFY(c.open(QIODevice::WriteOnly));
        // The cache holds body B while the address serves body A, so the content proves where the
        // audio came from.
        c.write(server.bodyB);
        c.close();
        f.cachedFile = cached;
        f.make();
        auto ep = episodeAt(QStringLiteral("g"), server.url(QStringLiteral("/ok/a.mp3")));
        ep.imageUrl = server.url(QStringLiteral("/cover/c.img"));
        QVERIFY(!f.service->enqueue(ep, std::nullopt, QStringLiteral("12"), std::nullopt).hasError());
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(QStringLiteral("g")), 10000);
        // No request for audio was made, yet the cover, which the cache does not hold, is still
        // fetched.
        QCOMPARE(server.audioRequests(), 0);
        QCOMPARE(readAll(f.folder(QStringLiteral("g")) + QStringLiteral("/audio.mp3")), server.bodyB);
        QVERIFY(f.service->localCoverPath(QStringLiteral("12"), QStringLiteral("g")));
    }

    // Orphan sweep, delete and wipe remove links as links and leave their targets alone.
    void deletionsNeverFollowLinks()
    {
        Fixture f;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("keep.txt"));
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep");
        v.close();
        QVERIFY(QDir().mkpath(f.root));
        // Thirty-two letters from a to f have the form of an MD5 folder name, which is what the
        // sweep at start looks for; "notes" does not have it.
        const QString orphan = QDir(f.root).filePath(QString(32, QLatin1Char('a')));
        QVERIFY(QDir().mkpath(orphan));
        QVERIFY(QFile::link(victim, orphan + QStringLiteral("/inner")));
        const QString linkedOrphan = QDir(f.root).filePath(QString(32, QLatin1Char('b')));
        // A link with the name of an episode folder that leads outside the root.
        QVERIFY(QFile::link(outside.path(), linkedOrphan));
        QVERIFY(QDir().mkpath(QDir(f.root).filePath(QStringLiteral("notes"))));
        QFile plain(QDir(f.root).filePath(QString(32, QLatin1Char('c'))));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        // A complete download whose episode folder is a planted link.
        auto record = f.unfinished(QStringLiteral("g"), QStringLiteral("http://127.0.0.1:9/a.mp3"));
        // With a finished row the folder counts as in use, so the sweep leaves it and
        // deleteDownload() has to deal with the link.
        record.done = true;
        QVERIFY(!f.store.upsert(record).hasError());
        QVERIFY(QFile::link(outside.path(), f.folder(QStringLiteral("g"))));

        f.make();
        // Of the unclaimed entries only the real folder with a fitting name goes. The link, the
        // plain file and the folder with another name stay.
        QVERIFY(!QFileInfo::exists(orphan));
        QVERIFY(QFileInfo(linkedOrphan).isSymLink());
        QVERIFY(QFileInfo::exists(QDir(f.root).filePath(QStringLiteral("notes"))));
        QVERIFY(plain.exists());
        QVERIFY(QFile::exists(victim));

        QVERIFY(!f.service->deleteDownload(QStringLiteral("12"), QStringLiteral("g")).hasError());
        // Asks about the link itself; exists() would follow it to the outside folder, which is
        // still there.
        QVERIFY(!QFileInfo(f.folder(QStringLiteral("g"))).isSymLink());
        QVERIFY(QFile::exists(victim));

        QVERIFY(QFile::link(victim, QDir(f.root).filePath(QStringLiteral("link"))));
        // Unlike the sweep, a wipe empties the root whatever the names are.
        QCOMPARE(QCoro::waitFor(f.service->wipeAll()), true);
        QVERIFY(QFile::exists(victim));
        // The System flag makes links with a missing target count as well, so none can hide in a
        // root reported as empty.
        QVERIFY(QDir(f.root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
    }

    void missingOrForeignAudioIsForgotten_data()
    {
        QTest::addColumn<QString>("audioPath");
        QTest::addColumn<bool>("createFile");
        QTest::newRow("file gone") << QString() << false;
        // This file does exist, so it must be turned down for where it lies and not because it is
        // missing.
        QTest::newRow("path outside the root") << QStringLiteral("../outside/audio.mp3") << true;
        QTest::newRow("absolute path") << QStringLiteral("/etc/hostname") << false;
    }

    // A finished row is believed at start, and its file is checked only when it is asked for. The
    // first request for the path finds it unusable and forgets the download.
    void missingOrForeignAudioIsForgotten()
    {
        QFETCH(QString, audioPath);
        QFETCH(bool, createFile);
        Fixture f;
        auto record = f.unfinished(QStringLiteral("g"), QStringLiteral("http://127.0.0.1:9/a.mp3"));
        record.done = true;
        if (!audioPath.isEmpty())
            record.audioPath = audioPath;
        QVERIFY(!f.store.upsert(record).hasError());
        if (createFile) {
            QVERIFY(QDir().mkpath(f.dir.filePath(QStringLiteral("outside"))));
            QFile file(f.dir.filePath(QStringLiteral("outside/audio.mp3")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        AppLogger::instance().clearRecords();
        f.make();
        QCOMPARE(*f.service->statusOf(QStringLiteral("12"), QStringLiteral("g")),
                 EpisodeDownloadStatus::done);
        // This call is what triggers the forgetting, so the checks of status and store have to
        // come after it.
        QVERIFY(!f.service->localAudioPathForUrl(record.audioUrl));
        QVERIFY(!f.service->statusOf(QStringLiteral("12"), QStringLiteral("g")));
        QVERIFY(f.store.all().isEmpty());
        QVERIFY(logged(QStringLiteral("Cached audio missing on disk; forget download 12|g")));
        // Forgetting a download must not delete a file outside the root, whatever path its row
        // names.
        if (createFile)
            QVERIFY(QFile::exists(f.dir.filePath(QStringLiteral("outside/audio.mp3"))));
    }

    // Unfinished downloads come back at start unless the connection is cellular without permission.
    void resumeAtStartHonoursCellular_data()
    {
        QTest::addColumn<bool>("cellular");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("not cellular") << false << false << true;
        QTest::newRow("cellular, not allowed") << true << false << false;
        QTest::newRow("cellular, allowed") << true << true << true;
    }

    // Starts the service twice: the first time to save the permission, the second to see the saved
    // value decide whether the download is resumed.
    void resumeAtStartHonoursCellular()
    {
        QFETCH(bool, cellular);
        QFETCH(bool, allowed);
        QFETCH(bool, resumed);
        FaultServer server;
        Fixture f;
        f.cellular = cellular;
        QVERIFY(!f.store.upsert(f.unfinished(QStringLiteral("g"), server.url(QStringLiteral("/ok/a.mp3"))))
                     .hasError());
        f.make();
        QVERIFY(!f.service->setCellularAllowed(allowed).hasError());
        // The permission is read back by the next start.
        f.make();
        QCOMPARE(f.service->cellularAllowed(), allowed);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(QStringLiteral("g")), 10000);
        // When nothing is resumed, settled() is true at once, so a download started by mistake
        // gets a moment to show itself.
        QTest::qWait(50);
        QCOMPARE(f.service->statusOf(QStringLiteral("12"), QStringLiteral("g")).has_value(), resumed);
        QCOMPARE(f.store.all()[0].done, resumed);
    }

    // A root that cannot be created disables downloads; an unavailable store sweeps nothing.
    void disabledRootAndUnavailableStore()
    {
        Fixture f;
        QFile blocker(f.dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppLogger::instance().clearRecords();
        EpisodeDownloadService::Options options;
        // Lies below a plain file, so creating the folder has to fail.
        options.root = blocker.fileName() + QStringLiteral("/episode_downloads");
        options.isCellular = [] { return false; };
        EpisodeDownloadService disabled(f.store, {}, {}, options);
        // A missing root is no error of start(): the service runs with downloads turned off, and
        // enqueue() below does nothing and reports no error either.
        QVERIFY(!disabled.start().hasError());
        QVERIFY(!disabled.root());
        QVERIFY(logged(QStringLiteral("Episode download root dir init failed; downloads disabled")));
        QVERIFY(!disabled
                     .enqueue(episodeAt(QStringLiteral("g"), QStringLiteral("http://127.0.0.1:9/a.mp3")),
                              std::nullopt, QStringLiteral("12"), std::nullopt)
                     .hasError());
        QVERIFY(!disabled.statusOf(QStringLiteral("12"), QStringLiteral("g")));
        QVERIFY(f.store.all().isEmpty());

        // This store cannot say which folders belong to downloads, so the sweep must not take the
        // folder for an orphan.
        UnavailableEpisodeDownloadStore unavailable;
        const QString orphan = QDir(f.root).filePath(QString(32, QLatin1Char('d')));
        QVERIFY(QDir().mkpath(orphan));
        options.root = f.root;
        EpisodeDownloadService service(unavailable, {}, {}, options);
        QVERIFY(!service.start().hasError());
        QVERIFY(QFileInfo(orphan).isDir());
        // With the root gone, the wipe still has to succeed and to leave an empty root behind.
        QVERIFY(QDir(f.root).removeRecursively());
        QCOMPARE(QCoro::waitFor(service.wipeAll()), true);
        QVERIFY(QFileInfo(f.root).isDir());
    }

    // A server whose accept queue is full never completes the connection: the connect time-out
    // fails the download long before the receive time-out would.
    void connectTimeout()
    {
        // Plain sockets are used because QTcpServer would accept the connections by itself.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero, so the system chooses one; getsockname() below reads it back.
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof address;
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        // Connections nobody accepts fill the queue; later handshakes go unanswered.
        QList<int> fillers;
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, so that connect() returns at once even when the handshake gets no
            // answer.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&address), sizeof address);
            fillers.append(c);
        }
        QTest::qWait(100);
        Fixture f;
        const QString url = QStringLiteral("http://127.0.0.1:%1/a.mp3").arg(ntohs(address.sin_port));
        QVERIFY(!f.store.upsert(f.unfinished(QStringLiteral("g"), url)).hasError());
        AppLogger::instance().clearRecords();
        // A receive time-out of 60 seconds is longer than the wait below, so only the connect
        // time-out of 300 ms can end the download in time.
        f.make(60000, 300);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(QStringLiteral("g")), 10000);
        QVERIFY(!f.service->statusOf(QStringLiteral("12"), QStringLiteral("g")));
        QVERIFY(logged(QStringLiteral("No connection within 300 ms")));
        QCOMPARE(f.toasts, QStringList{QStringLiteral("download.failed:Episode g")});
        for (int c : fillers)
            ::close(c);
        ::close(listener);
    }

    // The extension comes from the last part of the path alone, in lower case. A query, a dot in a
    // folder name, an extension that is too long and an address that cannot be parsed must not
    // influence it; .mp3 stands in where none is usable.
    void namesAndKeys_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::newRow("upper case") << "https://a.example/ep.MP3"
                                    << ".mp3";
        QTest::newRow("query") << "https://a.example/ep.m4a?x=1.ogg"
                               << ".m4a";
        QTest::newRow("no dot") << "https://a.example/episode"
                                << ".mp3";
        QTest::newRow("long") << "https://a.example/ep.toolong"
                              << ".mp3";
        QTest::newRow("dot before slash") << "https://a.example/v1.2/ep"
                                          << ".mp3";
        QTest::newRow("unparsable") << "http://[::1"
                                    << ".mp3";
    }

    void namesAndKeys()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QCOMPARE(EpisodeDownloadService::audioExtensionForUrl(url), extension);
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end. That byte keeps show "12" with "abc" apart from show "12a" with "bc".
        const QByteArray bytes("12\0abc", 6);
        QCOMPARE(EpisodeDownloadService::episodeFolderName(QStringLiteral("12"), QStringLiteral("abc")),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        // Joined with a bar both keys would read "a|b|c", so the two parts have to be compared one
        // by one.
        QVERIFY(EpisodeDownloadKey(QStringLiteral("a|b"), QStringLiteral("c")) !=
                EpisodeDownloadKey(QStringLiteral("a"), QStringLiteral("b|c")));
    }
};

QTEST_GUILESS_MAIN(TestEpisodeDownloadService)
#include "tst_episode_download_service.moc"
