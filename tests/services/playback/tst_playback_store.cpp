/*
 * Tests the SQLite playback store on a real file: migrations, the queue ordered by sort keys,
 * progress, rows from the server, and the dirty marks that tell a sync what to upload. Every test
 * starts with a new database at the same path, which the store and the raw SQL checks share
 * through one connection. Writes return futures that must be ready when the call returns. One fake
 * clock serves the whole class, so its time moves only when a test advances it and carries over to
 * the next test.
 */
#include "platform/clock.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <thread>

namespace {

// Every record gets the same show id, so the guid alone tells rows apart. The default stamp of
// 1000 lies far behind the fake clock, which starts at 5,000,000, and sortKey is left unset: a
// record is not queued until the store gives it a key.
PlaybackRecord rec(const QString &guid, qint64 positionMs = 0, std::optional<qint64> durationMs = 100000,
                   qint64 updatedAtMs = 1000)
{
    PlaybackRecord r;
    r.showId = QStringLiteral("show");
    r.rssGuid = guid;
    r.title = QStringLiteral("Title ") + guid;
    r.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    r.durationMs = durationMs;
    r.positionMs = positionMs;
    r.updatedAtMs = updatedAtMs;
    return r;
}

QStringList guids(const QList<PlaybackRecord> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.rssGuid;
    return out;
}

// Reads sortKey without a check, so it may only be given rows that have one, such as those from
// pending().
QList<double> keys(const QList<PlaybackRecord> &rows)
{
    QList<double> out;
    for (const auto &r : rows)
        out << *r.sortKey;
    return out;
}

// Does not block: it demands that the write is already complete. Calling result() then rethrows an
// error kept in the future, so a failed write cannot pass unnoticed.
void wait(const qk::Future<void> &f)
{
    QVERIFY(f.isReady());
    f.result();
}

} // namespace

class TestPlaybackStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order, so the store and this connection go before the
    // temporary folder that holds the file.
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    qk::FakeClock m_clock{5'000'000};
    const UserId u = QStringLiteral("user-1");

    // The temporary folder starts without "sub", so opening the database has to create the missing
    // folder as well.
    QString path() const { return m_dir.filePath(QStringLiteral("sub/quokka_playback.db")); }

    // Reads the column with SQL and by guid alone, which is enough while a test uses a guid for
    // one row only. A missing row also gives false, so a test that means "present and clean" has
    // to look the row up too.
    bool dirty(const QString &guid)
    {
        auto s = m_db->connection().prepare("SELECT dirty FROM playback_records WHERE rss_guid = ?1");
        s.bind(1, guid);
        return s.step() && s.integer(0) != 0;
    }

