/*
 * Writes small generated dictionaries to a temporary directory, opens them with DictReader and
 * compares what comes back with the entries that went in. A test describes its file with
 * MdictWriterOptions, and the path is then write, open and lookup, or mdictScan for reading in
 * file order. Tests of damage patch the finished file on disk, or change the offsets handed to the
 * reader, and compare the error message. A reader needs initDict before it can find or read
 * records, so tests of other call orders construct DictReader themselves instead of calling open.
 */
#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"

#include <QtTest>

#include <algorithm>
#include <random>

namespace {

using Entries = QList<MdictWriterEntry>;

// Returns the message of a DictReaderError thrown by fn, or a null string if fn returns normally.
// Comparing the result with an expected message therefore also fails when nothing was thrown.
// Exceptions of other types pass through to the test.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const DictReaderError &e) {
        return e.message();
    }
    return QString();
}

// The encoding given here sets the bytes of keys and records, while the name in the header comes
// from the writer options; the two must agree for the text to be read back. "apple" and "Apple"
// are both present so that a lookup ignoring case would return the wrong record.
Entries sampleEntries(const QString &encoding = QStringLiteral("UTF-8"))
{
    // File order is deliberately not sorted.
    return mdictTextEntries({{"pear", "<b>pear</b> a fruit"},
                             {"apple", "<i>apple</i>"},
                             {"Apple", "the company"},
                             {QString::fromUtf8("café"), QString::fromUtf8("un café")},
                             {QString::fromUtf8("中文"), QString::fromUtf8("Chinese language")},
                             {"zebra", "last key"}},
                            encoding);
}

} // namespace

// Lets the options travel through QVariant, which QTest::addColumn and QFETCH rely on. The macro
// specialises a Qt template, so it has to stand outside any namespace and before the first use as
// a column type.
Q_DECLARE_METATYPE(MdictWriterOptions)

class TestDictReader : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Numbers the files, so that a second write in a test gets its own path instead of replacing a
    // file that a reader may still have open.
    int m_counter = 0;

    // Writes the entries under the next free name, such as d1.mdx for the first call, and returns
    // the path. The suffix matters, because the reader tells text dictionaries from resource
    // archives by it.
    QString write(const Entries &entries, const MdictWriterOptions &options, const QString &suffix = ".mdx")
    {
        const QString path = m_dir.filePath(QStringLiteral("d%1%2").arg(++m_counter).arg(suffix));
        // QVERIFY cannot be used in a function that returns a value, since it leaves with a plain
        // return; a fixture that cannot be written ends the whole run instead.
        if (!writeMdictFile(path, entries, options))
            qFatal("cannot write fixture");
        return path;
    }

    // Returns a reader on which initDict has finished with its default options. An error while
    // opening is thrown from here, so tests that expect one construct the reader themselves.
    std::unique_ptr<DictReader> open(const QString &path)
    {
        auto reader = std::make_unique<DictReader>(path);
        mdictWait(reader->initDict());
        return reader;
    }

    QString lookup(DictReader &reader, const QString &key)
    {
        const auto info = reader.locate(key);
        if (!info)
            return QStringLiteral("<none>");
        return mdictWait(reader.readOneMdx(*info));
    }

