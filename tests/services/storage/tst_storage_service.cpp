/*
 * Tests how storage is trimmed, measured and cleaned, first through the free function
 * playback_cache::trimOnce on plain files and then through StorageService over real SQLite stores
 * and a download service. Files and databases live in a temporary folder that each test makes for
 * itself. The service tests fill the stores first, start the download service, hand pointers to it
 * in StorageService::Inputs and then wait for each coroutine. Results are read back from the
 * folder or the store, not just from the returned numbers.
 */
#include "models/rss_episode.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/storage/playback_cache_trim.h"
#include "services/storage/storage_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fixed clock in epoch milliseconds, handed to trimOnce as the present time so that the time of
// a touched group can be compared exactly.
constexpr qint64 kNow = 1'700'000'000'000;

// A failed QVERIFY leaves only this helper: the test is marked as failed, but the caller runs on.
void writeFile(const QString &path, qint64 bytes, qint64 modifiedMs)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC), QFileDevice::FileModificationTime);
}

// Files that share a stem count as one group, so a.mp3 and a.mp3.part give a single "a". Sorting
// makes the comparison independent of the order in which groupsIn lists them.
QStringList stemsIn(const QString &folder)
{
    QStringList out;
    for (const auto &g : playback_cache::groupsIn(folder))
        out << g.stem;
    out.sort();
    return out;
}

} // namespace

