// Episode audio downloaded from the stand-in server process with its real faults: ranges ignored or
// answered from another offset, bodies cut short, a file changed between attempts, and the audio
// proxy, which serves only the stand-in's own files.
#include "models/rss_episode.h"
#include "services/api/api_client.h"
#include "services/api/podcast_proxy_api.h"
#include "services/audio/audio_proxy_service.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/logger/app_logger.h"
#include "support/file_bytes.h"
#include "support/full_disk.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Larger than each cut used below (40000 and 60000 bytes) and than the 10000 planted bytes, so
// those always leave a file that is incomplete.
constexpr int kSize = 256 * 1024;
// Every planted or enqueued episode uses this one pair, so a fixture's store holds a single record
// and the tests can read it as all()[0].
const QString kShow = QStringLiteral("show-1");
const QString kGuid = QStringLiteral("ep");

// Bytes that begin as an MP3 frame does, different for every seed.
QByteArray bodyOf(char seed)
{
    QByteArray out(kSize, Qt::Uninitialized);
    // 37 is odd, so the pattern repeats only every 256 bytes, and data joined at a wrong offset
    // shows up in a comparison. Index 2 of body 'A' is 2 * 37 + 65 = 139; body 'B' has 140 there.
    for (int i = 0; i < kSize; ++i)
        out[i] = char((i * 37 + seed) & 0xff);
    // These two bytes are the same for every seed, so bodies differ only from index 2 onwards.
    out[0] = char(0xFF);
    out[1] = char(0xFB);
    return out;
}

// What a captive portal answers in the audio's place: 61 bytes of HTML.
const QByteArray kPortalPage = "<html><body><a href=/login>Sign in first</a></body></html>\r\n\n";

} // namespace

