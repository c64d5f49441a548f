/*
 * Checks the stored download rows, the non-clearing copy of a record and the JSON text of the
 * subtitle metadata. One test runs a row through its whole life in a real SQLite file: insert,
 * update in place, ordered listing, removal and wipe. The metadata tests need no database: a data
 * table feeds text to the parser and compares what encodes back. The last test covers the store
 * that stands in when no database is available, which must answer at once and hold nothing.
 */
#include "services/download/episode_download_store.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The show id is the same for each record, so the guid alone decides whether two of them share a
// row.
EpisodeDownloadRecord rec(const QString &guid, qint64 createdAt, qint64 updatedAt)
{
    EpisodeDownloadRecord r;
    r.showId = QStringLiteral("12");
    r.rssGuid = guid;
    r.title = QStringLiteral("T");
    r.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    r.audioPath = QStringLiteral("abc/audio.mp3");
    r.createdAtMs = createdAt;
    r.updatedAtMs = updatedAt;
    return r;
}

} // namespace

class TestEpisodeDownloadStore : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void upsertKeepsFirstCreationTime()
    {
        SqliteEpisodeDownloadStore store(PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("a.db"))));
        QVERIFY(store.isAvailable());
        QVERIFY(!store.upsert(rec(QStringLiteral("g1"), 100, 100)).hasError());
        QVERIFY(!store.upsert(rec(QStringLiteral("g2"), 200, 200)).hasError());
        // Built with creation time 999 on purpose: the row for g1 already exists with 100, and the
        // update must not move it.
        EpisodeDownloadRecord done =
            rec(QStringLiteral("g1"), 999, 300)
                .copyWith(SubtitleCacheMeta{}, 300, true, qint64(4096), QStringLiteral("abc/cover.img"));
        done.showTitle = QStringLiteral("Show");
        QVERIFY(!store.upsert(done).hasError());
        const auto all = store.all();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].rssGuid, QStringLiteral("g2")); // newest creation first
        const auto &g1 = all[1];
        // Had 999 been taken over, g1 would also have sorted ahead of g2, which was created at
        // 200.
        QCOMPARE(g1.createdAtMs, 100);
        QCOMPARE(g1.updatedAtMs, 300);
        QVERIFY(g1.done);
        QCOMPARE(g1.audioBytes, 4096);
        QCOMPARE(*g1.coverPath, QStringLiteral("abc/cover.img"));
        QCOMPARE(*g1.subtitleMeta, SubtitleCacheMeta{});
        QCOMPARE(*g1.showTitle, QStringLiteral("Show"));

        // A record without a guid is no error, but it adds no row, so the count stays at 2.
        QVERIFY(!store.upsert(rec(QString(), 1, 1)).hasError());
        QCOMPARE(store.all().size(), 2);
        QVERIFY(!store.remove(QStringLiteral("12"), QStringLiteral("g2")).hasError());
        QCOMPARE(store.all().size(), 1);
        QVERIFY(!store.wipe().hasError());
        QVERIFY(store.all().isEmpty());
    }

    void copyWithNeverClears()
    {
        EpisodeDownloadRecord r = rec(QStringLiteral("g"), 1, 1);
        r.coverPath = QStringLiteral("c");
        r.subtitleMeta = SubtitleCacheMeta{};
        // The nullopt and the arguments left out both mean "keep what is there"; only the update
        // time changes, from 1 to 5.
        const auto c = r.copyWith(std::nullopt, 5);
        QCOMPARE(c.updatedAtMs, 5);
        QCOMPARE(*c.coverPath, QStringLiteral("c"));
        QVERIFY(c.subtitleMeta);
    }

    void metaEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("reEncoded");
        QTest::newRow("empty text") << QString() << false << QString();
        QTest::newRow("not json") << QStringLiteral("{oops") << false << QString();
        QTest::newRow("not an object") << QStringLiteral("[1]") << false << QString();
        QTest::newRow("empty object") << QStringLiteral("{}") << true << QStringLiteral("{}");
        QTest::newRow("full") << QStringLiteral(
                                     R"({"episode_id":"e1","transcript_audio_duration_ms":61000,)"
                                     R"("translations":["zh","ja"],"translation_sources":{"zh":3},)"
                                     R"("fingerprint":true})")
                              << true
                              << QStringLiteral(
                                     R"({"episode_id":"e1","fingerprint":true,)"
                                     R"("transcript_audio_duration_ms":61000,)"
                                     R"("translation_sources":{"zh":3},"translations":["zh","ja"]})");
        // Values of the wrong type are converted or dropped, not fatal: 42 becomes "42" and 2.7
        // becomes 2, while the text duration, the plain-text list, the "3" for ja and the numeric
        // fingerprint vanish.
        QTest::newRow("lenient values")
            << QStringLiteral(R"({"episode_id":42,"transcript_audio_duration_ms":"9","translations":"zh",)"
                              R"("translation_sources":{"zh":2.7,"ja":"3"},"fingerprint":1})")
            << true << QStringLiteral(R"({"episode_id":"42","translation_sources":{"zh":2}})");
    }
    void metaEncoding()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(QString, reEncoded);
        const auto meta = SubtitleCacheMeta::tryParse(text);
        QCOMPARE(meta.has_value(), parses);
        // Rows that do not parse have nothing to encode, so their third column is only a filler.
        if (meta)
            QCOMPARE(meta->encode(), reEncoded);
    }

    void unavailableStore()
    {
        UnavailableEpisodeDownloadStore s;
        QVERIFY(!s.isAvailable());
        // Ready straight after the call, so a caller waiting on the result is not left hanging.
        QVERIFY(s.upsert(rec(QStringLiteral("g"), 1, 1)).isReady());
        QVERIFY(s.all().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEpisodeDownloadStore)
#include "tst_episode_download_store.moc"