private Q_SLOTS:
    // The rows differ in how the file is laid out, not in what it holds: layouts() expects the
    // same six records from all of them.
    void layouts_data()
    {
        QTest::addColumn<MdictWriterOptions>("options");
        MdictWriterOptions v1;
        v1.engineVersion = "1.2";
        QTest::newRow("version 1") << v1;
        QTest::newRow("version 2 plain") << MdictWriterOptions{};
        // The flag in the header and the scrambling of the index are separate options. Setting one
        // without the other gives a file that contradicts itself, which openFailures_data uses on
        // purpose.
        MdictWriterOptions scrambled;
        scrambled.encrypted = "2";
        scrambled.scrambleKeyIndex = true;
        QTest::newRow("version 2 scrambled") << scrambled;
        MdictWriterOptions scrambled3 = scrambled;
        scrambled3.encrypted = "3";
        QTest::newRow("encrypted 3 scrambled") << scrambled3;
        // Here the flag has a value but the index is left plain, so a reader that unscrambled on
        // any non-empty value would fail on this row.
        MdictWriterOptions yes;
        yes.encrypted = "Yes";
        QTest::newRow("encrypted Yes not scrambled") << yes;
        // The header names UTF-16 while keys and records are written as UTF-8, so a reader that
        // followed the header for this engine version would return garbled text.
        MdictWriterOptions v3;
        v3.engineVersion = "3.0";
        v3.encoding = "UTF-16";
        v3.keyEncoding = "UTF-8";
        QTest::newRow("engine 3 read as utf-8") << v3;
        MdictWriterOptions utf8Header;
        utf8Header.headerText = MdictWriterOptions::HeaderText::Utf8;
        utf8Header.utf8HeaderLastByte = '\n';
        QTest::newRow("utf-8 header") << utf8Header;
        MdictWriterOptions stored;
        stored.keyBlockCompression = 0;
        stored.recordBlockCompression = 0;
        stored.keyIndexCompressionField = 0; // ignored: the index is inflated all the same
        QTest::newRow("stored blocks") << stored;
        // With 5-byte blocks the 19 bytes of "<b>pear</b> a fruit" are spread over four blocks as
        // 5, 5, 5 and 4 bytes, and have to be joined again on reading.
        MdictWriterOptions tiny;
        tiny.keysPerBlock = 1;
        tiny.recordBlockSize = 5;
        QTest::newRow("one key per block, records across blocks") << tiny;
        // A reader that reserved memory from these two fields would ask for a tebibyte. The index
        // and key blocks themselves are intact, so the lookups must still succeed.
        MdictWriterOptions junk;
        junk.keyIndexDecodedSizeField = quint64(1) << 40;
        junk.keyBlockDecodedSizeField = quint64(1) << 40;
        QTest::newRow("2^40 in the unused decoded sizes") << junk;
        // Both inherited fields are overwritten. A buffer of 3 bytes or 1 byte would be too short
        // for the real data, so output sized from these fields would be cut off.
        MdictWriterOptions small = junk;
        small.keyIndexDecodedSizeField = 3;
        small.keyBlockDecodedSizeField = 1;
        QTest::newRow("too small unused decoded sizes") << small;
        // All bits set reads as -1 in a signed 64-bit number, which covers the case of a size
        // turning negative on conversion.
        MdictWriterOptions negative = junk;
        negative.keyIndexDecodedSizeField = ~quint64(0);
        negative.keyBlockDecodedSizeField = ~quint64(0);
        QTest::newRow("all-ones unused decoded sizes") << negative;
    }
    void layouts()
    {
        QFETCH(MdictWriterOptions, options);
        // An empty keyEncoding means that the header's name also describes the bytes. The optional
        // is dereferenced without a check, so a row that clears encoding must set keyEncoding.
        const QString keyEncoding = options.keyEncoding.isEmpty() ? *options.encoding : options.keyEncoding;
        auto reader = open(write(sampleEntries(keyEncoding), options));
        QCOMPARE(reader->numEntries(), 6);
        QCOMPARE(reader->keyList().size(), 6);
        QCOMPARE(lookup(*reader, "pear"), QStringLiteral("<b>pear</b> a fruit"));
        QCOMPARE(lookup(*reader, "apple"), QStringLiteral("<i>apple</i>"));
        QCOMPARE(lookup(*reader, "Apple"), QStringLiteral("the company"));
        QCOMPARE(lookup(*reader, QString::fromUtf8("café")), QString::fromUtf8("un café"));
        QCOMPARE(lookup(*reader, QString::fromUtf8("中文")), QStringLiteral("Chinese language"));
        QCOMPARE(lookup(*reader, "zebra"), QStringLiteral("last key"));
    }

    // The first column is the name put in the header, the second the encoding in which the bytes
    // are really written. They differ where a header name covers a byte format with another name,
    // or is spelled in lower case.
    void encodings_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("keyEncoding");
        QTest::newRow("UTF-16") << "UTF-16"
                                << "UTF-16LE";
        QTest::newRow("GBK") << "GBK"
                             << "GBK";
        QTest::newRow("gb2312 lower case, GB18030 bytes") << "gb2312"
                                                          << "GB18030";
        QTest::newRow("GB18030") << "GB18030"
                                 << "GB18030";
    }
    void encodings()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, keyEncoding);
        MdictWriterOptions options;
        options.encoding = encoding;
        options.keyEncoding = keyEncoding;
        options.keysPerBlock = 2; // first and last keys of blocks are not all ASCII
        const Entries entries = mdictTextEntries({{QString::fromUtf8("中文"), QString::fromUtf8("中文释义")},
                                                  {"ab", "x"},
                                                  {QString::fromUtf8("汉字"), "y"}},
                                                 keyEncoding);
        // The entries are the same for both engine versions; with two keys per block, the three
        // keys fill one block and start a second.
        for (const auto &version : {QStringLiteral("1.2"), QStringLiteral("2.0")}) {
            options.engineVersion = version;
            auto reader = open(write(entries, options));
            QCOMPARE(lookup(*reader, QString::fromUtf8("中文")), QString::fromUtf8("中文释义"));
            QCOMPARE(lookup(*reader, QString::fromUtf8("汉字")), QStringLiteral("y"));
            QCOMPARE(lookup(*reader, "ab"), QStringLiteral("x"));
        }
    }

    void resourceArchive()
    {
        // An .mdd without Encoding: keys are UTF-16LE paths, records raw bytes.
        MdictWriterOptions options;
        // Leaves the encoding out of the header altogether, so the reader has to fall back to
        // UTF-16 for the keys, as checked below.
        options.encoding = std::nullopt;
        // The length is given explicitly because the data contains zero bytes: 8 bytes of
        // signature, 2 zeros and 6 letters make 16. Without it the array would end at the first
        // zero.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0binary", 16);
        const Entries entries = {{"\\img\\a.png", png}, {"\\sound\\run.mp3", QByteArray(70000, '\x7f')}};
        options.recordBlockSize = 4096;
        // The suffix is in upper case on purpose: the archive must be recognised whatever the case
        // of its extension.
        auto reader = open(write(entries, options, ".MDD"));
        QVERIFY(!reader->isMdx());
        QCOMPARE(reader->normalizedEncoding(), QStringLiteral("UTF-16"));
        QCOMPARE(mdictWait(reader->readOneMdd(*reader->locate("\\img\\a.png"))), png);
        const auto sound = reader->locate("\\sound\\run.mp3");
        // The sound starts at byte 16, right after the image, and ends at 70016. In blocks of 4096
        // bytes that touches 18 of them, so this record is assembled from many pieces.
        QVERIFY(sound->pieces.size() > 2);
        QCOMPARE(mdictWait(reader->readOneMdd(*sound)), QByteArray(70000, '\x7f'));
    }

    void locateIsExact_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("record");
        QTest::newRow("exact") << "apple"
                               << "a";
        QTest::newRow("case differs") << "APPLE"
                                      << "<none>";
        QTest::newRow("leading space") << " apple"
                                       << "<none>";
        QTest::newRow("prefix") << "app"
                                << "<none>";
        QTest::newRow("BMP end") << QStringLiteral("\uFFFF") << "ffff";
        QTest::newRow("astral") << QString::fromUtf8("😀") << "emoji";
        QTest::newRow("after astral") << QStringLiteral("\uFF21") << "fullwidth";
    }
    void locateIsExact()
    {
        QFETCH(QString, key);
        QFETCH(QString, record);
        // By code units the surrogates of U+1F600 sort below U+FF21 and U+FFFF; by code points
        // they would sort above, and bisection would miss keys.
        static std::unique_ptr<DictReader> reader;
        // The function runs once per row, so the reader is static: the file is written and opened
        // on the first row and reused by the others. The emoji starts with code unit D83D, which
        // puts it after "apple" and before U+FF21 in the index.
        if (!reader) {
            MdictWriterOptions options;
            options.keysPerBlock = 2;
            reader = open(write(mdictTextEntries({{QStringLiteral("\uFFFF"), "ffff"},
                                                  {"apple", "a"},
                                                  {QString::fromUtf8("😀"), "emoji"},
                                                  {QStringLiteral("\uFF21"), "fullwidth"},
                                                  {"Apple", "A"}}),
                                options));
        }
        QCOMPARE(lookup(*reader, key), record);
    }

    // The lookup index is sorted by code units whatever order the file keeps: already sorted so,
    // ignoring case as real dictionaries are, or none. Keys share prefixes longer than the part
    // compared first, are prefixes of one another, or hold code units wider than 8 bits.
    void locateFindsEveryKeyInAnyFileOrder_data()
    {
        QTest::addColumn<QStringList>("keys");
        QStringList latin;
        for (quint32 i = 0; i < 3000; ++i)
            latin << mdictSyntheticKey(i);
        // Adds, for both stems, numbered keys, prefixes of 9 to 19 characters, and single letters
        // of alternating case. Since 'a' is 97 and odd it stays lower case while 'b' becomes 'B':
        // ignoring case the order is a, B, c, D, but by code units all the capitals come first.
        for (const QString &stem :
             {QStringLiteral("internationalisation"), QStringLiteral("Internationally")}) {
            for (int i = 0; i < 40; ++i)
                latin << stem + QString::number(i) << stem.left(9 + i % 11);
            // Cases that alternate after the shared part: the order ignoring case is not the other.
            for (char c = 'a'; c <= 'z'; ++c)
                latin << stem + QChar(c % 2 ? c : c - 'a' + 'A');
        }
        // The prefixes repeat every 11 steps, and those of 15 characters or more from the shorter
        // stem are all the whole stem. Duplicates must go, because the test expects its own record
        // for each key and a repeated key could return either one.
        latin.removeDuplicates();
        // Sorts a copy, ignoring case, and breaks ties by code units, so that "Apple" comes before
        // "apple". Without the tie-break the order of such pairs would be left to std::sort.
        const auto ignoringCase = [](QStringList keys) {
            std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
                const int folded = a.compare(b, Qt::CaseInsensitive);
                return folded != 0 ? folded < 0 : a < b;
            });
            return keys;
        };
        QStringList codeUnits = latin;
        std::sort(codeUnits.begin(), codeUnits.end());
        QStringList shuffled = latin;
        // A fixed seed keeps the shuffled order the same from run to run, so a failure can be
        // repeated.
        std::mt19937 random(7);
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        // Adds keys that begin with characters from different ranges: é still fits in 8 bits,
        // while 中 and Ж do not. Upper-casing may make keys equal, hence the second removal of
        // duplicates.
        QStringList wide = latin.mid(0, 1500);
        for (int i = 0; i < 200; ++i)
            wide << QString::fromUtf8("\u00e9t\u00e9") + QString::number(i)
                 << QString::fromUtf8("\u4e2d") + latin[i]
                 << QString::fromUtf8("\u0416") + latin[i].toUpper();
        wide.removeDuplicates();
        QTest::newRow("code-unit order") << codeUnits;
        QTest::newRow("ignoring case") << ignoringCase(latin);
        QTest::newRow("no order") << shuffled;
        QTest::newRow("ignoring case, wide code units") << ignoringCase(wide);
    }
    void locateFindsEveryKeyInAnyFileOrder()
    {
        QFETCH(QStringList, keys);
        QList<QPair<QString, QString>> pairs;
        // The record holds the key's position in the file, so a lookup that lands on a
        // neighbouring key shows up as a wrong number.
        for (qsizetype i = 0; i < keys.size(); ++i)
            pairs.append({keys[i], QStringLiteral("r%1").arg(i)});
        auto reader = open(write(mdictTextEntries(pairs), {}));
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(lookup(*reader, keys[i]), QStringLiteral("r%1").arg(i));
        // Keys close to existing ones: the numbers written stop at 39, so 40 is one past the end,
        // and "Internationalisation1" differs from a written key only in its capital.
        for (const QString &absent : {QStringLiteral("BAba"), QStringLiteral("internationalisation40"),
                                      QStringLiteral("Internationalisation1"), QStringLiteral("b")})
            QCOMPARE(lookup(*reader, absent), QStringLiteral("<none>"));
    }

    void duplicateKeysAndEmptyRecord()
    {
        auto reader = open(write(mdictTextEntries({{"a", "first"}, {"b", ""}, {"a", "second"}}), {}));
        const QString a = lookup(*reader, "a");
        QVERIFY2(a == "first" || a == "second", qPrintable(a));
        QCOMPARE(lookup(*reader, "b"), QString());
    }

    void recordSpansBlocks()
    {
        MdictWriterOptions options;
        options.recordBlockSize = 10;
        auto reader = open(write(mdictTextEntries({{"one", "0123456789ABCDEF"}, {"two", "xyz"}}), options));
        const auto info = reader->locate("one");
        QVERIFY(info);
        // The 16 bytes fill the first block of 10 and continue for 6 in the second. Piece offsets
        // count from the start of their own block, so the second piece ends at 6 and not at 16.
        QCOMPARE(info->pieces.size(), 2);
        QCOMPARE(info->pieces[0].start, 0);
        QCOMPARE(info->pieces[0].end, 10);
        QCOMPARE(info->pieces[1].end, 6);
        QCOMPARE(info->blockOffset, info->pieces[0].blockOffset);
        QCOMPARE(mdictWait(reader->readOneMdx(*info)), QStringLiteral("0123456789ABCDEF"));
        // The last record ends at the record data size.
        QCOMPARE(*reader->recordDataSize(), 19);
        QCOMPARE(lookup(*reader, "two"), QStringLiteral("xyz"));
    }

    void recordTextIsFinished()
    {
        MdictWriterOptions options;
        // Defines style 1 as the pair <b> and </b>, escaped as XML because it is stored in a
        // header attribute.
        options.extraAttributes = {{"StyleSheet", "1\r\n&lt;b&gt;\r\n&lt;/b&gt;\r\n"}, {"Title", "Sample"}};
        // The literal has 15 characters, so a length of 16 also takes in its terminating zero and
        // the record ends in two zeros.
        const QByteArray record = QByteArray("\0\0`1`word\n`7`x\0", 16);
        auto reader = open(write({{"w", record}}, options));
        QCOMPARE(reader->header().value("Title"), QStringLiteral("Sample"));
        // Zero bytes at both ends are gone, the line feed has become CR LF, and style 1 is closed
        // before the line break. Mark 7 has no style defined and stays as written.
        QCOMPARE(lookup(*reader, "w"), QStringLiteral("<b>word</b>\r\n`7`x"));
    }

    // Loads a file in two stages: the first call reads only the header, the second continues with
    // keys and record blocks without asking for the header again. Between them, asking for keys or
    // their number must throw instead of giving an empty answer.
    void headerOnlyThenKeys()
    {
        auto reader = std::make_unique<DictReader>(write(sampleEntries(), {}));
        mdictWait(reader->initDict({.readHeader = true, .readKeys = false, .readRecordBlockInfo = false}));
        QCOMPARE(reader->header().value("GeneratedByEngineVersion"), QStringLiteral("2.0"));
        QVERIFY(reader->headerLoaded());
        QVERIFY(!errorOf([&] { reader->keyList(); }).isEmpty());
        QVERIFY(!errorOf([&] { reader->numEntries(); }).isEmpty());
        mdictWait(reader->initDict({.readHeader = false}));
        QCOMPARE(reader->numEntries(), 6);
        QCOMPARE(lookup(*reader, "pear"), QStringLiteral("<b>pear</b> a fruit"));
    }

    // Without the record block table a key cannot be mapped to a place in the file, so locate
    // gives no result, although the key list is complete.
    void keysWithoutBlockInfoFindNothing()
    {
        auto reader = std::make_unique<DictReader>(write(sampleEntries(), {}));
        mdictWait(reader->initDict({.readRecordBlockInfo = false}));
        QCOMPARE(reader->keyList().size(), 6);
        QVERIFY(!reader->locate("pear"));
    }

    void readsNeedAnOpenReader()
    {
        const QString path = write(sampleEntries(), {});
        DictReader fresh(path);
        // The offset info has no pieces here. The state of the reader must be checked first, or an
        // empty read could pass for a success.
        QCOMPARE(errorOf([&] { mdictWait(fresh.readOneMdd(RecordOffsetInfo{})); }),
                 QStringLiteral("Dictionary is not initialized"));

        auto reader = open(path);
        const auto info = reader->locate("pear");
        QVERIFY(info);
        mdictWait(reader->close());
        QVERIFY(!reader->isInitialized());
        QCOMPARE(errorOf([&] { mdictWait(reader->readOneMdd(*info)); }),
                 QStringLiteral("Dictionary is not initialized"));
        QCOMPARE(errorOf([&] { mdictWait(reader->readOneMdx(*info)); }),
                 QStringLiteral("Dictionary is not initialized"));
        // After close, locate answers with no result while the reads above throw. The key list and
        // the header stay available, as the next two checks show.
        QVERIFY(!reader->locate("pear"));
        QCOMPARE(reader->keyList().size(), 6);
        QCOMPARE(reader->header().value("Encoding"), QStringLiteral("UTF-8"));
        // The header is asked to be skipped, but close has reset the loaded state, so the reader
        // has to read it again before it can go on to the keys.
        mdictWait(reader->initDict({.readHeader = false}));
        QVERIFY(reader->headerLoaded()); // re-read after close
        QCOMPARE(lookup(*reader, "pear"), QStringLiteral("<b>pear</b> a fruit"));
    }

    void badPieces_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("negative start") << qint64(-1) << qint64(3) << "Invalid record offset";
        QTest::newRow("end before start") << qint64(3) << qint64(2) << "Invalid record offset";
        // The valid range of "pear" is 0 to 19, so an end of 1048576 lies far beyond the only
        // block of this small file.
        QTest::newRow("beyond block") << qint64(0) << qint64(1 << 20) << "Record offset exceeds record block";
    }
    void badPieces()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, error);
        auto reader = open(write(sampleEntries(), {}));
        // The info is a plain copy, so changing its pieces does not touch the reader's own tables.
        // It stands for offsets that do not fit the file, which must be checked on each read.
        RecordOffsetInfo info = *reader->locate("pear");
        info.pieces[0].start = start;
        info.pieces[0].end = end;
        QCOMPARE(errorOf([&] { mdictWait(reader->readOneMdd(info)); }), error);
    }

    void blockCache()
    {
        // Nine blocks of 4 MiB each: the ninth read evicts the first, least recently used block.
        const qsizetype blockSize = 4 * 1024 * 1024;
        // One record fills exactly one block, so reading key k3 loads the fourth block and no
        // other. The .mdd form returns the raw bytes, which makes the sizes comparable.
        Entries entries;
        for (int i = 0; i < 9; ++i)
            entries.append({QStringLiteral("k%1").arg(i), QByteArray(blockSize, char('a' + i))});
        MdictWriterOptions options;
        options.recordBlockSize = int(blockSize);
        auto reader = open(write(entries, options, ".mdd"));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(mdictWait(reader->readOneMdd(*reader->locate(QStringLiteral("k%1").arg(i)))).size(),
                     blockSize);
        QCOMPARE(reader->cachedBlockCount(), 8);
        // Eight blocks of 4 MiB come to 32 MiB, exactly the budget: a full cache is still allowed,
        // and one more block needs room to be made.
        QCOMPARE(reader->blockCacheBytes(), DictReader::kBlockCacheBudget);
        mdictWait(reader->readOneMdd(*reader->locate("k0"))); // now the newest
        mdictWait(reader->readOneMdd(*reader->locate("k8")));
        QCOMPARE(reader->cachedBlockCount(), 8);
        QVERIFY(reader->blockCacheBytes() <= DictReader::kBlockCacheBudget);
        // k1 was evicted, k0 survived: reading k0 changes nothing, k1 must be decoded again.
        mdictWait(reader->readOneMdd(*reader->locate("k1")));
        QCOMPARE(reader->cachedBlockCount(), 8);
        // Closing also empties the cache, and the byte count must return to zero together with the
        // block count.
        mdictWait(reader->close());
        QCOMPARE(reader->cachedBlockCount(), 0);
        QCOMPARE(reader->blockCacheBytes(), 0);
    }

    void blockIsInflatedAsFarAsReadsNeed()
    {
        // One 64 KiB block of 250-byte records: the first record needs only the block's start, the
        // last one all of it; both come out whole, and one cache entry holds what was inflated.
        const Entries entries = mdictSyntheticEntries(256, 250);
        MdictWriterOptions options;
        // Larger than the 64000 bytes or so of all records, so they end up in a single block, as
        // the count below confirms.
        options.recordBlockSize = 1 << 20;
        auto reader = open(write(entries, options));
        QCOMPARE(reader->recordBlockCount(), 1);
        const qint64 blockSize = *reader->recordDataSize();
        const auto text = [&](qsizetype i) { return QString::fromUtf8(entries[i].record); };
        QCOMPARE(lookup(*reader, entries[1].key), text(1));
        QCOMPARE(reader->cachedBlockCount(), 1);
        // Record 1 ends near byte 500, while a quarter of the block is about 16000 bytes. The wide
        // margin leaves the reader free to inflate somewhat more than the record needs.
        QVERIFY2(reader->blockCacheBytes() < blockSize / 4,
                 qPrintable(QString::number(reader->blockCacheBytes())));
        QCOMPARE(lookup(*reader, entries[0].key), text(0)); // within what is cached
        QCOMPARE(lookup(*reader, entries.last().key), text(entries.size() - 1));
        QCOMPARE(reader->cachedBlockCount(), 1);
        // The cached part has grown to the whole block within the same entry: the bytes counted
        // are those inflated so far, and the earlier part is not counted twice.
        QCOMPARE(reader->blockCacheBytes(), blockSize);
        QCOMPARE(lookup(*reader, entries[128].key), text(128));
        QCOMPARE(reader->blockCacheBytes(), blockSize);
    }

    void damagedBlockTailFailsOnlyTheRecordsThere()
    {
        // A lookup inflates its block only as far as its record; the damage is met by the records
        // that lie beyond it, and the scan, which reads every block to its end.
        const Entries entries = mdictSyntheticEntries(256, 250);
        MdictWriterOptions options;
        options.recordBlockSize = 1 << 20;
        const QString path = write(entries, options);
        QByteArray bytes;
        {
            // The inner scopes close the file before it is opened again; after writing, that also
            // flushes the changed bytes to disk before the reader sees them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes = file.readAll();
        }
        bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55); // the block's zlib checksum
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        auto reader = open(path);
        QCOMPARE(lookup(*reader, entries[0].key), QString::fromUtf8(entries[0].record));
        // The last record reaches to the end of the block, so inflating it runs into the altered
        // checksum, which the first record never gets to.
        QVERIFY(errorOf([&] { lookup(*reader, entries.last().key); }).startsWith("Compressed data"));
        QVERIFY(errorOf([&] { mdictScan(*reader); }).startsWith("Compressed data"));
        // Reading the first record again shows that the failed attempts have not spoiled the
        // reader or what it keeps of the block.
        QCOMPARE(lookup(*reader, entries[0].key), QString::fromUtf8(entries[0].record));
    }

    void oversizedBlockIsNotCached()
    {
        // One block 16 bytes over the whole budget. Keeping it would mean exceeding the limit even
        // with everything else evicted, so it is decoded anew for the second read.
        const QByteArray big(int(DictReader::kBlockCacheBudget) + 16, 'z');
        MdictWriterOptions options;
        options.recordBlockSize = int(big.size());
        auto reader = open(write({{"big", big}}, options, ".mdd"));
        QCOMPARE(mdictWait(reader->readOneMdd(*reader->locate("big"))), big);
        QCOMPARE(reader->cachedBlockCount(), 0);
        QCOMPARE(mdictWait(reader->readOneMdd(*reader->locate("big"))).size(), big.size());
    }

    void scanFollowsFileOrder()
    {
        MdictWriterOptions options;
        options.recordBlockSize = 7;
        auto reader = open(write(sampleEntries(), options));
        const auto items = mdictScan(*reader);
        QCOMPARE(items.size(), 6);
        const auto &keys = reader->keyList();
        // The key list keeps the order of the file, so item i of the scan must have the same
        // pieces as a lookup of key i. This relies on the sample keys being distinct.
        for (qsizetype i = 0; i < items.size(); ++i)
            QCOMPARE(items[i], *reader->locate(keys[i].key));
        QCOMPARE(reader->cachedBlockCount(), 0); // the scan neither uses nor fills the cache
        // The second argument limits the number of items. "pear" comes first because it was
        // written first, although it is not first in sorted order.
        const auto first = mdictScan(*reader, 1);
        QCOMPARE(first.size(), 1);
        QCOMPARE(mdictWait(reader->readOneMdx(first[0])), QStringLiteral("<b>pear</b> a fruit"));
    }

    void firstScanItemReadsOnlyItsBlocks()
    {
        // The last record block is made unreadable: the first item still comes, the full scan fails.
        MdictWriterOptions options;
        options.recordBlockSize = 7;
        const QString path = write(sampleEntries(), options);
        auto reader = open(path);
        // "zebra" is the last record written, so its last piece lies in the last block of the
        // file. The offset has to be taken before the damage is done.
        const qint64 lastBlock = reader->locate("zebra")->pieces.last().blockOffset;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(lastBlock));
        // Overwrites the first byte of the block, which selects the compression method, with one
        // the reader does not support. The file keeps its length, so the reader that is already
        // open still finds all blocks in place.
        QVERIFY(file.putChar(1));
        file.close();
        QCOMPARE(mdictScan(*reader, 1).size(), 1);
        QCOMPARE(errorOf([&] { mdictScan(*reader); }), QStringLiteral("Compression method not supported"));
    }

    void scanErrors_data()
    {
        QTest::addColumn<QList<qint64>>("offsets");
        QTest::addColumn<QString>("error");
        // Records: "aaaa" "bbbb" "cccc" in blocks of 4 bytes.
        QTest::newRow("descending") << QList<qint64>{0, 8, 4} << "Record offsets are not sorted";
        // A record ends where the next one starts, so the first would run from 2 to 1. Both
        // offsets lie in the first block, so comparing block numbers alone would not notice it.
        QTest::newRow("next below this in one block")
            << QList<qint64>{2, 1, 8} << "Record offsets are not sorted";
        // The data is 12 bytes long, so the second record would run from 4 to 20, past the last
        // block.
        QTest::newRow("beyond the data") << QList<qint64>{0, 4, 20} << "Record offsets exceed record blocks";
    }
    void scanErrors()
    {
        QFETCH(QList<qint64>, offsets);
        QFETCH(QString, error);
        MdictWriterOptions options;
        options.recordBlockSize = 4;
        // Replaces the offsets the writer would store with the keys. Opening still succeeds with
        // them; the error comes when the scan works out the range of a record.
        options.recordOffsets = offsets;
        auto reader = open(write(mdictTextEntries({{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}}), options));
        QCOMPARE(errorOf([&] { mdictScan(*reader); }), error);
    }

    void scanBeforeKeysFails()
    {
        DictReader reader(write(sampleEntries(), {}));
        QCOMPARE(errorOf([&] { mdictScan(reader); }), QStringLiteral("Dictionary is not initialized"));
    }

    void openFailures_data()
    {
        QTest::addColumn<MdictWriterOptions>("options");
        QTest::addColumn<QString>("error");
        MdictWriterOptions lzo;
        lzo.keyBlockCompression = 1;
        QTest::newRow("key block compression") << lzo << "Compression method not supported";
        MdictWriterOptions unknown;
        unknown.encoding = "x-klingon";
        // The header's name is unknown to any codec, so the writer is told separately how to
        // encode the keys.
        unknown.keyEncoding = "UTF-8";
        QTest::newRow("unknown encoding") << unknown << "Unsupported dictionary encoding: x-klingon";
        // Announces scrambling that was not done: undoing it turns a good index into noise, which
        // then fails to inflate.
        MdictWriterOptions notScrambled;
        notScrambled.encrypted = "2";
        QTest::newRow("flag says scrambled, index is not")
            << notScrambled << "Key block index cannot be decompressed: Compressed data is damaged";
        MdictWriterOptions noVersion;
        noVersion.engineVersion = "x";
        QTest::newRow("engine version not a number")
            << noVersion << "Dictionary engine version is not a number: x";
    }
    void openFailures()
    {
        QFETCH(MdictWriterOptions, options);
        QFETCH(QString, error);
        DictReader reader(write(sampleEntries(), options));
        QCOMPARE(errorOf([&] { mdictWait(reader.initDict()); }), error);
    }

    void recordBlockCompressionRefusedOnRead()
    {
        MdictWriterOptions options;
        options.recordBlockCompression = 1;
        auto reader = open(write(sampleEntries(), options));
        // The method of a record block is looked at when the block is read, so opening the file
        // succeeds. The refused block must leave no entry in the cache.
        QCOMPARE(errorOf([&] { mdictWait(reader->readOneMdx(*reader->locate("pear"))); }),
                 QStringLiteral("Compression method not supported"));
        QCOMPARE(reader->cachedBlockCount(), 0);
    }

    void truncatedFileFailsToOpen()
    {
        const QString path = write(sampleEntries(), {});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The sample fits in one record block at the end of the file, so the missing 3 bytes
        // belong to block 0. Opening compares the block table with the file size and does not wait
        // for a read.
        QVERIFY(file.resize(file.size() - 3));
        file.close();
        DictReader reader(path);
        QCOMPARE(errorOf([&] { mdictWait(reader.initDict()); }),
                 QStringLiteral("Record block 0 lies beyond the end of the file"));
    }

    void missingFileFails()
    {
        DictReader reader(m_dir.filePath("absent.mdx"));
        // The type of the exception is what counts here, so errorOf is not used. Anything other
        // than DictFileError leaves the function and fails the test.
        try {
            mdictWait(reader.initDict());
            QFAIL("opened a missing file");
        } catch (const DictFileError &) {
        }
    }
};

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestDictReader)
#include "tst_dict_reader.moc"