// One server process serves all the tests, while each test builds its own Fixture with a fresh
// database and folder. The usual path is plant() a record, make() the service, whose start() takes
// the record up, wait for settled(), then compare the files, the store and the requests the server
// recorded.
class TestEpisodeDownloadStandin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    std::unique_ptr<StandinServerProcess> m_server;
    std::shared_ptr<ApiClient> m_api;
    std::unique_ptr<PodcastProxyApi> m_proxyApi;

    // Declaration order matters: the database and root paths come from dir, the store needs db,
    // and the service holds a raw pointer to the proxy, so the proxy is declared before it and
    // destroyed after it.
    struct Fixture
    {
        QTemporaryDir dir;
        std::shared_ptr<PlaybackDatabase> db =
            PlaybackDatabase::openFile(dir.filePath(QStringLiteral("p.db")));
        SqliteEpisodeDownloadStore store{db};
        QString root = dir.filePath(QStringLiteral("episode_downloads"));
        std::unique_ptr<AudioProxyService> proxy;
        std::unique_ptr<EpisodeDownloadService> service;
        QStringList toasts;

        // Starts a service over whatever the store already holds. With a null proxyApi the second
        // callback reports false, and the first must then not be called, since it dereferences the
        // pointer.
        void make(PodcastProxyApi *proxyApi)
        {
            proxy = std::make_unique<AudioProxyService>(
                [proxyApi](const QString &url) { return proxyApi->resolveAudioUrl(url); },
                [proxyApi] { return proxyApi != nullptr; });
            EpisodeDownloadService::Options options;
            options.root = root;
            options.isCellular = [] { return false; };
            // Well under the 15000 ms that the tests wait, so a stalled reply can still end as a
            // failure inside that wait.
            options.fetch.receiveTimeoutMs = 5000;
            // Only the key is kept, which leaves the tests independent of the wording shown to the
            // user.
            options.showToast = [this](const QString &key, const QString &) { toasts.append(key); };
            auto *p = proxy.get();
            service = std::make_unique<EpisodeDownloadService>(
                store, [p](const QString &url) { return p->resolve(url); },
                [](const QString &, const QString &) { return std::optional<QString>(); }, options);
            QVERIFY(!service->start().hasError());
        }
        // Path of the finished file. The partial file and its validator sit beside it, with
        // ".part" and ".part.validator" appended. It reads root at each call, so a test that moves
        // root must do so before planting.
        QString audio() const
        {
            return QDir(root).filePath(EpisodeDownloadService::episodeFolderName(kShow, kGuid) +
                                       QStringLiteral("/audio.mp3"));
        }
        // Call before make(): no test enqueues a planted episode, so start() has to find it in the
        // store. An empty partial writes no file, which stands for a download that has not begun.
        void plant(const QString &url, const QByteArray &partial)
        {
            EpisodeDownloadRecord r;
            r.showId = kShow;
            r.rssGuid = kGuid;
            r.title = QStringLiteral("Episode");
            r.audioUrl = url;
            // Stored relative to root, unlike audio(), which returns the full path.
            r.audioPath =
                EpisodeDownloadService::episodeFolderName(kShow, kGuid) + QStringLiteral("/audio.mp3");
            r.createdAtMs = r.updatedAtMs = 1000;
            QVERIFY(!store.upsert(r).hasError());
            if (!partial.isEmpty())
                QVERIFY(writeFileBytes(audio() + QStringLiteral(".part"), partial));
        }
        // True once the episode has no status or is done. A failed download leaves no status, so
        // callers check done() next to tell the two apart. The wait would end at once if start()
        // or enqueue() returned before the episode had a status.
        bool settled() const
        {
            const auto s = service->statusOf(kShow, kGuid);
            return !s || *s == EpisodeDownloadStatus::done;
        }
        // An empty optional never equals a value, so this is false after a failure too.
        bool done() const { return service->statusOf(kShow, kGuid) == EpisodeDownloadStatus::done; }
    };

    QString fileUrl(const QString &name) const
    {
        return m_server->baseUrl() + QStringLiteral("/files/") + name;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(writeFileBytes(m_data.filePath(QStringLiteral("audio/a.mp3")), bodyOf('A')));
        // Same length as a.mp3 but other content, so size alone cannot reveal the change. The
        // server hands it out once changed_files names audio/a.mp3.
        QVERIFY(writeFileBytes(m_data.filePath(QStringLiteral("audio/a.mp3.changed")), bodyOf('B')));
        m_server = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server->baseUrl();
        m_api = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_proxyApi = std::make_unique<PodcastProxyApi>(m_api);
    }
    // Qt Test runs this before every data row. It drops the faults and recorded requests of the
    // previous row, which the exact request counts rely on.
    void init() { m_server->reset(); }

    // An empty firstRange means that the first request must carry no Range header, and
    // audioRequests of -1 means that the count is not checked.
    void answers_data()
    {
        QTest::addColumn<bool>("proxied");
        QTest::addColumn<int>("partialBytes");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("firstRange");
        QTest::addColumn<int>("audioRequests");

        // Offsets count from zero, so with 10000 bytes on disk the first missing byte is number
        // 10000.
        QTest::newRow("resumed") << false << 10000 << "" << true << "bytes=10000-" << 1;
        QTest::newRow("resumed through the proxy") << true << 10000 << "" << true << "bytes=10000-" << 1;
        // The whole file arrives in answer to the range, and it must replace the 10000 bytes on
        // disk. Appending it would give 272144 bytes instead of 262144. No second request is
        // needed.
        QTest::newRow("range ignored")
            << false << 10000 << R"({"ignore_range": true})" << true << "bytes=10000-" << 1;
        // A part that starts at 0 cannot be joined at 10000, so a second request is expected. The
        // fault has no "times" and is used up by the first reply.
        QTest::newRow("206 from another offset")
            << false << 10000 << R"({"range_from": 0})" << true << "bytes=10000-" << 2;
        QTest::newRow("416 to a range")
            << false << 10000 << R"({"status": 416, "body": ""})" << true << "bytes=10000-" << 2;
        // No range was sent, so there is nothing to drop and ask again for: one request, then
        // failure.
        QTest::newRow("416 without a range")
            << false << 0 << R"({"status": 416, "body": ""})" << false << "" << 1;
        // "times": 0 keeps the fault in force, so a request that Qt sends again is cut short as
        // well.
        QTest::newRow("server closes early")
            << false << 0 << R"({"cut_after": 60000, "times": 0})" << false << "" << -1;
        QTest::newRow("proxy closes early")
            << true << 0 << R"({"cut_after": 60000, "times": 0})" << false << "" << -1;
    }
    void answers()
    {
        QFETCH(bool, proxied);
        QFETCH(int, partialBytes);
        QFETCH(QString, fault);
        QFETCH(bool, done);
        QFETCH(QString, firstRange);
        QFETCH(int, audioRequests);
        // The server records a proxied download under /proxy/, so both the fault and the request
        // count must look at the route this row takes.
        const QString prefix = proxied ? QStringLiteral("/proxy/") : QStringLiteral("/files/audio/");
        if (!fault.isEmpty()) {
            auto rule = nlohmann::json::parse(fault.toStdString());
            rule["path"] = QString(prefix + QLatin1Char('*')).toStdString();
            m_server->addFault(rule);
        }
        Fixture f;
        // The partial is a true prefix of body 'A', so a correct resume gives that body byte for
        // byte. With partialBytes at 0 no partial file is written.
        f.plant(fileUrl(QStringLiteral("audio/a.mp3")), bodyOf('A').left(partialBytes));
        f.make(proxied ? m_proxyApi.get() : nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        QCOMPARE(f.done(), done);
        const auto seen = m_server->requests(prefix);
        // Qt may send a request again when the server closes before answering; count only where that
        // cannot happen.
        if (audioRequests > 0)
            QCOMPARE(int(seen.size()), audioRequests);
        QCOMPARE(recordedHeader(seen[0], QStringLiteral("Range")), firstRange);
        if (done) {
            QCOMPARE(readFileBytes(f.audio()), bodyOf('A'));
            QVERIFY(!QFileInfo::exists(f.audio() + QStringLiteral(".part")));
            QCOMPARE(f.store.all()[0].audioBytes, kSize);
            return;
        }
        // A failure keeps the record and whatever arrived, ready for a later resume.
        QVERIFY(!f.store.all()[0].done);
        // QFileInfo gives size 0 for a missing file, so the kept == 0 case accepts both no partial
        // file and an empty one.
        const qint64 kept = QFileInfo(f.audio() + QStringLiteral(".part")).size();
        QVERIFY2(fault.contains(QStringLiteral("cut_after")) ? kept > 0 && kept < kSize : kept == 0,
                 qPrintable(QString::number(kept)));
    }

    // The first row can be told from its content type; in the second only the body gives the page
    // away.
    void notAudioIsNeverKept_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::newRow("a portal page") << "text/html; charset=utf-8";
        QTest::newRow("a page that says it is audio") << "audio/mpeg";
    }
    // A page in the audio's place is no episode: nothing is kept or marked done, the failure says
    // what it is, and a later try downloads the real file.
    void notAudioIsNeverKept()
    {
        QFETCH(QString, contentType);
        QCOMPARE(kPortalPage.size(), 61);
        // Without "times" the fault answers one request, so the later enqueue() reaches the real
        // file.
        m_server->addFault({{"path", "/files/audio/a.mp3"},
                            {"status", 200},
                            {"body", kPortalPage.toStdString()},
                            {"content_type", contentType.toStdString()}});
        Fixture f;
        f.plant(fileUrl(QStringLiteral("audio/a.mp3")), {});
        f.make(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        QVERIFY(!f.done());
        QVERIFY(!f.store.all()[0].done);
        QVERIFY(!QFileInfo::exists(f.audio()));
        QVERIFY(!QFileInfo::exists(f.audio() + QStringLiteral(".part")));
        QCOMPARE(f.toasts, QStringList{QStringLiteral("download.notAudio")});

        RssEpisode episode;
        episode.guid = kGuid;
        episode.title = QStringLiteral("Episode");
        episode.audioUrl = fileUrl(QStringLiteral("audio/a.mp3"));
        // The failed attempt left its record in the store, and enqueueing the same show and guid
        // must still be accepted.
        QVERIFY(!f.service->enqueue(episode, std::nullopt, kShow, std::nullopt).hasError());
        QTRY_VERIFY_WITH_TIMEOUT(f.done(), 15000);
        QCOMPARE(readFileBytes(f.audio()), bodyOf('A'));
    }

    // Four statuses with one to six hops give 24 rows, named like "301 x5", with the limit between
    // x5 and x6.
    void redirectChains_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hops");
        for (const int status : {301, 302, 307, 308}) {
            for (int hops = 1; hops <= 6; ++hops)
                QTest::addRow("%d x%d", status, hops) << status << hops;
        }
    }
    // Behind trackers and CDNs: up to five hops are followed, each a reply of its own; a sixth is
    // refused and the failure says so.
    void redirectChains()
    {
        QFETCH(int, status);
        QFETCH(int, hops);
        // The logger is shared by the whole process. Without this, the message from an earlier
        // six-hop row would satisfy the search below.
        AppLogger::instance().clearRecords();
        Fixture f;
        f.plant(m_server->baseUrl() + QStringLiteral("/redirect/%1/%2/audio/a.mp3").arg(status).arg(hops),
                {});
        f.make(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        QCOMPARE(f.done(), hops <= 5);
        if (hops <= 5) {
            QCOMPARE(readFileBytes(f.audio()), bodyOf('A'));
            return;
        }
        QVERIFY(!f.store.all()[0].done);
        // The chain is refused before its end, so the audio file itself is never requested.
        QCOMPARE(m_server->hits(QStringLiteral("GET /files/audio/a.mp3")), 0);
        bool said = false;
        for (const auto &record : AppLogger::instance().records())
            said = said || record.text().contains(QStringLiteral("Too many redirects"));
        QVERIFY(said);
    }

    void aFullDiskGivesItsReason_data()
    {
        QTest::addColumn<bool>("midWrite");
        QTest::newRow("full before the first byte") << false;
        // The write that meets the end of the space is taken in part and carries no error itself.
        QTest::newRow("full in the middle of a write") << true;
    }
    // A disk that fills during the download: the failure gives the system's reason, and nothing is
    // marked done.
    void aFullDiskGivesItsReason()
    {
        QFETCH(bool, midWrite);
        // The two kinds fail with different system errors, so the expected reason is chosen below
        // from isRealFileSystem().
        FullDisk disk(midWrite ? FullDisk::Kind::sizeLimitOnly : FullDisk::Kind::realWhenRoot);
        QVERIFY(disk.isValid());
        AppLogger::instance().clearRecords();
        Fixture f;
        // Only the downloads move to the limited disk. The database stays in the fixture's own
        // folder, and root must change before audio(), plant() and make() read it.
        f.root = disk.filePath(QStringLiteral("episode_downloads"));
        // The folder is made while there is still room, so that the failure comes from writing the
        // partial file, as the expected message says.
        QVERIFY(QDir().mkpath(QFileInfo(f.audio()).absolutePath()));
        f.plant(fileUrl(QStringLiteral("audio/a.mp3")), {});
        // The limit is 262144 / 3 + 1 = 87382 bytes, which is no multiple of a usual buffer size.
        // With 16384-byte writes, for example, five fit (81920) and only 5462 bytes of the sixth
        // are taken.
        QVERIFY(midWrite ? disk.limitFileSize(kSize / 3 + 1) : disk.fill());
        f.make(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        disk.release();
        QVERIFY(!f.done());
        QVERIFY(!f.store.all()[0].done);
        // The bytes accepted by the cut write must stay in the partial file, right up to the
        // limit.
        if (midWrite)
            QCOMPARE(QFileInfo(f.audio() + QStringLiteral(".part")).size(), qint64(kSize / 3 + 1));
        const QString reason = disk.isRealFileSystem() ? QStringLiteral("No space left on device")
                                                       : QStringLiteral("File too large");
        QString failure;
        // The last matching record wins. If none matches, failure stays empty and the check below
        // fails.
        for (const auto &record : AppLogger::instance().records()) {
            if (record.text().contains(QStringLiteral("Episode download failed")))
                failure = record.text();
        }
        QVERIFY2(failure.contains(QStringLiteral("Write partial file failed: ") + reason),
                 qPrintable(failure));
    }

    // The resume names the file it continues; once the server holds another file, it comes back whole.
    void changedFileComesBackWhole()
    {
        Fixture f;
        f.plant(fileUrl(QStringLiteral("audio/a.mp3")), {});
        m_server->addFault({{"path", "/files/audio/a.mp3"}, {"cut_after", 40000}, {"times", 0}});
        f.make(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        QVERIFY(!f.done());
        // Saved beside the partial file during the first attempt; the resume must send exactly
        // these bytes back.
        const QByteArray validator = readFileBytes(f.audio() + QStringLiteral(".part.validator"));
        QVERIFY(!validator.isEmpty());
        // The old service must go before make() runs again, because make() replaces the proxy
        // first and the old service's resolver still points to it.
        f.service.reset();
        // Removes the cut and the first attempt's requests, so the count of 1 below covers the
        // resume alone.
        m_server->reset();
        m_server->setState({{"changed_files", {"audio/a.mp3"}}});
        f.make(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        QVERIFY(f.done());
        const auto seen = m_server->requests(QStringLiteral("/files/audio/"));
        // With If-Range, a server whose file no longer matches ignores the range and sends the
        // whole file in that same reply, so one request is enough.
        QCOMPARE(int(seen.size()), 1);
        QVERIFY(!recordedHeader(seen[0], QStringLiteral("Range")).isEmpty());
        QCOMPARE(recordedHeader(seen[0], QStringLiteral("If-Range")).toUtf8(), validator);
        // A new tail joined to the old 'A' bytes would fail here.
        QCOMPARE(readFileBytes(f.audio()), bodyOf('B'));
    }

    // The proxy is no open proxy: an address off the stand-in's own files is refused.
    void proxyServesOnlyItsOwnFiles_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("served");
        QTest::newRow("own file") << "own" << true;
        QTest::newRow("another host") << "http://127.0.0.1:9/files/audio/a.mp3" << false;
        QTest::newRow("climbing out") << "own:../../etc/hostname" << false;
    }
    void proxyServesOnlyItsOwnFiles()
    {
        QFETCH(QString, target);
        QFETCH(bool, served);
        // The server's address is known only at run time, so the rows use "own" as a marker.
        // "own:../../etc/hostname" becomes the files address followed by ../../etc/hostname.
        if (target == u"own")
            target = fileUrl(QStringLiteral("audio/a.mp3"));
        else if (target.startsWith(u"own:"))
            target = fileUrl(target.mid(4));
        Fixture f;
        // Encoding the whole target turns its slashes into %2F, so the client sees no "../"
        // segments to collapse and the server receives the climb as written.
        const QString proxied = m_server->baseUrl() + QStringLiteral("/proxy/") +
                                QString::fromLatin1(QUrl::toPercentEncoding(target));
        f.plant(proxied, {});
        // The planted address already points at the proxy, so no resolver is needed.
        f.make(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 15000);
        QCOMPARE(f.done(), served);
        const auto seen = m_server->requests(QStringLiteral("/proxy/"));
        // A refusal is a recorded reply too, and it must not be tried again.
        QCOMPARE(int(seen.size()), 1);
        if (!served)
            QVERIFY(!QFileInfo::exists(f.audio()));
    }

    // Stops the server while its data folder still exists; m_data removes that folder only when
    // the test object is destroyed.
    void cleanupTestCase() { m_server.reset(); }
};

// Runs with a QCoreApplication, which gives the waits above an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestEpisodeDownloadStandin)
#include "tst_episode_download_standin.moc"
