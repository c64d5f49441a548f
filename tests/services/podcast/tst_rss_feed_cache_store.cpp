/*
 * Checks two stores that keep a list of podcast episodes per show id: one with a JSON file per
 * show, one in memory. Most tests write a list, wait for the returned future, then read it back
 * and compare, or look at the folder directly. Others plant raw bytes in the file that the store
 * would use, to see how reading copes with them. File tests work in their own temporary folder,
 * and a fake clock replaces real time where recency decides the outcome. Writes must be waited for
 * before the result is examined, because they finish asynchronously.
 */
#include "feed_test_support.h"

#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "services/logger/app_logger.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/full_disk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs each private slot as a test, in the order declared. A slot whose name ends in _data
// is not a test itself: it supplies the rows for the slot of the same name, which then runs once
// per row.
class TestRssFeedCacheStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesTheExactFile();
    void readsBackWhatWasWritten();
    void aLongEntryReadsBackWholeAndInOrder();
    void showIdsAreTrimmed();
    void textsBeginningWithFeffReadBack();
    void unusableFiles_data();
    void unusableFiles();
    void corruptFileIsReplacedByNextWrite();
    void keepsTheFiftyMostRecentlyUsed();
    void overlappingWritesOfOneShowKeepTheFileWhole();
    void recreatesARemovedFolder();
    void failedWriteIsLoggedAndKeepsTheOldFile();
    void clearAndDiskBytesCountEveryFile();
    void memoryStoreDropsTheLeastRecentlyUsed_data();
    void memoryStoreDropsTheLeastRecentlyUsed();
    void openFallsBackToMemoryAndDropsLegacyEntries();
};

namespace {

// Two opposite cases: the first episode has its optional fields filled, the second leaves them
// unset and uses its audio URL as guid, with the last flag set. Together they show which keys are
// written and which are left out.
QList<RssEpisode> sampleEpisodes()
{
    return {makeEpisode("g1", "https://a/1.mp3", QStringLiteral("Tëst \"q\""),
                        utc(2024, 3, 5, 10).addMSecs(250), 3723000, "<p>x</p>\n",
                        QStringLiteral("https://i/1.jpg"), true),
            makeEpisode("https://a/2.mp3", "https://a/2.mp3", {}, {}, {}, {}, {}, false, true)};
}

// A file that can't be opened gives the same empty result as an empty file, so a comparison with
// non-empty bytes fails in both cases.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Replaces the whole content, and closing the file on return flushes it, so a store can read the
// bytes right away. A failed open marks the running test as failed but returns only from this
// helper. It has to return void, because QVERIFY contains a plain return.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The guid also goes into the audio URL, so lists made from different guids compare unequal and a
// test can tell which write it is reading back.
QList<RssEpisode> one(const QString &guid)
{
    return {makeEpisode(guid, "https://a/" + guid + ".mp3")};
}

// Searches all the records the logger holds, so a test must clear them before the step it watches,
// or a message from an earlier step would count.
bool logged(const QString &text)
{
    for (const auto &r : AppLogger::instance().records()) {
        if (r.text().contains(text))
            return true;
    }
    return false;
}

} // namespace

void TestRssFeedCacheStore::writesTheExactFile()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    waitFor(store.write("show 1", sampleEpisodes()));
    // The name is spelled out rather than computed, so a change to how ids become file names fails
    // here. Such a change would leave entries already on disk unreachable.
    const QString file = dir.filePath("9b8f78efdac109fec663ecbc6429280e59f03720.json");
    QCOMPARE(store.fileFor("show 1"), file);
    // A byte comparison also fixes key order and omissions. The second episode has no
    // published_at, duration_ms, image_url or explicit key, yet its empty title and description
    // are still written. guid_is_fallback appears only where it is set.
    QCOMPARE(
        readAll(file),
        QByteArray(
            "[{\"guid\":\"g1\",\"title\":\"Tëst \\\"q\\\"\",\"published_at\":\"2024-03-05T10:00:00.250Z\","
            "\"duration_ms\":3723000,\"audio_url\":\"https://a/1.mp3\",\"description\":\"<p>x</p>\\n\","
            "\"image_url\":\"https://i/1.jpg\",\"explicit\":true},"
            "{\"guid\":\"https://a/2.mp3\",\"title\":\"\",\"audio_url\":\"https://a/"
            "2.mp3\",\"description\":\"\","
            "\"guid_is_fallback\":true}]"));
    QVERIFY(!QFile::exists(file + ".tmp"));
    // Non-ASCII ids hash their UTF-8 bytes.
    QCOMPARE(QFileInfo(*store.fileFor(QStringLiteral("节目"))).fileName(),
             QStringLiteral("43aee930ff61b4e4a2832ee7e25906ebdb73207e.json"));
}