private Q_SLOTS:
    // The clock is a member of this object, so it must be uninstalled in cleanupTestCase before
    // the object is destroyed.
    void initTestCase() { qk::Clock::setInstance(&m_clock); }
    void cleanupTestCase() { qk::Clock::setInstance(nullptr); }

    void init()
    {
        QFile::remove(path());
        // In WAL mode committed changes can still sit in the -wal file, so it goes together with
        // the main file and the -shm index.
        QFile::remove(path() + QStringLiteral("-wal"));
        QFile::remove(path() + QStringLiteral("-shm"));
        m_store.reset();
        m_db.reset();
        m_db = PlaybackDatabase::openFile(path());
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
    }

    void freshDatabaseHasSchemaAndWal()
    {
        QCOMPARE(m_db->connection().userVersion(), 3);
        auto s = m_db->connection().prepare("PRAGMA journal_mode");
        QVERIFY(s.step());
        QCOMPARE(s.text(0), QStringLiteral("wal"));
        for (const char *col : {"dirty", "deleted"})
            QVERIFY(m_db->connection().hasColumn("playback_records", col));
        QVERIFY(m_db->connection().hasColumn("episode_downloads", "subtitle_meta"));
    }

    // A crash between the two ALTERs of version 2 leaves version 1 with one new column; the next
    // start must finish the migration instead of failing on the duplicate column.
    void halfMigratedFileIsCompleted()
    {
        m_store.reset();
        m_db.reset();
        const QString p = m_dir.filePath(QStringLiteral("half.db"));
        {
            SqlConnection c(p);
            PlaybackDatabase::migrate(c); // to 3, then wind back to a crafted version-1 file
            // Dropping just one of the two columns gives the state after the first ALTER, and
            // user_version 1 makes the next open run version 2 again.
            c.execScript("DROP TABLE episode_downloads; ALTER TABLE playback_records DROP COLUMN deleted;"
                         "PRAGMA user_version = 1;");
            QVERIFY(c.hasColumn("playback_records", "dirty"));
            QVERIFY(!c.hasColumn("playback_records", "deleted"));
        }
        auto db = PlaybackDatabase::openFile(p);
        QCOMPARE(db->connection().userVersion(), 3);
        QVERIFY(db->connection().hasColumn("playback_records", "deleted"));
        SqlitePlaybackStore store(db);
        // A write and a read show that the completed schema is usable, not only that its version
        // number is right.
        wait(store.upsertProgress(u, rec(QStringLiteral("a"), 10)));
        QCOMPARE(store.find(u, QStringLiteral("show"), QStringLiteral("a"))->positionMs, 10);
    }

    void writesWaitForAnotherConnectionsLock()
    {
        // A second connection (another process, say) holds the write lock for a moment: the write
        // waits for it instead of failing with "database is locked".
        SqlConnection other(path());
        // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
        // leave nothing to block on.
        other.execScript("BEGIN IMMEDIATE");
        // The main thread is about to block inside the write, so the lock has to be released from
        // another thread.
        std::thread release([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.execScript("COMMIT");
        });
        QString failure;
        // An exception must not leave the function before join(): destroying a thread that is
        // still joinable ends the process. The message is kept and checked afterwards.
        try {
            wait(m_store->upsertProgress(u, rec(QStringLiteral("waited"), 10)));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        release.join();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto found = m_store->find(u, QStringLiteral("show"), QStringLiteral("waited"));
        QVERIFY(found);
        QCOMPARE(found->positionMs, 10);
    }

    void heldDatabaseOpensOnceAndDegradesOnFailure()
    {
        // The held database is static state shared by the process, so the test starts by dropping
        // it and does the same at the end.
        PlaybackDatabase::release();
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A folder that is a plain file cannot hold the database.
        PlaybackDatabase::open(blocker.fileName());
        // A failed open does not throw; it leaves nothing held, and wipe() then reports false.
        QVERIFY(!PlaybackDatabase::isOpen());
        QVERIFY(!PlaybackDatabase::wipe());

        PlaybackDatabase::open(m_dir.filePath(QStringLiteral("held")));
        QVERIFY(PlaybackDatabase::isOpen());
        auto first = PlaybackDatabase::held();
        // While a database is held, another open is ignored even for a different folder, so users
        // of the first one keep a valid connection.
        PlaybackDatabase::open(m_dir.filePath(QStringLiteral("other")));
        QCOMPARE(PlaybackDatabase::held(), first);
        QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("held/quokka_playback.db"))));
        SqlitePlaybackStore store(first);
        wait(store.upsertProgress(u, rec(QStringLiteral("a"))));
        QVERIFY(PlaybackDatabase::wipe());
        // This store was made before the wipe and still answers through the same connection, now
        // without its row.
        QVERIFY(!store.find(u, QStringLiteral("show"), QStringLiteral("a")));
        PlaybackDatabase::release();
    }

    void blankUserIsGuest_data()
    {
        QTest::addColumn<UserId>("user");
        QTest::newRow("absent") << UserId{};
        QTest::newRow("empty") << UserId{QString()};
        QTest::newRow("spaces") << UserId{QStringLiteral("  \t")};
    }
    // Absent, empty and whitespace-only ids all end up under "__guest__". The row is found there
    // and not under the named user, and key() also trims a real id, so " id " and "id" share their
    // rows.
    void blankUserIsGuest()
    {
        QFETCH(UserId, user);
        wait(m_store->upsertProgress(user, rec(QStringLiteral("g"), 5)));
        QVERIFY(
            m_store->find(UserId{QStringLiteral("__guest__")}, QStringLiteral("show"), QStringLiteral("g")));
        QVERIFY(!m_store->find(u, QStringLiteral("show"), QStringLiteral("g")));
        QCOMPARE(SqlitePlaybackStore::key(UserId{QStringLiteral(" id ")}), QStringLiteral("id"));
    }

    // A record without a guid or a show id is dropped without an error: the futures succeed, but
    // no row appears. Since upsertProgress marks what it writes as dirty, an empty dirtyRows would
    // expose a row stored under an empty id.
    void emptyIdsAreNeverWritten()
    {
        PlaybackRecord r = rec(QString());
        wait(m_store->upsertProgress(u, r));
        wait(m_store->moveToHead(u, r));
        wait(m_store->insertAfterHead(u, r));
        r = rec(QStringLiteral("x"));
        r.showId.clear();
        wait(m_store->upsertProgress(u, r));
        QVERIFY(m_store->dirtyRows(u, 10).isEmpty());
        QVERIFY(!m_store->find(u, QString(), QStringLiteral("x")));
        QVERIFY(m_store->showRecords(u, QString()).isEmpty());
    }

    void roundTripKeepsEveryField()
    {
        // The stamp does not fit in 32 bits, so reading it back through a narrower integer would
        // change it. The missing duration must come back as missing and not as 0.
        PlaybackRecord r = rec(QStringLiteral("a"), 1234, std::nullopt, 1'700'000'000'123);
        r.showTitle = QStringLiteral("Show");
        r.coverUrl = QStringLiteral("https://c.example/c.jpg");
        r.isExplicit = true;
        // The quote and the SQL text must come back as plain data, which holds only if the title
        // is bound as a value and not pasted into the statement.
        r.title = QStringLiteral("Title with 'quote'; DROP TABLE playback_records; --");
        wait(m_store->upsertProgress(u, r));
        auto got = m_store->find(u, QStringLiteral("show"), QStringLiteral("a"));
        QVERIFY(got);
        QCOMPARE(*got, r);
        QVERIFY(dirty(QStringLiteral("a")));
        QVERIFY(!got->progress());
    }

    // An empty queue starts at key 0. A new head gets the lowest key minus 1024, here 0 - 1024 =
    // -1024, so no other row has to be rewritten.
    void moveToHeadKeys()
    {
        wait(m_store->moveToHead(u, rec(QStringLiteral("a"))));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{0}));
        wait(m_store->moveToHead(u, rec(QStringLiteral("b"))));
        QCOMPARE(guids(m_store->pending(u)), (QStringList{"b", "a"}));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{-1024, 0}));
        // The head moving again lands 1024 below its own key.
        wait(m_store->moveToHead(u, rec(QStringLiteral("b"))));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{-2048, 0}));
    }

    // The first row gets key 0, and inserting the head again changes nothing. Behind a lone head
    // the key is 0 + 1024; between two rows it is their midpoint, (0 + 1024) / 2 = 512, which puts
    // c before b.
    void insertAfterHeadKeys()
    {
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("a"))));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{0}));
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("a"))));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{0}));
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("b"))));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{0, 1024}));
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("c"))));
        QCOMPARE(guids(m_store->pending(u)), (QStringList{"a", "c", "b"}));
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{0, 512, 1024}));
    }

    void tinyGapRenormalizesThenInserts()
    {
        PlaybackRecord a = rec(QStringLiteral("a"));
        a.sortKey = 0;
        PlaybackRecord b = rec(QStringLiteral("b"));
        b.sortKey = 1e-10;
        PlaybackRecord c = rec(QStringLiteral("c"));
        c.sortKey = 5;
        // Server rows keep the keys they bring and are stored clean, so a dirty mark seen later
        // can only come from the insert.
        wait(m_store->applyServerRows(u, {{a, false}, {b, false}, {c, false}}));
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("n"))));
        QCOMPARE(guids(m_store->pending(u)), (QStringList{"a", "n", "b", "c"}));
        // A gap of 1e-10 is too small to halve, so a, b and c are first spread to 0, 1024 and
        // 2048, and n then takes the midpoint 512.
        QCOMPARE(keys(m_store->pending(u)), (QList<double>{0, 512, 1024, 2048}));
        // Though c is not next to the insertion point, its key went from 5 to 2048, and that
        // change has to be uploaded too.
        QVERIFY(dirty(QStringLiteral("c")));
    }

    void reorder_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("head never moves") << 0 << 2 << QStringList{"a", "b", "c", "d"};
        QTest::newRow("same place") << 2 << 2 << QStringList{"a", "b", "c", "d"};
        QTest::newRow("out of range") << 4 << 1 << QStringList{"a", "b", "c", "d"};
        // Position 0 belongs to the head, so a target of 0 becomes 1. At the other end, 9 is cut
        // to the last place. The target is the index the row has after the move: from 1 to 2, b
        // ends up at index 2.
        QTest::newRow("to zero clamps to one") << 3 << 0 << QStringList{"a", "d", "b", "c"};
        QTest::newRow("to last") << 1 << 9 << QStringList{"a", "c", "d", "b"};
        QTest::newRow("middle") << 1 << 2 << QStringList{"a", "c", "b", "d"};
    }
    void reorder()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expected);
        const QStringList ids{"a", "b", "c", "d"};
        QList<std::pair<PlaybackRecord, bool>> rows;
        for (int i = 0; i < ids.size(); ++i) {
            PlaybackRecord r = rec(ids[i]);
            r.sortKey = i * 1024.0;
            rows.append({r, false});
        }
        wait(m_store->applyServerRows(u, rows));
        m_clock.advance(1);
        wait(m_store->reorder(u, from, to));
        QCOMPARE(guids(m_store->pending(u)), expected);
        const bool moved = expected != ids;
        // A move rewrites only the moved row's key, and a refused or empty move writes nothing, so
        // neither causes needless uploads.
        QCOMPARE(m_store->dirtyRows(u, 10).size(), moved ? 1 : 0);
    }

    // Leaving the queue has two outcomes. An episode at position 0 has nothing worth keeping and
    // becomes a tombstone; one at 3000 only loses its sort key and keeps its progress.
    void removeFromPendingKeepsStartedEpisodes()
    {
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("fresh"))));
        PlaybackRecord started = rec(QStringLiteral("started"), 3000);
        wait(m_store->insertAfterHead(u, started));
        wait(m_store->removeFromPending(u, QStringLiteral("show"), QStringLiteral("fresh")));
        wait(m_store->removeFromPending(u, QStringLiteral("show"), QStringLiteral("started")));
        QVERIFY(m_store->pending(u).isEmpty());
        QCOMPARE(m_store->find(u, QStringLiteral("show"), QStringLiteral("started"))->positionMs, 3000);
        QVERIFY(!m_store->find(u, QStringLiteral("show"), QStringLiteral("fresh")));
        QVERIFY(m_store->showRecords(u, QStringLiteral("show")).size() == 1);
        const auto d = m_store->dirtyRows(u, 10);
        QCOMPARE(d.size(), 2);
        // Tombstones are hidden from find() and showRecords() but still listed by dirtyRows(), as
        // the server has to learn of the deletion.
        const auto tomb = std::find_if(d.begin(), d.end(), [](auto &r) { return r.rssGuid == "fresh"; });
        QVERIFY(tomb->deleted && !tomb->sortKey);
        // The stamp comes from the clock, not from the record's old value of 1000, so the deletion
        // counts as newer than the row it replaces.
        QCOMPARE(tomb->updatedAtMs, m_clock.nowMs());
    }

    // Follows the same rule as a single removal: e1, never started, becomes a tombstone, while e2
    // at position 500 leaves the queue but stays stored.
    void removeExplicitFromPending()
    {
        PlaybackRecord e1 = rec(QStringLiteral("e1"));
        e1.isExplicit = true;
        PlaybackRecord e2 = rec(QStringLiteral("e2"), 500);
        e2.isExplicit = true;
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("clean"))));
        wait(m_store->insertAfterHead(u, e1));
        wait(m_store->insertAfterHead(u, e2));
        wait(m_store->removeExplicitFromPending(u));
        QCOMPARE(guids(m_store->pending(u)), (QStringList{"clean"}));
        QVERIFY(!m_store->find(u, QStringLiteral("show"), QStringLiteral("e1")));
        QVERIFY(m_store->find(u, QStringLiteral("show"), QStringLiteral("e2")));
    }

    void progressAndQueueDoNotClobberEachOther()
    {
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("a"))));
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("b"))));
        // This record has no sort key, yet b keeps its place: a progress write must leave the
        // queue columns of an existing row alone.
        wait(m_store->upsertProgress(u, rec(QStringLiteral("b"), 4200)));
        QCOMPARE(guids(m_store->pending(u)), (QStringList{"a", "b"}));
        QCOMPARE(m_store->find(u, QStringLiteral("show"), QStringLiteral("b"))->positionMs, 4200);

        wait(m_store->markPlayed(u, QStringLiteral("show"), QStringLiteral("b"), 9000));
        QCOMPARE(guids(m_store->pending(u)), (QStringList{"a"}));
        QCOMPARE(guids(m_store->playedHistory(u)), (QStringList{"b"}));
        // Queued again: unplayed, with its old position.
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("b"))));
        auto b = m_store->find(u, QStringLiteral("show"), QStringLiteral("b"));
        QVERIFY(!b->played && !b->playedAtMs);
        // The record passed in has position 0. A queue write on an existing row must not take that
        // over, or listening progress would be lost.
        QCOMPARE(b->positionMs, 4200);
        // Marking an unknown episode as played is accepted but must not create a row.
        wait(m_store->markPlayed(u, QStringLiteral("show"), QStringLiteral("none"), 1));
        QVERIFY(!m_store->find(u, QStringLiteral("show"), QStringLiteral("none")));
    }

    void playedHistoryOrderAndLimit()
    {
        for (const auto &[id, at] : {std::pair{"x", 10}, {"y", 30}, {"z", 20}}) {
            wait(m_store->upsertProgress(u, rec(QString::fromLatin1(id))));
            wait(m_store->markPlayed(u, QStringLiteral("show"), QString::fromLatin1(id), at));
        }
        // Sorted by the time played, newest first: 30, 20, 10. The limit applies after sorting, so
        // a limit of 2 drops the oldest.
        QCOMPARE(guids(m_store->playedHistory(u)), (QStringList{"y", "z", "x"}));
        QCOMPARE(guids(m_store->playedHistory(u, 2)), (QStringList{"y", "z"}));
    }

    void serverRows_data()
    {
        QTest::addColumn<qint64>("serverUpdatedAt");
        QTest::addColumn<bool>("serverDeleted");
        QTest::addColumn<qint64>("expectedPosition"); // -1: row gone
        QTest::addColumn<bool>("expectedDirty");
        QTest::newRow("older ignored") << qint64(500) << false << qint64(100) << true;
        // The local row is stamped 1000. A server row wins only with a strictly greater stamp, so
        // a tie at 1000 keeps the local change and its dirty mark, while 1001 replaces it.
        // Deletions follow the same comparison.
        QTest::newRow("as old ignored") << qint64(1000) << false << qint64(100) << true;
        QTest::newRow("newer overwrites") << qint64(1001) << false << qint64(777) << false;
        QTest::newRow("older deletion ignored") << qint64(999) << true << qint64(100) << true;
        QTest::newRow("newer deletion removes") << qint64(2000) << true << qint64(-1) << false;
    }
    void serverRows()
    {
        QFETCH(qint64, serverUpdatedAt);
        QFETCH(bool, serverDeleted);
        QFETCH(qint64, expectedPosition);
        QFETCH(bool, expectedDirty);
        wait(m_store->upsertProgress(u, rec(QStringLiteral("a"), 100, 100000, 1000)));
        PlaybackRecord server = rec(QStringLiteral("a"), 777, 100000, serverUpdatedAt);
        server.played = true;
        server.playedAtMs = 42;
        wait(m_store->applyServerRow(u, server, serverDeleted));
        auto got = m_store->find(u, QStringLiteral("show"), QStringLiteral("a"));
        if (expectedPosition < 0) {
            QVERIFY(!got);
            return;
        }
        QCOMPARE(got->positionMs, expectedPosition);
        QCOMPARE(dirty(QStringLiteral("a")), expectedDirty);
        // A winning server row replaces every compared field, including played and playedAtMs, and
        // is clean because the server already has it.
        if (!expectedDirty)
            QCOMPARE(*got, server);
    }

    // The mark is cleared only if the row still has the stamp it was sent with. Row a is still at
    // 1000 and becomes clean; b has moved to 1001 and stays dirty, so its new position goes out
    // with the next pass.
    void clearDirtyKeepsRowsChangedMeanwhile()
    {
        wait(m_store->upsertProgress(u, rec(QStringLiteral("a"), 1, 100000, 1000)));
        wait(m_store->upsertProgress(u, rec(QStringLiteral("b"), 1, 100000, 1000)));
        const auto sent = m_store->dirtyRows(u, 200);
        wait(m_store->upsertProgress(u, rec(QStringLiteral("b"), 2, 100000, 1001)));
        wait(m_store->clearDirty(u, sent));
        QVERIFY(!dirty(QStringLiteral("a")));
        QVERIFY(dirty(QStringLiteral("b")));
    }

    // A sync pass reads the dirty rows, uploads them and clears their marks; any change made in
    // between, in the same millisecond too, must stay dirty for the next pass.
    void changesDuringASyncPassStayDirty_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("changed");
        // Inserting n into the tiny gap spreads all keys again. Even a, whose key stays 0, counts
        // as changed.
        QTest::newRow("re-sort") << "re-sort" << QStringList{"a", "b", "c"};
        QTest::newRow("reorder") << "reorder" << QStringList{"b"};
        QTest::newRow("removed from the queue") << "remove" << QStringList{"b"};
        // The played time of 1000 lies far behind the row's stamp, so taking it over as the stamp
        // would make the change look old.
        QTest::newRow("played at an older time") << "played" << QStringList{"b"};
        QTest::newRow("progress at the same time") << "progress" << QStringList{"b"};
    }
    void changesDuringASyncPassStayDirty()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, changed);
        const qint64 now = m_clock.nowMs();
        QList<std::pair<PlaybackRecord, bool>> rows;
        // The same tiny gap as in tinyGapRenormalizesThenInserts, so that one insert rewrites the
        // whole queue.
        const QList<double> sortKeys{0, 1e-10, 5};
        for (int i = 0; i < 3; ++i) {
            PlaybackRecord r = rec(QString(QChar(u'a' + i)));
            r.sortKey = sortKeys[i];
            rows.append({r, false});
        }
        wait(m_store->applyServerRows(u, rows));
        // The server rows arrive clean. This marks them dirty and stamps them with the clock's
        // present time, while their sort keys stay. The clock then stands still, so a change that
        // just took the current time would get the stamp already sent and lose its mark in
        // clearDirty.
        for (const auto &[r, deleted] : rows)
            wait(m_store->upsertProgress(u, rec(r.rssGuid, 0, 100000, now)));
        const auto sent = m_store->dirtyRows(u, 200);
        QCOMPARE(sent.size(), 3);

        if (change == u"re-sort")
            wait(m_store->insertAfterHead(u, rec(QStringLiteral("n"), 0, 100000, now)));
        else if (change == u"reorder")
            wait(m_store->reorder(u, 1, 2));
        else if (change == u"remove")
            wait(m_store->removeFromPending(u, QStringLiteral("show"), QStringLiteral("b")));
        else if (change == u"played")
            wait(m_store->markPlayed(u, QStringLiteral("show"), QStringLiteral("b"), 1000));
        else if (change == u"progress")
            wait(m_store->upsertProgress(u, rec(QStringLiteral("b"), 2000, 100000, now)));

        wait(m_store->clearDirty(u, sent));
        QStringList stillDirty;
        for (const auto &r : m_store->dirtyRows(u, 200)) {
            // Row n was created after the read and is not in sent, so there is no earlier stamp to
            // compare it with.
            if (r.rssGuid == u"n")
                continue;
            stillDirty << r.rssGuid;
            const auto before = std::find_if(sent.begin(), sent.end(),
                                             [&](const PlaybackRecord &p) { return p.rssGuid == r.rssGuid; });
            // Each change must raise the stamp even when the clock has not moved or the caller
            // passes the same time, since clearDirty depends on it.
            QVERIFY(r.updatedAtMs > before->updatedAtMs);
        }
        stillDirty.sort();
        QCOMPARE(stillDirty, changed);
    }

    void tombstonesPurgedOnceConfirmed()
    {
        wait(m_store->insertAfterHead(u, rec(QStringLiteral("t"))));
        wait(m_store->removeFromPending(u, QStringLiteral("show"), QStringLiteral("t")));
        // The deletion has not been uploaded yet, so this purge must leave it. Only after
        // clearDirty has confirmed it may the row go; otherwise the server would never hear of the
        // deletion.
        wait(m_store->purgeConfirmedTombstones(u));
        QCOMPARE(m_store->dirtyRows(u, 10).size(), 1);
        wait(m_store->clearDirty(u, m_store->dirtyRows(u, 10)));
        wait(m_store->purgeConfirmedTombstones(u));
        // Counts rows with SQL because find() hides tombstones and could not tell a purged one
        // from one still stored.
        auto s = m_db->connection().prepare("SELECT COUNT(*) FROM playback_records");
        QVERIFY(s.step());
        QCOMPARE(s.integer(0), 0);
    }

    void syncPassIsAllOrNothing()
    {
        PlaybackRecord good = rec(QStringLiteral("good"), 1, 100000, 5000);
        PlaybackRecord bad = rec(QStringLiteral("bad"), 1, 100000, 5000);
        // A trigger makes the second row fail the way a full disk would.
        m_db->connection().execScript("CREATE TRIGGER refuse BEFORE INSERT ON playback_records "
                                      "WHEN NEW.rss_guid = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // ABORT undoes only the failing statement, so the good row inserted before it disappears
        // only if the store wraps both in one transaction and rolls that back.
        auto f = m_store->applyServerRows(u, {{good, false}, {bad, false}});
        // The call itself does not throw. The error is kept in the future, and result() rethrows
        // it as SqlError.
        QVERIFY(f.hasError());
        QVERIFY(!m_store->find(u, QStringLiteral("show"), QStringLiteral("good")));
        QVERIFY_THROWS_EXCEPTION(SqlError, f.result());
    }

    // Values are kept per user and key: a second write replaces the first, and the guest does not
    // see the value of u. Writing nullopt removes the entry, so it reads as absent again.
    void meta()
    {
        QVERIFY(!m_store->readMeta(u, QStringLiteral("sync_since")));
        wait(m_store->writeMeta(u, QStringLiteral("sync_since"), QStringLiteral("123")));
        wait(m_store->writeMeta(u, QStringLiteral("sync_since"), QStringLiteral("456")));
        QCOMPARE(*m_store->readMeta(u, QStringLiteral("sync_since")), QStringLiteral("456"));
        QVERIFY(!m_store->readMeta(UserId{}, QStringLiteral("sync_since")));
        wait(m_store->writeMeta(u, QStringLiteral("sync_since"), std::nullopt));
        QVERIFY(!m_store->readMeta(u, QStringLiteral("sync_since")));
    }

    // Progress is position / duration, capped at 1, so 150 of 100 gives 1.0. An episode at 0.95
    // counts as finished and one at 0.94 does not. With a zero or missing duration there is no
    // progress, and the episode is not finished at any position.
    void recordDerivedValues_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<std::optional<qint64>>("duration");
        QTest::addColumn<std::optional<double>>("progress");
        QTest::addColumn<bool>("finished");
        QTest::newRow("94%") << qint64(94) << std::optional<qint64>(100) << std::optional<double>(0.94)
                             << false;
        QTest::newRow("95%") << qint64(95) << std::optional<qint64>(100) << std::optional<double>(0.95)
                             << true;
        QTest::newRow("past end") << qint64(150) << std::optional<qint64>(100) << std::optional<double>(1.0)
                                  << true;
        QTest::newRow("zero duration")
            << qint64(5) << std::optional<qint64>(0) << std::optional<double>() << false;
        QTest::newRow("no duration") << qint64(5) << std::optional<qint64>() << std::optional<double>()
                                     << false;
    }
    void recordDerivedValues()
    {
        QFETCH(qint64, position);
        QFETCH(std::optional<qint64>, duration);
        QFETCH(std::optional<double>, progress);
        QFETCH(bool, finished);
        PlaybackRecord r = rec(QStringLiteral("a"), position, duration);
        QCOMPARE(r.progress().has_value(), progress.has_value());
        // The values are compared only when both exist, as reading an empty optional is undefined.
        // qFuzzyCompare works relative to the size of its arguments and suits these rows because
        // none expects 0.
        if (progress)
            QVERIFY(qFuzzyCompare(*r.progress(), *progress));
        QCOMPARE(r.finished(), finished);
    }

    void unavailableStoreAnswersEmpty()
    {
        UnavailablePlaybackStore s;
        QVERIFY(s.upsertProgress(u, rec(QStringLiteral("a"))).isReady());
        QVERIFY(!s.find(u, QStringLiteral("show"), QStringLiteral("a")));
        QVERIFY(s.pending(u).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlaybackStore)
#include "tst_playback_store.moc"