class TestStorageService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Groups a (oldest), b and c of 400 bytes each; a has a partial companion of 100 bytes.
    void trimOnce_data()
    {
        QTest::addColumn<QString>("protectedStem");
        QTest::addColumn<QStringList>("downloaded");
        // -1 stands for no limit and becomes std::nullopt in the test.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("under the limit")
            << QString() << QStringList() << qint64(2000) << QStringList{"a", "b", "c"};
        // The groups hold 1200 bytes. Dropping a leaves 800, still over 700, so b goes too and 400
        // remain.
        QTest::newRow("oldest first") << QString() << QStringList() << qint64(700) << QStringList{"c"};
        // Dropping a brings 1200 down to 800, which is within 900, so b is kept.
        QTest::newRow("at the limit stops")
            << QString() << QStringList() << qint64(900) << QStringList{"b", "c"};
        // a would be the first to go but is playing, so b is dropped in its place: 1200 - 400 =
        // 800.
        QTest::newRow("playing group kept and touched")
            << "a" << QStringList() << qint64(900) << QStringList{"a", "c"};
        // A downloaded episode doesn't need its cached copy, so b goes though no limit asks for
        // space.
        QTest::newRow("downloaded goes even unlimited")
            << QString() << QStringList{"b"} << qint64(-1) << QStringList{"a", "c"};
        // Protection of the playing group wins over the removal of downloaded ones.
        QTest::newRow("playing and downloaded stays")
            << "b" << QStringList{"b"} << qint64(-1) << QStringList{"a", "b", "c"};
    }

    void trimOnce()
    {
        QFETCH(QString, protectedStem);
        QFETCH(QStringList, downloaded);
        QFETCH(qint64, limit);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        writeFile(dir.filePath("a.mp3"), 300, kNow - 3000);
        writeFile(dir.filePath("a.mp3.part"), 100, kNow - 3000);
        writeFile(dir.filePath("b.mp3"), 400, kNow - 2000);
        writeFile(dir.filePath("c.m4a"), 400, kNow - 1000);
        // A folder named like a cache file. It must survive the trim and must not be listed as a
        // group, or "d" would show up in the stems.
        QVERIFY(QDir().mkpath(dir.filePath("d.folder")));
        const auto stem = protectedStem.isEmpty() ? std::nullopt : std::optional<QString>(protectedStem);
        const QSet<QString> down(downloaded.begin(), downloaded.end());
        playback_cache::trimOnce(dir.path(), stem, down,
                                 limit < 0 ? std::nullopt : std::optional<qint64>(limit), kNow);
        QCOMPARE(stemsIn(dir.path()), left);
        QVERIFY(QFileInfo(dir.filePath("d.folder")).isDir());
        // A protected group that stays gets the present time as its modification time. Its files
        // were given older times, so kNow can only come from the trim.
        if (stem && left.contains(*stem))
            for (const auto &g : playback_cache::groupsIn(dir.path()))
                if (g.stem == *stem)
                    QCOMPARE(g.modifiedMs, kNow);
    }

    void limitNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("bytes");
        // The shift is done in qint64 because 3 << 30 is 3221225472, too large for a 32-bit int.
        QTest::newRow("gb1") << "gb1" << int(PlaybackCacheLimit::gb1) << (qint64(1) << 30);
        QTest::newRow("gb3") << "gb3" << int(PlaybackCacheLimit::gb3) << (qint64(3) << 30);
        QTest::newRow("unlimited") << "unlimited" << int(PlaybackCacheLimit::unlimited) << qint64(-1);
        // A name that isn't known falls back to 2 GiB, not to unlimited and not to an error.
        QTest::newRow("unknown reads gb2") << "gb9" << int(PlaybackCacheLimit::gb2) << (qint64(2) << 30);
    }

    void limitNames()
    {
        QFETCH(QString, name);
        QFETCH(int, limit);
        QFETCH(qint64, bytes);
        const auto read = StorageService::limitFromName(name);
        QCOMPARE(int(read), limit);
        QCOMPARE(StorageService::limitBytes(read).value_or(-1), bytes);
    }

    // Played more than a day ago by the current user: gone; the playing episode, one played
    // recently and one not played stay.
    void deletesPlayedDownloads()
    {
        QTemporaryDir dir;
        // Both stores work on this one database. The temporary folder is declared before it and so
        // is removed after it is closed.
        auto db = PlaybackDatabase::openFile(dir.filePath("p.db"));
        SqliteEpisodeDownloadStore store(db);
        SqlitePlaybackStore playback(db);
        // The service is given no clock, so the ages are counted back from the system time. The
        // extra 1000 ms puts "old" and "playing" clearly past the grace period.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // "playing" is exactly as old as "old", so only the now-playing key can save it.
        const struct
        {
            const char *guid;
            bool played;
            qint64 playedAgoMs;
        } cases[] = {{"old", true, StorageService::kPlayedGraceMs + 1000},
                     {"playing", true, StorageService::kPlayedGraceMs + 1000},
                     {"recent", true, 1000},
                     {"unplayed", false, 0}};
        for (const auto &c : cases) {
            EpisodeDownloadRecord r;
            r.showId = "12";
            r.rssGuid = c.guid;
            r.title = c.guid;
            r.audioUrl = QStringLiteral("http://127.0.0.1:9/%1.mp3").arg(c.guid);
            r.done = true;
            r.audioPath = EpisodeDownloadService::episodeFolderName("12", c.guid) + "/audio.mp3";
            QVERIFY(!store.upsert(r).hasError());
            PlaybackRecord p;
            // Show id and guid are the same as in the download record; they tie the two records to
            // one episode.
            p.showId = "12";
            p.rssGuid = c.guid;
            p.title = c.guid;
            p.audioUrl = r.audioUrl;
            p.played = c.played;
            if (c.played)
                p.playedAtMs = now - c.playedAgoMs;
            p.updatedAtMs = now;
            QVERIFY(!playback.upsertProgress(std::nullopt, p).hasError());
            // playedAtMs is set under this same condition, so it can be dereferenced here.
            if (c.played)
                QVERIFY(!playback.markPlayed(std::nullopt, "12", c.guid, *p.playedAtMs).hasError());
        }
        EpisodeDownloadService::Options options;
        options.root = dir.filePath("episode_downloads");
        options.isCellular = [] { return false; };
        EpisodeDownloadService downloads(store, {}, {}, options);
        QVERIFY(!downloads.start().hasError());

        StorageService::Inputs in;
        // The service gets raw pointers. It is declared after the stores and the download service,
        // so it is destroyed before them.
        in.downloads = &downloads;
        in.playbackStore = &playback;
        // The playback records were stored with std::nullopt as the user. This id has to mean the
        // same user, or no played episode would be found.
        in.currentUserId = [] { return UserId{}; };
        // The guid comes first in the pair and the show id second.
        in.nowPlayingKey = [] { return std::optional(std::pair<QString, QString>("playing", "12")); };
        in.playbackCacheFolder = dir.filePath("remote");
        // An hour, far longer than the test runs, so delayed work of the service can't get in
        // before the explicit calls.
        in.startDelayMs = 3600000;
        StorageService storage(in);
        // The result is the number of episodes deleted, here just "old".
        QCOMPARE(QCoro::waitFor(storage.deletePlayedDownloads()), 1);
        QStringList left;
        for (const auto &r : store.all())
            left << r.rssGuid;
        left.sort();
        QCOMPARE(left, (QStringList{"playing", "recent", "unplayed"}));
        QCoro::waitFor(storage.setAutoDeletePlayed(false));
        QVERIFY(!storage.autoDeletePlayed());
        QCOMPARE(QCoro::waitFor(storage.deletePlayedDownloads()), 0);
    }

    // The service over a real download service: a cached copy of a downloaded episode goes, the
    // rest stays; usage walks the folders without following links.
    void serviceTrimsAndMeasures()
    {
        QTemporaryDir dir;
        SqliteEpisodeDownloadStore store(PlaybackDatabase::openFile(dir.filePath("p.db")));
        const QString url = QStringLiteral("http://127.0.0.1:9/ep.mp3");
        EpisodeDownloadRecord r;
        r.showId = "12";
        r.rssGuid = "g";
        r.title = "T";
        r.audioUrl = url;
        r.done = true;
        // No audio file is written, so the 1234 expected from measureUsage comes from this record
        // and not from the disk.
        r.audioBytes = 1234;
        r.audioPath = EpisodeDownloadService::episodeFolderName("12", "g") + "/audio.mp3";
        QVERIFY(!store.upsert(r).hasError());
        EpisodeDownloadService::Options options;
        options.root = dir.filePath("episode_downloads");
        options.isCellular = [] { return false; };
        EpisodeDownloadService downloads(store, {}, {}, options);
        QVERIFY(!downloads.start().hasError());

        const QString cache = dir.filePath("remote");
        QVERIFY(QDir().mkpath(cache));
        // The file is named by the stem of the episode's URL, which is how the trim knows it as a
        // copy of the download. other.mp3 belongs to no download.
        writeFile(cache + "/" + playback_cache::stemOf(url) + ".mp3", 500, kNow);
        writeFile(cache + "/other.mp3", 700, kNow);
        const QString dict = dir.filePath("dict");
        QVERIFY(QDir().mkpath(dict + "/sub"));
        writeFile(dict + "/sub/a.mdx", 50, kNow);
        // Following this link would add the 700 bytes of other.mp3 and make the dictionaries 750
        // instead of 50.
        QVERIFY(QFile::link(cache + "/other.mp3", dict + "/linked.mp3"));

        StorageService::Inputs in;
        in.downloads = &downloads;
        in.playbackCacheFolder = cache;
        // The second folder is never created; measuring must take it as empty.
        in.dictionaryFolders = {dict, dir.filePath("mdict")};
        in.startDelayMs = 3600000;
        StorageService storage(in);
        auto usage = QCoro::waitFor(storage.measureUsage());
        // 500 for the cached copy and 700 for other.mp3, as nothing has been trimmed yet.
        QCOMPARE(usage.playbackCache, 1200);
        QCOMPARE(usage.dictionaries, 50);
        QCOMPARE(usage.downloads, 1234);

        // Two trims asked at once share one pass and a rerun.
        auto first = storage.trimPlaybackCache();
        auto second = storage.trimPlaybackCache();
        QCoro::waitFor(second);
        // Only the second future was waited for. The first must be done by then too.
        QVERIFY(first.isReady());
        QCOMPARE(stemsIn(cache), QStringList{"other"});
        // Returns the bytes freed: 700 for other.mp3, since the trim has already removed the other
        // 500.
        QCOMPARE(QCoro::waitFor(storage.clearTemporaryCaches()), 700);
        QVERIFY(stemsIn(cache).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStorageService)
#include "tst_storage_service.moc"