void TestRssFeedCacheStore::readsBackWhatWasWritten()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    waitFor(store.write("s", sampleEpisodes()));
    QCOMPARE(store.read("s"), sampleEpisodes());
    QVERIFY(store.read("unknown").isEmpty());
    // The same read off the UI thread: its result comes through the event loop, never at once.
    const qk::Future<QList<RssEpisode>> later = store.readAsync("s");
    QVERIFY(!later.isReady());
    QCOMPARE(waitFor(later), sampleEpisodes());
    QVERIFY(waitFor(store.readAsync("unknown")).isEmpty());
    QVERIFY(waitFor(store.readAsync("  ")).isEmpty());
}

void TestRssFeedCacheStore::aLongEntryReadsBackWholeAndInOrder()
{
    QList<RssEpisode> episodes;
    // The notes are full of brackets, commas, quotes and backslashes, so splitting the text at the
    // wrong character would show. Every third episode has an image and every second one is
    // explicit, which makes neighbours differ in shape as well as in number.
    for (int i = 0; i < 6000; ++i) {
        const QString n = QString::number(i);
        episodes << makeEpisode(
            "g" + n, "https://a/" + n + ".mp3", "Title \"" + n + "\" [{,}]", utc(2024, 3, 5, 10).addSecs(i),
            1000 + i, QStringLiteral("<p>notes \\ \"quoted\" } ] { [ , </p>\n").repeated(4),
            i % 3 ? std::nullopt : std::optional(QStringLiteral("https://i/%1.jpg").arg(i)), i % 2);
    }
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    waitFor(store.write("s", episodes));
    // Guards the test itself: the entry must exceed 1 MiB (1 << 20 bytes), or the reads below
    // would not cover a long file.
    QVERIFY(QFileInfo(*store.fileFor("s")).size() > 1 << 20);
    QCOMPARE(store.read("s"), episodes);
    QCOMPARE(waitFor(store.readAsync("s")), episodes);
    // One element broken far into the entry makes the whole entry unreadable, as a short one.
    QByteArray text = readAll(*store.fileFor("s"));
    // The inserted text turns {"guid":"g5000" into {"x":,"guid":"g5000". The brackets still
    // balance, so only parsing that element reveals the missing value. indexOf gives -1 if the
    // guid is not found, hence the check before inserting.
    const qsizetype at = text.indexOf("\"guid\":\"g5000\"");
    QVERIFY(at > 0);
    text.insert(at, "\"x\":,");
    writeRaw(*store.fileFor("s"), text);
    QVERIFY(store.read("s").isEmpty());
}

void TestRssFeedCacheStore::textsBeginningWithFeffReadBack()
{
    // U+FEFF is a character of a title or notes, not a byte-order mark to drop (found by fuzzing:
    // the read-back list differed from the parsed one, so the feed looked changed on every load).
    const QString feff(QChar(0xFEFF));
    const QList<RssEpisode> episodes{makeEpisode(feff + "g1", "https://a/1.mp3",
                                                 feff + QStringLiteral("Title"), utc(2024, 3, 5, 10), 1000,
                                                 feff + "<p>notes</p>")};
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    waitFor(store.write("s", episodes));
    QCOMPARE(store.read("s"), episodes);
    QCOMPARE(store.read("s").first().title, feff + QStringLiteral("Title"));
}

