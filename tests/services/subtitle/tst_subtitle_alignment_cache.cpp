/*
 * Checks the cache that keeps subtitle alignments as one JSON map under a single key of a
 * key-value store. The tests write entries through the cache, then look at them either through
 * read() or as raw JSON by way of storedMap(), and some put damaged JSON straight into the store
 * to see how reading copes. Covered are the exact stored form, the limit of 200 entries,
 * strictness of parsing and the separation of keys. A new store in its own temporary folder is set
 * up before each test or data row.
 */
#include "platform/key_value_store.h"
#include "services/subtitle/subtitle_alignment_cache.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using OptMs = std::optional<qint64>;
using Json = nlohmann::json;

// Builds a complete entry whose numbers fit together: the player audio is 47104 ms longer than the
// transcript, as long as the ad from 317312 to 364416, and the offset after it is -47104.
CachedSubtitleAlignment entry(qint64 savedAt,
                              const QString &url = QStringLiteral("https://cdn.test/fp/e1.qkfp"))
{
    CachedSubtitleAlignment e;
    e.fingerprintUrl = url;
    e.transcriptMs = 3600000;
    e.playerMs = 3647104;
    e.audioBytes = 58'123'456;
    // 15/16 is exact in binary, so it survives the trip through text unchanged and can be compared
    // directly.
    e.alignment.coverage = 0.9375;
    e.alignment.segments = {{0, 0}, {-47104, 317312}};
    e.alignment.adRanges = {{317312, 364416, OptMs(0), OptMs(-47104)},
                            {3600000, kAdRangeToEndMs, OptMs(-47104), OptMs()}};
    e.savedAtMs = savedAt;
    return e;
}

// Reads the map past the cache. A key that was never written gives JSON null instead of a parse
// error.
Json storedMap(qk::KeyValueStore &store)
{
    return Json::parse(
        store.getString(KeyValueSubtitleAlignmentCache::kStorageKey).value_or("null").toStdString());
}

} // namespace

class TestSubtitleAlignmentCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_dir.emplace();
        m_store.emplace(m_dir->filePath(QStringLiteral("settings.json")));
    }
    void cleanup()
    {
        // The store goes first, since its settings file lies in the folder that is deleted next.
        m_store.reset();
        m_dir.reset();
    }

    void roundTripsThroughTheSettingsFile()
    {
        KeyValueSubtitleAlignmentCache cache(&*m_store);
        CachedSubtitleAlignment written = entry(1'734'600'000'123);
        // Together with the next line this puts both kinds of missing value into the entry: no
        // audio size, and an ad at the start with no offset before it.
        written.audioBytes.reset();
        written.alignment.adRanges.prepend({0, 20000, OptMs(), OptMs(0)});
        // The future is ready at once, so the other tests can call write() and go on without
        // waiting.
        QVERIFY(cache.write("show-1", "g1", written).isReady());
        // The second store below knows only what is in the file, so the data has to be on disk
        // before it opens.
        QVERIFY(m_store->flush());

        qk::KeyValueStore reopened(m_store->path());
        KeyValueSubtitleAlignmentCache again(&reopened);
        QCOMPARE(again.read("show-1", "g1"), std::optional(written));
        // A different episode of the same show finds nothing.
        QCOMPARE(again.read("show-1", "g2"), std::optional<CachedSubtitleAlignment>());

        // The stored form, keys in the order written.
        const Json map = storedMap(reopened);
        // The zero character has to be appended as a char: inside a plain literal it would end the
        // string and cut off the second part.
        const std::string key = std::string("show-1") + '\0' + "g1";
        const Json &e = map.at(key);
        // Segments are stored with the start first, so {-47104, 317312} in memory becomes
        // [317312,-47104]. The open end of an ad is written as the number of kAdRangeToEndMs, and
        // a missing offset as null.
        QCOMPARE(
            QString::fromStdString(e.dump()),
            QStringLiteral(
                R"({"ad_ranges":[[0,20000,null,0],[317312,364416,0,-47104],)"
                R"([3600000,1099511627776,-47104,null]],"audio_bytes":null,"coverage":0.9375,)"
                R"("fingerprint_url":"https://cdn.test/fp/e1.qkfp","player_ms":3647104,)"
                R"("saved_at":1734600000123,"segments":[[0,0],[317312,-47104]],"transcript_ms":3600000})"));
        // Json sorts its keys by name, so the dump above says nothing about their written order.
        // The ordered type keeps it; a sorted object would begin with "ad_ranges".
        QCOMPARE(QString::fromStdString(nlohmann::ordered_json(written.toJson()).begin().key()),
                 QStringLiteral("fingerprint_url"));
    }

    void keepsTheNewest200()
    {
        KeyValueSubtitleAlignmentCache cache(&*m_store);
        // 37 and 200 share no factor, so the times are 200 different values from 1000 to 1199 in
        // mixed order. Episode 7, for example, gets 1000 + 259 % 200 = 1059.
        for (int i = 0; i < 200; ++i)
            cache.write("s", QString::number(i), entry(1000 + (i * 37) % 200));
        // The episode written with saved_at 1000 is "0"; rewriting an existing one evicts nothing.
        cache.write("s", "7", entry(5000));
        QCOMPARE(storedMap(*m_store).size(), std::size_t(200));
        // The 201st key: the entry with the smallest saved_at has to make room for it.
        cache.write("s", "new", entry(6000));
        const Json map = storedMap(*m_store);
        QCOMPARE(map.size(), std::size_t(200));
        QVERIFY(!cache.read("s", "0"));
        QVERIFY(cache.read("s", "7"));
        QVERIFY(cache.read("s", "new"));
    }

    // One damaged entry must not cost the others. "bad" has an ad range of three elements where
    // four are stored, and "text" is not an object.
    void unusableEntriesAreIgnored()
    {
        KeyValueSubtitleAlignmentCache cache(&*m_store);
        cache.write("s", "good", entry(1));
        Json map = storedMap(*m_store);
        Json bad = map.at(std::string("s") + '\0' + "good");
        bad["ad_ranges"] = Json::array({Json::array({1, 2, 0})});
        map[std::string("s") + '\0' + "bad"] = bad;
        map[std::string("s") + '\0' + "text"] = "not an object";
        m_store->setString(KeyValueSubtitleAlignmentCache::kStorageKey, QString::fromStdString(map.dump()));
        QVERIFY(!cache.read("s", "bad"));
        QVERIFY(!cache.read("s", "text"));
        QVERIFY(cache.read("s", "good"));
        // Entries are ignored, not removed.
        QVERIFY(storedMap(*m_store).contains(std::string("s") + '\0' + "bad"));
    }

    // Covers text that does not parse and valid JSON of the wrong kind. Both read as empty, and
    // the next write puts a fresh map in their place.
    void anUnusableStoreReadsAsEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("a list") << QStringLiteral("[1,2]");
        QTest::newRow("not JSON") << QStringLiteral("{oops");
        QTest::newRow("a number") << QStringLiteral("7");
    }
    void anUnusableStoreReadsAsEmpty()
    {
        QFETCH(QString, stored);
        m_store->setString(KeyValueSubtitleAlignmentCache::kStorageKey, stored);
        KeyValueSubtitleAlignmentCache cache(&*m_store);
        QVERIFY(!cache.read("s", "g"));
        cache.write("s", "g", entry(1));
        const Json map = storedMap(*m_store);
        QVERIFY(map.is_object());
        QCOMPARE(map.size(), std::size_t(1));
    }

    // Shows how far a stored entry may differ from the written form. Whole numbers pass for
    // coverage, while times have to be integers. Extra segment elements are ignored, missing ones
    // are not.
    void strictReading_data()
    {
        QTest::addColumn<QByteArray>("patch"); // merged into a good entry
        QTest::addColumn<bool>("readable");
        QTest::newRow("as written") << QByteArray("{}") << true;
        QTest::newRow("no audio size counts as none") << QByteArray("null") << true;
        QTest::newRow("coverage as an integer") << QByteArray(R"({"coverage":1})") << true;
        QTest::newRow("segment with extra elements") << QByteArray(R"({"segments":[[0,0,9]]})") << true;
        QTest::newRow("transcript_ms as a real") << QByteArray(R"({"transcript_ms":1.5})") << false;
        QTest::newRow("audio_bytes as text") << QByteArray(R"({"audio_bytes":"12"})") << false;
        QTest::newRow("url missing") << QByteArray(R"({"fingerprint_url":null})") << false;
        QTest::newRow("a null segment start") << QByteArray(R"({"segments":[[null,0]]})") << false;
        QTest::newRow("a short segment") << QByteArray(R"({"segments":[[0]]})") << false;
        QTest::newRow("a null ad start") << QByteArray(R"({"ad_ranges":[[null,1,null,null]]})") << false;
        QTest::newRow("a real ad offset") << QByteArray(R"({"ad_ranges":[[0,1,0.5,null]]})") << false;
        QTest::newRow("saved_at as text") << QByteArray(R"({"saved_at":"1"})") << false;
    }
    void strictReading()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, readable);
        // Going through text turns the entry into the sorted Json type, the same form in which it
        // comes back from the store.
        Json object = Json::parse(entry(1).toJson().dump());
        const Json p = Json::parse(patch.toStdString());
        // A patch of plain null removes the audio size, the one field the table shows may be
        // absent.
        if (p.is_null())
            object.erase("audio_bytes");
        else
            for (auto it = p.begin(); it != p.end(); ++it) {
                // A null at the top level deletes the key, so "url missing" tests an absent field.
                // Nulls inside an array are left in place and reach the reader.
                if (it.value().is_null())
                    object.erase(it.key());
                else
                    object[it.key()] = it.value();
            }
        bool ok = true;
        // Only std::invalid_argument counts as unreadable. The JSON library's own exceptions are
        // not of that type and would fail the test, so the reader has to check types itself.
        try {
            (void)CachedSubtitleAlignment::fromJson(object);
        } catch (const std::invalid_argument &) {
            ok = false;
        }
        QCOMPARE(ok, readable);
    }

    // Joined without a separator, both pairs would give "abc" and the second write would replace
    // the first.
    void entryKeysKeepShowAndGuidApart()
    {
        QVERIFY(KeyValueSubtitleAlignmentCache::entryKey("a", "bc") !=
                KeyValueSubtitleAlignmentCache::entryKey("ab", "c"));
        KeyValueSubtitleAlignmentCache cache(&*m_store);
        cache.write("a", "bc", entry(1, "u1"));
        cache.write("ab", "c", entry(2, "u2"));
        QCOMPARE(cache.read("a", "bc")->fingerprintUrl, QStringLiteral("u1"));
        QCOMPARE(cache.read("ab", "c")->fingerprintUrl, QStringLiteral("u2"));
    }

private:
    // Optional, so that init() can build a new folder and store each time. The folder is declared
    // first and is therefore destroyed after the store.
    std::optional<QTemporaryDir> m_dir;
    std::optional<qk::KeyValueStore> m_store;
};

QTEST_GUILESS_MAIN(TestSubtitleAlignmentCache)
#include "tst_subtitle_alignment_cache.moc"
