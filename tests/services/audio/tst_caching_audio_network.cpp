// The audio engine and its caching source against the stand-in server over real sockets, with the
// faults real networks have: redirect chains, dropped connections, reloads during a fill and files
// that change on the server between a partial fill and its resume.
#include "platform/key_value_store.h"
#include "services/audio/audio_backend.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/audio_test_support.h"
#include "services/audio/caching_audio_engine.h"
#include "services/audio/caching_audio_source.h"
#include "services/logger/app_logger.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "support/full_disk.h"
#include "support/standin_server.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mpv/stream_cb.h>

#include <clocale>

using Json = nlohmann::json;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray etagOf(const QString &url)
{
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    return reply->rawHeader("ETag");
}

int rangedRequests(StandinServerProcess &server, const QString &path)
{
    int n = 0;
    for (const auto &r : server.requests(path))
        if (!recordedHeader(r, QStringLiteral("Range")).isEmpty())
            ++n;
    return n;
}

} // namespace

class TestCachingAudioNetwork : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_short;   // 4 s
    QByteArray m_changed; // 5 s, another tone: the short file after a change on the server
    QByteArray m_long;    // 20 s
    StandinServerProcess m_server{m_dir.filePath(QStringLiteral("data"))};
    int m_caches = 0;

    AudioEngineOptions options(int stallTimeoutMs = 3000)
    {
        AudioEngineOptions o;
        o.audioOutput = QStringLiteral("null");
        o.cacheFolder = m_dir.filePath(QStringLiteral("cache-%1").arg(++m_caches));
        o.stallTimeoutMs = stallTimeoutMs;
        return o;
    }
    QString fileUrl(const QString &name) const
    {
        return m_server.baseUrl() + QStringLiteral("/files/audio/") + name;
    }
    static QString audioLog()
    {
        QStringList lines;
        for (const auto &record : AppLogger::instance().records())
            if (record.text().contains(u"[Audio]"))
                lines << record.text();
        return lines.join(u'\n');
    }
    static QString cachePath(const AudioEngineOptions &o, const QString &url)
    {
        return QDir(o.cacheFolder + QStringLiteral("/remote"))
            .filePath(CachingAudioSource::cacheFileName(url));
    }
    void trickle(const QString &name, int bytes, int times = 1)
    {
        m_server.addFault(Json{{"path", "/files/audio/" + name.toStdString()},
                               {"times", times},
                               {"trickle_bytes", bytes},
                               {"trickle_interval_ms", 20}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY2(AudioBackend::isAvailable(), qPrintable(AudioBackend::unavailableReason()));
        const QString audio = m_dir.filePath(QStringLiteral("data/audio"));
        QVERIFY(QDir().mkpath(audio));
        m_short = audio_test::makeTone(audio + QStringLiteral("/short.mp3"), 4);
        m_changed = audio_test::makeTone(audio + QStringLiteral("/changed.mp3"), 5, 660);
        QVERIFY(QFile::rename(audio + QStringLiteral("/changed.mp3"),
                              audio + QStringLiteral("/short.mp3.changed")));
        m_long = audio_test::makeTone(audio + QStringLiteral("/long.mp3"), 20);
        QVERIFY(!m_short.isEmpty() && !m_changed.isEmpty() && !m_long.isEmpty());
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    }
    void init() { m_server.reset(); }

    void redirectsAreFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hops");
        for (const int status : {301, 302, 307, 308}) {
            for (int hops = 1; hops <= 5; ++hops)
                QTest::addRow("%d x%d", status, hops) << status << hops;
        }
    }
    // One to five hops to the file: it loads and the cache, named after the address the caller
    // gave, holds the file byte for byte.
    void redirectsAreFollowed()
    {
        QFETCH(int, status);
        QFETCH(int, hops);
        const QString url =
            m_server.baseUrl() + QStringLiteral("/redirect/%1/%2/audio/short.mp3").arg(status).arg(hops);
        const AudioEngineOptions o = options();
        CachingAudioEngine engine(o);
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QTest::qWait(50);
        QVERIFY2(!loaded.hasError(), qPrintable(audioLog()));
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 10000);
        QCOMPARE(readFile(cachePath(o, url)), m_short);
    }

    // Behind two redirects and with a slow fill: a seek past the cached prefix is served by a
    // ranged read through the same hops, it plays to its end and the cache is the file exactly.
    void aRedirectedEpisodeSeeksPastThePrefixAndCompletes()
    {
        const QString url = m_server.baseUrl() + QStringLiteral("/redirect/302/2/audio/long.mp3");
        trickle(QStringLiteral("long.mp3"), 400); // ~20 KB/s: the 160 KB file takes ~8 s
        const AudioEngineOptions o = options();
        CachingAudioEngine engine(o);
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY2(!loaded.hasError(), qPrintable(audioLog()));
        engine.play().result();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 100, 5000);
        const int rangedBefore = rangedRequests(m_server, QStringLiteral("/redirect/"));
        engine.seek(16000).result();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 16200, 3000);
        QVERIFY(rangedRequests(m_server, QStringLiteral("/redirect/")) > rangedBefore);
        QTRY_COMPARE_WITH_TIMEOUT(engine.state(), AudioEngineState::completed, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 15000);
        QCOMPARE(readFile(cachePath(o, url)), m_long);
    }

    void notAudioIsNeverCached_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::newRow("a portal page") << "text/html";
        QTest::newRow("a page that says it is audio") << "audio/mpeg";
    }
    // A page in the audio's place fails the load and leaves no cache file and no prefix to resume;
    // once the server answers with the audio, it plays and is cached whole.
    void notAudioIsNeverCached()
    {
        QFETCH(QString, contentType);
        const QString url = m_server.baseUrl() + QStringLiteral("/files/audio/short.mp3");
        const AudioEngineOptions o = options();
        m_server.addFault({{"path", "/files/audio/short.mp3"},
                           {"status", 200},
                           {"body", "<html><body><a href=/login>Sign in first</a></body></html>\r\n\n"},
                           {"content_type", contentType.toStdString()},
                           {"times", 20}});
        {
            CachingAudioEngine engine(o);
            auto loaded = engine.load(url, std::nullopt);
            QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
            QVERIFY(loaded.hasError());
            QVERIFY(engine.cacheProgress() < 1.0);
        }
        QVERIFY(!QFileInfo::exists(cachePath(o, url)));
        QCOMPARE(QFileInfo(cachePath(o, url) + QStringLiteral(".part")).size(), 0);
        m_server.reset();
        CachingAudioEngine engine(o);
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY2(!loaded.hasError(), qPrintable(audioLog()));
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 10000);
        QCOMPARE(readFile(cachePath(o, url)), m_short);
    }

    void tooManyRedirectsFailTheLoad()
    {
        CachingAudioEngine engine(options());
        auto loaded =
            engine.load(m_server.baseUrl() + QStringLiteral("/redirect/302/6/audio/short.mp3"), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY(loaded.hasError());
        QCOMPARE(m_server.hits(QStringLiteral("GET /files/audio/short.mp3")), 0);
    }

    void redirectRules_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("http to https") << "http://a.example/x"
                                       << "https://b.example/x" << true;
        QTest::newRow("https to https") << "https://a.example/x"
                                        << "https://b.example/x" << true;
        QTest::newRow("http to http") << "http://a.example/x"
                                      << "http://b.example/x" << true;
        QTest::newRow("https to http") << "https://a.example/x"
                                       << "http://b.example/x" << false;
        QTest::newRow("HTTPS to http") << "HTTPS://a.example/x"
                                       << "http://b.example/x" << false;
        QTest::newRow("to a file") << "http://a.example/x"
                                   << "file:///etc/passwd" << false;
        QTest::newRow("to no host") << "http://a.example/x"
                                    << "http:///x" << false;
    }
    void redirectRules()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QCOMPARE(CachingAudioSource::redirectAllowed(QUrl(from), QUrl(to)), allowed);
    }

    // Stopping and playing the same episode again while its fill runs: one writer at a time, so
    // the finished cache is the file byte for byte.
    void reloadingDuringAFillKeepsTheCacheExact()
    {
        const QString url = fileUrl(QStringLiteral("long.mp3"));
        trickle(QStringLiteral("long.mp3"), 1024, 1000); // ~50 KB/s: the 160 KB file takes ~3 s
        const AudioEngineOptions o = options();
        CachingAudioEngine engine(o);
        for (int i = 0; i < 20; ++i) {
            auto loaded = engine.load(url, std::nullopt);
            QTest::qWait(40 + (i % 4) * 20);
            engine.stop();
        }
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 20000);
        QCOMPARE(readFile(cachePath(o, url)), m_long);
    }

    // A partial fill, then the file changes on the server: the resume's If-Range no longer
    // matches, so the whole new file is fetched instead of appending it to the old prefix.
    void aFileChangedBeforeItsResumeIsFetchedWhole()
    {
        const QString url = fileUrl(QStringLiteral("short.mp3"));
        const AudioEngineOptions o = options();
        const QString part = cachePath(o, url) + QStringLiteral(".part");
        {
            trickle(QStringLiteral("short.mp3"), 256);
            CachingAudioEngine engine(o);
            auto loaded = engine.load(url, std::nullopt);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 8000, 10000);
        }
        QVERIFY(QFileInfo(part).size() < m_short.size());
        m_server.control("POST", QStringLiteral("/__state"), Json{{"changed_files", {"audio/short.mp3"}}});
        CachingAudioEngine engine(o);
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 10000);
        QCOMPARE(readFile(cachePath(o, url)), m_changed);
        const Json resumed = m_server.requests(QStringLiteral("/files/audio/short.mp3")).back();
        QVERIFY(!recordedHeader(resumed, QStringLiteral("If-Range")).isEmpty());
    }

    // The connection is cut while the player reads, and the file changes on the server before the
    // fill resumes: the new file comes whole into the cache, but the reader that holds the old
    // file's first bytes fails instead of going on with the new file's. What it was handed is one
    // file's bytes.
    void aFileChangedDuringACutIsNeverSplicedForTheReader()
    {
        const QString served = m_dir.filePath(QStringLiteral("data/audio/splice.mp3"));
        QFile::remove(served);
        QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("data/audio/short.mp3")), served));
        m_server.addFault(Json{{"path", "/files/audio/splice.mp3"}, {"times", 1}, {"cut_after", 8000}});
        const QString url = fileUrl(QStringLiteral("splice.mp3"));
        const AudioEngineOptions o = options();
        CachingAudioSource source(url, o.cacheFolder, nullptr, 10'000);
        QByteArray uri = source.streamUri().toUtf8();
        mpv_stream_cb_info info{};
        QCOMPARE(CachingAudioSource::openStream(nullptr, uri.data(), &info), 0);
        // The first answer is on its way, cut short; every later request sees the changed file.
        QFile file(served);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(m_changed), qint64(m_changed.size()));
        file.close();

        QByteArray handed;
        int64_t last = 1;
        char buffer[4096];
        while (handed.size() < m_short.size() + m_changed.size()) {
            last = info.read_fn(info.cookie, buffer, sizeof buffer);
            if (last <= 0)
                break;
            handed.append(buffer, qsizetype(last));
        }
        info.close_fn(info.cookie);
        QVERIFY(handed.size() > 0);
        QVERIFY2(handed == m_short.left(handed.size()),
                 qPrintable(QStringLiteral("%1 bytes handed, not the old file's").arg(handed.size())));
        QVERIFY2(handed.size() < m_short.size(), qPrintable(audioLog()));
        QCOMPARE(last, int64_t(-1));
        QVERIFY(source.readFailed());
        QTRY_COMPARE_WITH_TIMEOUT(source.downloadProgress(), 1.0, 10000);
        QCOMPARE(readFile(cachePath(o, url)), m_changed);
    }

    void aFileChangedDuringACutWhilePlaying_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("changed during the cut") << true;
        // Nothing could prove the file unchanged: it is taken as changed.
        QTest::newRow("no validator to tell") << false;
    }
    // The same while the episode plays: the stand-in cuts the answer and serves the changed file to
    // every later request (or never names the file's version). The player's stream never goes on
    // with other bytes behind the old file's: the file as it is now is opened where it was heard and
    // plays to its end, with no failure and never from the start again.
    void aFileChangedDuringACutWhilePlaying()
    {
        QFETCH(bool, changed);
        const std::string path = "/files/audio/short.mp3";
        const Json noValidator{{"ETag", ""}, {"Last-Modified", ""}};
        Json cut{{"path", path}, {"times", 1}, {"cut_after", 16'000}};
        if (changed)
            cut["then_change"] = true;
        else
            cut["headers"] = noValidator;
        m_server.addFault(cut);
        if (!changed)
            m_server.addFault(Json{{"path", path}, {"times", 1000}, {"headers", noValidator}});
        const QString url = fileUrl(QStringLiteral("short.mp3"));
        const AudioEngineOptions o = options(10'000);
        CachingAudioEngine engine(o);
        QSignalSpy failed(&engine, &AudioEngine::playbackFailed);
        QList<qint64> positions;
        engine.position.listen(&engine, [&](const qint64 &p) { positions << p; });
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY2(!loaded.hasError(), qPrintable(audioLog()));
        engine.play().result();
        QTRY_VERIFY2_WITH_TIMEOUT(engine.state() == AudioEngineState::completed, qPrintable(audioLog()),
                                  20000);
        QVERIFY2(failed.isEmpty(), qPrintable(audioLog()));
        QVERIFY2(audioLog().contains(QStringLiteral("opened again at")), qPrintable(audioLog()));
        // The player starts the reopened file on the frame at or a little before the heard time.
        qint64 heard = 0;
        for (const qint64 p : positions) {
            QVERIFY2(p >= heard - 300, qPrintable(QStringLiteral("%1 after %2").arg(p).arg(heard)));
            heard = std::max(heard, p);
        }
        // What played to the end is the file as the server has it now.
        QVERIFY(engine.duration());
        QCOMPARE(*engine.duration() > 4500, changed);
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 10000);
        QCOMPARE(readFile(cachePath(o, url)), changed ? m_changed : m_short);
    }

    // The disk fills in the middle of a write of the fill: the failure gives the system's reason
    // (the file-size limit stands in for the full disk), and no cache file is made of the part.
    void aFullDiskGivesItsReason()
    {
        FullDisk disk(FullDisk::Kind::sizeLimitOnly);
        QVERIFY(disk.isValid());
        AppLogger::instance().clearRecords();
        const QString url = fileUrl(QStringLiteral("short.mp3"));
        const AudioEngineOptions o = options();
        QVERIFY(disk.limitFileSize(m_short.size() / 2 + 1));
        {
            CachingAudioSource source(url, o.cacheFolder);
            QTRY_VERIFY_WITH_TIMEOUT(audioLog().contains(QStringLiteral("Download failed")), 10000);
        }
        disk.release();
        QVERIFY2(audioLog().contains(QStringLiteral(".part: File too large")), qPrintable(audioLog()));
        QVERIFY(!QFileInfo::exists(cachePath(o, url)));
    }

    void aDroppedConnection_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::newRow("restored at once") << true;
        QTest::newRow("gone for good") << false;
    }
    // The connection drops about 2 s in. Restored, the transfer resumes where it broke while the
    // player waits, and the cache ends up exact. Gone for good, playback stalls, then fails where
    // it was heard, never as the end of the audio.
    void aDroppedConnection()
    {
        QFETCH(bool, restored);
        const QString url = fileUrl(QStringLiteral("long.mp3"));
        m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1}, {"cut_after", 16'000}});
        if (!restored)
            m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1000}, {"cut_after", 0}});
        const AudioEngineOptions o = options(1500);
        CachingAudioEngine engine(o);
        QSignalSpy failed(&engine, &AudioEngine::playbackFailed);
        QList<AudioEngineState> states;
        engine.state.listen(&engine, [&](const AudioEngineState &s) { states << s; });
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY2(!loaded.hasError(), qPrintable(audioLog()));
        engine.play().result();
        if (restored) {
            QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 4000, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 10000);
            QCOMPARE(readFile(cachePath(o, url)), m_long);
            QCOMPARE(failed.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
            const qint64 heard = engine.position();
            QVERIFY2(heard > 1000 && heard < 4000, qPrintable(QString::number(heard)));
            QVERIFY(!engine.playing());
        }
        QVERIFY(!states.contains(AudioEngineState::completed));
    }

    // Through the playback service: the position where the audio was heard is saved and is where
    // the episode resumes; no completion is counted.
    void theServiceKeepsThePositionWhenTheNetworkFailsForGood()
    {
        m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1}, {"cut_after", 16'000}});
        m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1000}, {"cut_after", 0}});
        auto db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("service.db")));
        SqlitePlaybackStore store(db);
        qk::KeyValueStore kv(m_dir.filePath(QStringLiteral("service.json")));
        AudioPlayerService::Options o;
        o.createEngine = [this] { return std::make_unique<CachingAudioEngine>(options(1500)); };
        const UserId user = QStringLiteral("user-1");
        AudioPlayerService service([user] { return user; }, nullptr, nullptr, store, PlaybackPreferences(&kv),
                                   [](const QString &url) { return qk::Future<QString>::ready(url); }, o);
        PlaybackRecord r;
        r.showId = QStringLiteral("show");
        r.rssGuid = QStringLiteral("cut");
        r.title = QStringLiteral("Cut");
        r.audioUrl = fileUrl(QStringLiteral("long.mp3"));
        r.durationMs = 20'000;
        auto started = service.playFromRecord(r);
        QTRY_VERIFY_WITH_TIMEOUT(started.isReady(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(service.isPlaying(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.isPlaying(), 15000);
        const qint64 heard = service.position();
        QVERIFY2(heard > 1000 && heard < 4000, qPrintable(QString::number(heard)));
        QTRY_COMPARE_WITH_TIMEOUT(store.find(user, r.showId, r.rssGuid)->positionMs, heard, 3000);
        QCOMPARE(service.resumePosition(r.showId, r.rssGuid), heard);
        QCOMPARE(service.completedCount(), 0);
    }

    void aPartLeftFromAnEarlierSession_data()
    {
        QTest::addColumn<int>("extraBytes");
        QTest::addColumn<bool>("fetchedWhole");
        // All bytes arrived, but the program ended before the rename: the server's 416 for the
        // resume confirms the length and the part becomes the cache file.
        QTest::newRow("the whole file") << 0 << false;
        QTest::newRow("longer than the file") << 1000 << true;
    }
    // A ".part" whose resume asks for bytes at or past the end of the file: the load succeeds and
    // the cache ends up exact, instead of failing on the server's 416.
    void aPartLeftFromAnEarlierSession()
    {
        QFETCH(int, extraBytes);
        QFETCH(bool, fetchedWhole);
        const QString url = fileUrl(QStringLiteral("short.mp3"));
        const AudioEngineOptions o = options();
        const QString part = cachePath(o, url) + QStringLiteral(".part");
        const QByteArray etag = etagOf(url);
        QVERIFY(!etag.isEmpty());
        QVERIFY(QDir().mkpath(QFileInfo(part).path()));
        QFile partFile(part);
        QVERIFY(partFile.open(QIODevice::WriteOnly));
        partFile.write(m_short + QByteArray(extraBytes, 'x'));
        partFile.close();
        QFile origin(part + QStringLiteral(".validator"));
        QVERIFY(origin.open(QIODevice::WriteOnly));
        origin.write(QByteArray::number(m_short.size() + extraBytes) + '\n' + etag + '\n');
        origin.close();
        m_server.reset();

        CachingAudioEngine engine(o);
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY2(!loaded.hasError(), qPrintable(audioLog()));
        QTRY_COMPARE_WITH_TIMEOUT(engine.cacheProgress(), 1.0, 10000);
        QCOMPARE(readFile(cachePath(o, url)), m_short);
        QVERIFY(!QFileInfo::exists(part));
        int whole = 0;
        for (const auto &r : m_server.requests(QStringLiteral("/files/audio/short.mp3")))
            if (recordedHeader(r, QStringLiteral("Range")).isEmpty())
                ++whole;
        QCOMPARE(whole > 0, fetchedWhole);
    }

    // Ended while its fill waits to resume a dropped transfer: the fill's timers end on the
    // fill's own thread.
    void aSourceEndedWhileItsFillWaitsToResume()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Timers cannot be stopped")));
        const QString url = fileUrl(QStringLiteral("long.mp3"));
        m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1}, {"cut_after", 16'000}});
        m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1000}, {"cut_after", 0}});
        auto interruptions = [] { return int(audioLog().count(QStringLiteral("Transfer interrupted"))); };
        const int before = interruptions();
        auto source = std::make_unique<CachingAudioSource>(url, options().cacheFolder);
        // The third wait is a second long: the source ends inside it.
        QTRY_VERIFY_WITH_TIMEOUT(interruptions() >= before + 3, 10000);
        source.reset();
        QVERIFY(!QFileInfo::exists(cachePath(options(), url)));
    }

    // A seek asked for while the file opens is where playback starts.
    void aSeekWhileLoadingIsWherePlaybackStarts()
    {
        m_server.addFault(Json{{"path", "/files/audio/long.mp3"}, {"times", 1}, {"delay_ms", 600}});
        CachingAudioEngine engine(options());
        auto loaded = engine.load(fileUrl(QStringLiteral("long.mp3")), std::nullopt);
        QCOMPARE(engine.state(), AudioEngineState::loading);
        auto sought = engine.seek(12000);
        QVERIFY(!sought.isReady());
        QTRY_VERIFY_WITH_TIMEOUT(sought.isReady(), 10000);
        sought.result();
        engine.play().result();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 12200, 5000);
        QVERIFY(engine.position() >= 12000);
    }
};

QTEST_GUILESS_MAIN(TestCachingAudioNetwork)
#include "tst_caching_audio_network.moc"