void TestRssFeedCacheStore::showIdsAreTrimmed()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    // An id that is blank after trimming is no id: the write still completes, but it must leave no
    // file behind.
    waitFor(store.write("   ", one("x")));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(store.read("   ").isEmpty());
    QVERIFY(!RssFeedCacheStore::normalizeShowId(" \t "));
    waitFor(store.write("  abc ", one("x")));
    QCOMPARE(store.read("abc"), one("x"));
    QCOMPARE(store.fileFor(" abc"), store.fileFor("abc"));
}

// The column touched says whether reading should renew the file's modification time. Well-formed
// JSON renews it even if it yields no episodes, as with {}. Text that fails to parse does not, and
// yields nothing at all, even when its first elements are sound.
void TestRssFeedCacheStore::unusableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("guids");
    QTest::addColumn<bool>("touched");
    QTest::newRow("object, not array") << QByteArray("{}") << QStringList{} << true;
    // Elements that are not objects are skipped one by one, without spoiling the objects around
    // them.
    QTest::newRow("number among objects")
        << QByteArray("[{\"guid\":\"a\"},7,\"x\",{\"guid\":\"b\"}]") << QStringList{"a", "b"} << true;
    QTest::newRow("truncated") << QByteArray("[{\"guid\":\"a\"},{\"gu") << QStringList{} << false;
    QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage") << QStringList{} << false;
    // Texts and values that hold brackets, commas and quotes never end an element early.
    QTest::newRow("brackets and quotes in texts")
        << QByteArray(R"([ {"guid":"a\"},{\"b"} ,
 {"x":{"y":[1,{"z":"]}"}]},"guid":"c\\"}])")
        << QStringList{QStringLiteral("a\"},{\"b"), QStringLiteral("c\\")} << true;
    QTest::newRow("one element broken")
        << QByteArray(R"([{"guid":"a"},{"guid":"b",},{"guid":"c"}])") << QStringList{} << false;
    QTest::newRow("brackets that do not match")
        << QByteArray(R"([{"guid":"a"]},{"guid":"b"}])") << QStringList{} << false;
    QTest::newRow("text after the array") << QByteArray(R"([{"guid":"a"}] x)") << QStringList{} << false;
    QTest::newRow("bad UTF-8 in one element")
        << QByteArray("[{\"guid\":\"a\"},{\"guid\":\"\xff\"}]") << QStringList{} << false;
}

void TestRssFeedCacheStore::unusableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, guids);
    QFETCH(bool, touched);
    QTemporaryDir dir;
    qk::FakeClock clock(1'800'000'000'000);
    FileRssFeedCacheStore store(dir.path(), 50, &clock);
    const QString file = *store.fileFor("s");
    // A long entry (here a mebibyte of blanks first) is read in parts: it must read as a short one.
    for (const QByteArray &text : {content, QByteArray(QByteArray(1 << 20, ' ') + content)}) {
        for (const bool async : {false, true}) {
            // Written afresh on each pass, since the read before it may have renewed the
            // modification time.
            writeRaw(file, text);
            QFile old(file);
            // Sets the modification time to 1 ms after the epoch, far from the fake clock's
            // 1,800,000,000,000 ms. Afterwards the file's time equals the clock only if the read
            // renewed it. The clock value is a whole second, so coarse file times can hold it too.
            QVERIFY(old.open(QIODevice::ReadWrite) &&
                    old.setFileTime(QDateTime::fromMSecsSinceEpoch(1, Qt::UTC),
                                    QFileDevice::FileModificationTime));
            QStringList read;
            for (const auto &e : async ? waitFor(store.readAsync("s")) : store.read("s"))
                read << e.guid;
            QCOMPARE(read, guids);
            QCOMPARE(QFileInfo(file).lastModified().toMSecsSinceEpoch() == clock.nowMs(), touched);
            // Reading may change the file's time but not its bytes, even when the content is
            // unusable.
            QCOMPARE(readAll(file), text);
        }
    }
}

void TestRssFeedCacheStore::corruptFileIsReplacedByNextWrite()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    writeRaw(*store.fileFor("s"), "[{");
    QVERIFY(store.read("s").isEmpty());
    waitFor(store.write("s", one("new")));
    QCOMPARE(store.read("s"), one("new"));
}

void TestRssFeedCacheStore::keepsTheFiftyMostRecentlyUsed()
{
    QTemporaryDir dir;
    qk::FakeClock clock;
    FileRssFeedCacheStore store(dir.path(), 50, &clock);
    writeRaw(dir.filePath("stray.tmp"), "not a cache file");
    for (int i = 1; i <= 50; ++i) {
        // Every use gets its own second, so the order of use is never a tie.
        clock.advance(1000);
        waitFor(store.write(QString::number(i), one(QString::number(i))));
    }
    clock.advance(1000);
    QCOMPARE(store.read("1"), one("1")); // renews show 1
    clock.advance(1000);
    // Show 1 was used at second 51 and show 51 is written at second 52, which makes 51 entries.
    // The oldest use is now show 2, from second 2, so that is the one to go.
    waitFor(store.write("51", one("51")));
    QVERIFY(QFile::exists(*store.fileFor("1")));
    QVERIFY(!QFile::exists(*store.fileFor("2")));
    QVERIFY(QFile::exists(*store.fileFor("51")));
    QVERIFY(QFile::exists(dir.filePath("stray.tmp"))); // only cache files take part
    QCOMPARE(QDir(dir.path()).entryList({"*.json"}, QDir::Files).size(), 50);
}

void TestRssFeedCacheStore::overlappingWritesOfOneShowKeepTheFileWhole()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    QList<RssEpisode> big;
    for (int i = 0; i < 2000; ++i)
        big << makeEpisode(QString::number(i), "https://a/x.mp3", "title", {}, {}, QString(200, u'x'));
    // The second write starts without waiting for the first, which carries 2000 episodes with 200
    // characters of notes each. The later call must win however long the earlier one takes, with
    // no mixture of the two and no temporary file left.
    auto first = store.write("s", big);
    auto second = store.write("s", one("last"));
    waitFor(first);
    waitFor(second);
    QCOMPARE(store.read("s"), one("last"));
    QVERIFY(!QFile::exists(*store.fileFor("s") + ".tmp"));
}

void TestRssFeedCacheStore::recreatesARemovedFolder()
{
    QTemporaryDir root;
    const QString dir = root.filePath("cache/rss_feed_cache");
    FileRssFeedCacheStore store(dir);
    waitFor(store.write("s", one("a")));
    // Removes the parent as well, so the next write has to create both folder levels again, not
    // just the last one.
    QVERIFY(QDir(root.filePath("cache")).removeRecursively());
    waitFor(store.write("s", one("b")));
    QCOMPARE(store.read("s"), one("b"));
}

void TestRssFeedCacheStore::failedWriteIsLoggedAndKeepsTheOldFile()
{
    FullDisk disk;
    QVERIFY(disk.isValid());
    FileRssFeedCacheStore store(disk.path());
    waitFor(store.write("s", one("old")));
    QVERIFY(disk.fill());
    AppLogger::instance().clearRecords();
    // The outcome of the wait is not examined; the failure shows in the log line and in the old
    // entry still being readable.
    waitFor(store.write("s", one("new")));
    disk.release();
    QVERIFY(logged("RSS feed cache write failed: "));
    QCOMPARE(store.read("s"), one("old"));
    // The wide pattern and the hidden flag also catch temporary files with a longer suffix or a
    // leading dot.
    QCOMPARE(QDir(disk.path()).entryList({"*.tmp*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestRssFeedCacheStore::clearAndDiskBytesCountEveryFile()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    int64_t expected = 0;
    for (const char *id : {"a", "b", "c"}) {
        waitFor(store.write(id, one(id)));
        expected += QFileInfo(*store.fileFor(id)).size();
    }
    // A leftover temporary file takes up space too, so its 5 bytes belong in the total and clear()
    // must delete it. clear() returns the bytes it freed, the same figure diskBytes() gave just
    // before, and keeps the folder.
    writeRaw(*store.fileFor("a") + ".tmp", "12345");
    expected += 5;
    QCOMPARE(waitFor(store.diskBytes()), expected);
    QCOMPARE(waitFor(store.clear()), expected);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(QDir(dir.path()).exists());
    QCOMPARE(waitFor(store.diskBytes()), int64_t(0));
}

void TestRssFeedCacheStore::memoryStoreDropsTheLeastRecentlyUsed_data()
{
    QTest::addColumn<bool>("readFirstBeforeLast");
    QTest::addColumn<QString>("gone");
    QTest::newRow("plain writes") << false << "1";
    QTest::newRow("show 1 read after show 50") << true << "2";
}

void TestRssFeedCacheStore::memoryStoreDropsTheLeastRecentlyUsed()
{
    QFETCH(bool, readFirstBeforeLast);
    QFETCH(QString, gone);
    MemoryRssFeedCacheStore store(50);
    for (int i = 1; i <= 50; ++i)
        waitFor(store.write(QString::number(i), one(QString::number(i))));
    if (readFirstBeforeLast)
        QCOMPARE(store.read("1"), one("1"));
    // The 51st show exceeds the limit of 50. With plain writes show 1 is the oldest and goes; if
    // it has just been read, show 2 is the oldest instead.
    waitFor(store.write("51", one("51")));
    QCOMPARE(store.size(), 50);
    QVERIFY(store.read(gone).isEmpty());
    QCOMPARE(store.read(" 51 "), one("51"));
    // As in the file store, ids are trimmed and a blank one stores nothing, so the size stays at
    // 50. Both byte counts are 0 because nothing here is on disk.
    waitFor(store.write(" ", one("x")));
    QCOMPARE(store.size(), 50);
    QCOMPARE(waitFor(store.diskBytes()), int64_t(0));
    QCOMPARE(waitFor(store.clear()), int64_t(0));
    QCOMPARE(store.size(), 0);
}

void TestRssFeedCacheStore::openFallsBackToMemoryAndDropsLegacyEntries()
{
    QTemporaryDir dir;
    qk::KeyValueStore settings(dir.filePath("settings.json"));
    // Two entries under the old prefix and one unrelated key: opening the store must remove the
    // first two and leave the third.
    settings.setString("podcast_rss_feed_cache.v1.show-1", "[]");
    settings.setString("podcast_rss_feed_cache.v1.show-2", "[]");
    settings.setString("podcast_takedowns.v1", "{}");

    auto store = RssFeedCacheStore::openIn(dir.path(), &settings);
    QVERIFY(dynamic_cast<FileRssFeedCacheStore *>(store.get()));
    QCOMPARE(dynamic_cast<FileRssFeedCacheStore *>(store.get())->directory(), dir.filePath("rss_feed_cache"));
    QVERIFY(QFileInfo(dir.filePath("rss_feed_cache")).isDir());
    QCOMPARE(settings.keys(), QStringList{"podcast_takedowns.v1"});

    // A file where the folder should be: the memory store takes over.
    writeRaw(dir.filePath("blocked"), "x");
    AppLogger::instance().clearRecords();
    // No folder can be created beneath a plain file. The null settings pointer shows that opening
    // also works with no old entries to clear.
    auto fallback = RssFeedCacheStore::openIn(dir.filePath("blocked"), nullptr);
    QVERIFY(dynamic_cast<MemoryRssFeedCacheStore *>(fallback.get()));
    QVERIFY(logged("RSS feed cache dir unavailable; fall back to memory"));
}

QTEST_MAIN(TestRssFeedCacheStore)
#include "tst_rss_feed_cache_store.moc"
