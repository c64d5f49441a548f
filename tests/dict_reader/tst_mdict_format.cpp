/*
 * Feeds small hand-built byte arrays and strings to the MDict decoding functions and compares what
 * comes out, so no dictionary file is needed. The cases follow the order in which a dictionary is
 * read: header text, header attributes and their meaning, style sheet and record text, character
 * sets, compressed blocks, and last the split of a key block. Most tests are tables, where a
 * function ending in _data fills rows and the slot of the same name runs once per row. The helpers
 * build encoded input and turn a thrown DictReaderError into its message, so that an empty string
 * stands for success. The tests share no state and can run alone.
 */
#include "dict_reader/dict_errors.h"
#include "dict_reader/mdict_format.h"
#include "dict_reader/mdict_text.h"

#include <QtTest>

using namespace mdict;

using Attributes = QMap<QString, QString>;

namespace {

// Copies the 16-bit units of the text as they lie in memory. size() counts units, hence two bytes
// for each, and no terminator is added: a caller that needs the closing zero pair appends it.
QByteArray utf16le(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QByteArray zlibOf(const QByteArray &data)
{
    // qCompress puts a four-byte length before the zlib stream. A dictionary block holds the bare
    // stream, so those four bytes are cut off.
    return qCompress(data).sliced(4);
}

// Builds a block as the decoder reads it: an eight-byte head, then the payload. The type sits in
// the first byte and the other seven are zero, which the decoder accepts, as the rows that expect
// success show.
QByteArray block(int type, const QByteArray &payload)
{
    QByteArray b;
    b.append(char(type));
    b.append(7, '\0');
    b.append(payload);
    return b;
}

// Makes the same 65536 bytes on every call, which the tests rely on: the _data function and the
// test each build their own copy and compare across them.
QByteArray prefixFixture()
{
    QByteArray text;
    quint32 state = 12345;
    while (text.size() < 64 * 1024) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every platform. The
        // first state is 3554416254; its upper half is 54236, which leaves 0 modulo 28 and gives
        // 'a'.
        state = state * 1103515245u + 12345u;
        // The upper 16 bits are used because the low bits of such a generator repeat after a short
        // period, and a repeating text would compress far too well for the prefix tests.
        // Remainders 26 and 27 both become a space.
        const quint32 r = (state >> 16) % 28;
        text.append(r >= 26 ? ' ' : char('a' + r));
    }
    return text;
}

// Runs fn and returns the message of the DictReaderError it throws, or an empty string if it
// returns normally. An exception of another type is not caught here and fails the test.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const DictReaderError &e) {
        return e.message();
    }
    return QString();
}

// Lets a table row spell out its header inline. A key given twice keeps the later value, as
// QMap::insert replaces.
QMap<QString, QString> attrs(std::initializer_list<std::pair<QString, QString>> items)
{
    QMap<QString, QString> map;
    for (const auto &[k, v] : items)
        map.insert(k, v);
    return map;
}

} // namespace

class TestMdictFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The ending of the raw bytes selects the encoding. Two zero bytes at the end mean UTF-16;
    // otherwise the text is UTF-8 and its last byte is dropped, whatever that byte is.
    void headerText_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-16 with two zero bytes")
            << utf16le(QStringLiteral("<D a=\"é\"/>")) + QByteArray(2, '\0')
            << QStringLiteral("<D a=\"é\"/>");
        // The length 12 is given because the constructor would otherwise stop at the zero byte:
        // ten characters of markup, the x and the zero. The x before the zero is what rules out
        // UTF-16.
        QTest::newRow("last byte zero, one before not")
            << QByteArray("<D a=\"1\"/>x\0", 12) << QStringLiteral("<D a=\"1\"/>x");
        QTest::newRow("last byte not zero dropped")
            << QByteArray("<D a=\"é\"/>\n") << QStringLiteral("<D a=\"é\"/>");
    }
    void headerText()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, text);
        QCOMPARE(decodeHeaderText(raw), text);
    }
    // C3 opens a two-byte sequence, but a quotation mark follows instead of a continuation byte.
    // Header text must fail on this, unlike the record text in lenientUtf8, where bad bytes are
    // dropped.
    void headerTextMalformedUtf8Fails()
    {
        QVERIFY(!errorOf([] { decodeHeaderText(QByteArray("<D a=\"\xC3\"/>\n")); }).isEmpty());
    }

    // Pins how loosely attributes are matched: a value may span lines, the stray word before name
    // is skipped, and of two Title attributes the later one wins.
    void parseHeaderAttributes()
    {
        const auto header = parseHeader(QStringLiteral(
            "<Dictionary GeneratedByEngineVersion=\"2.0\" Title=\"A &amp; B\" Title=\"Second\" "
            "Description=\"line one\r\nline two\" bad name=\"x\" Empty=\"\"/>"));
        QCOMPARE(header.value("GeneratedByEngineVersion"), QStringLiteral("2.0"));
        QCOMPARE(header.value("Title"), QStringLiteral("Second"));
        QCOMPARE(header.value("Description"), QStringLiteral("line one\r\nline two"));
        QCOMPARE(header.value("name"), QStringLiteral("x"));
        // value() returns an empty string for a missing key too, so only contains() proves that an
        // empty attribute is kept.
        QVERIFY(header.contains("Empty"));
        // Entities stay as written, and the attribute is found without an element around it.
        // Decoding is left to later steps such as parseStyleSheet.
        QCOMPARE(parseHeader(QStringLiteral("T=\"a &lt; b\"")).value("T"), QStringLiteral("a &lt; b"));
    }

    // Pins the defaults that depend on the version and on the kind of file. Version 1.2 gives
    // numbers of 4 bytes, 2.0 and 3.0 give 8. The rows with an mdx file and no encoding fall back
    // to UTF-8, while the one that is not mdx and has an empty encoding gets UTF-16.
    void interpret_data()
    {
        QTest::addColumn<Attributes>("header");
        QTest::addColumn<bool>("mdx");
        QTest::addColumn<int>("numberWidth");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<int>("encrypt");
        const QString v = QStringLiteral("GeneratedByEngineVersion");
        QTest::newRow("v1 defaults") << attrs({{v, "1.2"}}) << true << 4 << "UTF-8" << 0;
        QTest::newRow("v2 mdd default utf-16")
            << attrs({{v, "2.0"}, {"Encoding", ""}}) << false << 8 << "UTF-16" << 0;
        // GBK and GB2312 are both read as GB18030, which covers the characters of the two, so one
        // decoder serves all three names.
        QTest::newRow("gbk any case")
            << attrs({{v, "2.0"}, {"Encoding", "gbk"}}) << true << 8 << "GB18030" << 0;
        QTest::newRow("gb2312") << attrs({{v, "2.0"}, {"Encoding", "GB2312"}}) << true << 8 << "GB18030" << 0;
        QTest::newRow("other kept as written")
            << attrs({{v, "2.0"}, {"Encoding", "big5"}}) << true << 8 << "big5" << 0;
        // Both the stated encoding and the false mdx flag would lead to UTF-16 here; the engine
        // version has to win over them.
        QTest::newRow("engine 3 forces utf-8")
            << attrs({{v, "3.0"}, {"Encoding", "UTF-16"}}) << false << 8 << "UTF-8" << 0;
        // The words Yes and No map to 1 and 0, while a number is taken as it is, so 3 stays 3.
        QTest::newRow("encrypted yes")
            << attrs({{v, "2.0"}, {"Encrypted", "Yes"}}) << true << 8 << "UTF-8" << 1;
        QTest::newRow("encrypted no")
            << attrs({{v, "2.0"}, {"Encrypted", "No"}}) << true << 8 << "UTF-8" << 0;
        QTest::newRow("encrypted 3") << attrs({{v, "2.0"}, {"Encrypted", "3"}}) << true << 8 << "UTF-8" << 3;
    }
    void interpret()
    {
        // The alias is required in this macro: the comma inside QMap<QString, QString> would split
        // it into two arguments. The variable names must equal the column names, since the lookup
        // goes by name.
        QFETCH(Attributes, header);
        QFETCH(bool, mdx);
        QFETCH(int, numberWidth);
        QFETCH(QString, encoding);
        QFETCH(int, encrypt);
        const HeaderInfo info = interpretHeader(header, mdx);
        QCOMPARE(info.numberWidth, numberWidth);
        QCOMPARE(info.encoding, encoding);
        QCOMPARE(info.encrypt, encrypt);
    }

    // Each row has a single defect, so that a failure can only come from the check it names.
    void interpretFails_data()
    {
        QTest::addColumn<Attributes>("header");
        const QString v = QStringLiteral("GeneratedByEngineVersion");
        QTest::newRow("no version") << attrs({{"Encoding", "UTF-8"}});
        QTest::newRow("version not a number") << attrs({{v, "two"}});
        QTest::newRow("encrypted not an integer") << attrs({{v, "2.0"}, {"Encrypted", "maybe"}});
        // An entry takes three lines: key, opening text and closing text. These five lines hold
        // one whole entry and a second one without its closing text.
        QTest::newRow("style sheet incomplete")
            << attrs({{v, "2.0"}, {"StyleSheet", "1\n<b>\n</b>\n2\n<i>"}});
    }
    void interpretFails()
    {
        QFETCH(Attributes, header);
        // Only the fact of an error is checked, so the wording of these messages can change
        // freely.
        QVERIFY(!errorOf([&] { interpretHeader(header, true); }).isEmpty());
    }

    // The sheet mixes all three line endings on purpose, and each must end exactly one line. Read
    // in threes, the lines give key 1, key 2 and key 1 again.
    void styleSheetTable()
    {
        const auto table = parseStyleSheet(QStringLiteral(
            "1\r\n&lt;b "
            "class=&quot;x&quot;&gt;\r\n&lt;/b&gt;\r2\n&#65;&#x42;&amp;&nbsp;\n<i>\n1\n[b]\n[/b]\n"));
        // Two entries remain out of three because the second one for key 1 replaces the first. The
        // final line break must not start a fourth.
        QCOMPARE(table.size(), 2);
        QCOMPARE(table.value("1"), qMakePair(QStringLiteral("[b]"), QStringLiteral("[/b]")));
        // Decimal, hexadecimal and named references are all decoded: 65 is A, hexadecimal 42 is B,
        // and &nbsp; becomes U+00A0 rather than a plain space.
        QCOMPARE(table.value("2").first, QStringLiteral("AB&\u00A0"));
        QCOMPARE(table.value("2").second, QStringLiteral("<i>"));
        // An empty sheet is valid and gives an empty table, in contrast to one that breaks off
        // inside an entry.
        QVERIFY(parseStyleSheet(QString()).isEmpty());
        QCOMPARE(decodeHtmlEntities(QStringLiteral("&lt;/textarea&gt;x&lt;")),
                 QStringLiteral("</textarea>x<"));
    }

    // A number in backquotes selects a style for the text up to the next marker. That piece is put
    // between the opening and closing text of its table entry.
    void styleMarkers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("piece ending in line feed") << "`1`word\n"
                                                   << "[b]word[/b]\r\n";
        // A piece that ends in a line feed loses its trailing white space first, and the line
        // break is written as CR LF after the closing text. So the space, tab and line feed after
        // word become [/b] and one CR LF.
        QTest::newRow("trailing white space trimmed") << "`1`word \t\n"
                                                      << "[b]word[/b]\r\n";
        QTest::newRow("piece alone") << "`1`word"
                                     << "[b]word[/b]";
        QTest::newRow("unknown key kept") << "`7`x"
                                          << "`7`x";
        QTest::newRow("text before first marker") << "pre`1`a`2`b"
                                                  << "pre[b]a[/b]<i>b</i>";
        // Two markers in a row still write both halves of the first style, with nothing between
        // them.
        QTest::newRow("empty piece") << "`1``2`"
                                     << "[b][/b]<i></i>";
        QTest::newRow("no markers") << "plain `x` text"
                                    << "plain `x` text";
    }
    void styleMarkers()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        StyleSheetTable table;
        // Keys 1 and 2 exist and 7 does not, which the row for the unknown key depends on.
        table.insert("1", {"[b]", "[/b]"});
        table.insert("2", {"<i>", "</i>"});
        QCOMPARE(substituteStylesheet(text, table), expected);
    }

    // NUL characters are stripped at both ends and kept inside the text. From two NULs, a, NUL,
    // bc, NUL the result is a, NUL, bc.
    void finishRecordText()
    {
        const QString text = QString(QChar(0)) + QChar(0) + "a" + QChar(0) + "bc" + QChar(0);
        QCOMPARE(treatRecordMdxData(text, {}), QString("a") + QChar(0) + "bc");
        QCOMPARE(stripNul(QString(2, QChar(0))), QString());
    }

    // Malformed bytes vanish instead of turning into replacement characters, and decoding goes on
    // behind them. The first row covers sequences of one to four bytes.
    void lenientUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("well-formed") << QByteArray("h\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80")
                                     << QString::fromUtf8("hé中😀");
        QTest::newRow("lone continuation dropped") << QByteArray("a\x80z") << QStringLiteral("az");
        // C0 AF would spell the slash, 2F, in two bytes although one is enough. Such overlong
        // forms are not valid UTF-8.
        QTest::newRow("overlong two-byte dropped") << QByteArray("a\xC0\xAFz") << QStringLiteral("az");
        QTest::newRow("E0 needs A0 or more") << QByteArray("\xE0\x80\x80z") << QStringLiteral("z");
        QTest::newRow("surrogate ED A0 dropped") << QByteArray("\xED\xA0\x80z") << QStringLiteral("z");
        // With 8F as second byte the value would be U+FFFF, which fits in three bytes. In the next
        // row F4 90 would begin at U+110000, one past the last code point.
        QTest::newRow("F0 needs 90 or more") << QByteArray("\xF0\x8F\xBF\xBFz") << QStringLiteral("z");
        QTest::newRow("F4 at most 8F") << QByteArray("\xF4\x90\x80\x80z") << QStringLiteral("z");
        // E4 announces three bytes, but z arrives after two. Only E4 B8 is dropped; z must be read
        // afresh as a character of its own.
        QTest::newRow("truncated sequence keeps next ascii")
            << QByteArray("\xE4\xB8z\xC3\xA9") << QStringLiteral("zé");
        QTest::newRow("F5 dropped") << QByteArray("\xF5x") << QStringLiteral("x");
    }
    void lenientUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TextDecoder(QStringLiteral("utf8")).decode(bytes), text);
    }

    // One or two known characters for each encoding are enough to show that the name reaches the
    // right table. Names are written in the different letter cases found in the rows.
    void tableDecoders_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("GB18030") << "GB18030" << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
        // 81 30 81 30 is the first four-byte code of GB18030 and stands for U+0080, so it tests
        // the lower edge of that range.
        QTest::newRow("gb18030 four-byte")
            << "gb18030" << QByteArray("\x81\x30\x81\x30") << QStringLiteral("\u0080");
        QTest::newRow("Shift_JIS") << "Shift_JIS" << QByteArray("\x93\xFA\x96\x7B") << QStringLiteral("日本");
        QTest::newRow("EUC-KR") << "EUC-KR" << QByteArray("\xC7\xD1") << QStringLiteral("한");
        QTest::newRow("windows-1252")
            << "windows-1252" << QByteArray("caf\xE9 \x80") << QStringLiteral("café €");
        QTest::newRow("ISO-8859-2") << "ISO-8859-2" << QByteArray("\xB1") << QStringLiteral("ą");
        QTest::newRow("cp437") << "cp437" << QByteArray("\x82") << QStringLiteral("é");
        QTest::newRow("UTF-16BE") << "UTF-16BE" << QByteArray("\x4E\x2D\x00\x41", 4) << QStringLiteral("中A");
        // The length must be passed, as the constructor would stop at the zero. A and zero form
        // one unit; the third byte has no partner and is dropped.
        QTest::newRow("UTF-16 odd byte dropped") << "UTF-16" << QByteArray("A\0B", 3) << QStringLiteral("A");
        QTest::newRow("UTF-32LE") << "UTF-32LE" << QByteArray("A\0\0\0", 4) << QStringLiteral("A");
    }
    void tableDecoders()
    {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TextDecoder(encoding).decode(bytes), text);
    }
    // Only the neighbours of the bad byte are checked, not what takes its place. The literal is
    // split because b is a hexadecimal digit and would otherwise be read as part of the escape.
    void gbDecoderReplacesUndecodableBytes()
    {
        const QString text = TextDecoder(QStringLiteral("GB18030"))
                                 .decode(QByteArray("a\xFF"
                                                    "b"));
        QVERIFY(text.startsWith(u'a'));
        QVERIFY(text.endsWith(u'b'));
    }
    // Constructing a decoder for an unknown encoding does not throw. hasCodec() tells early, and
    // the first decode fails with the name just as it was given.
    void unsupportedEncodingFailsOnFirstDecode()
    {
        const TextDecoder decoder(QStringLiteral("x-klingon"));
        QVERIFY(!decoder.hasCodec());
        QCOMPARE(errorOf([&] { decoder.decode("abc"); }),
                 QStringLiteral("Unsupported dictionary encoding: x-klingon"));
    }

    // The declared size is an upper limit and not an exact length: the first row declares 100 for
    // 23 bytes and passes. An empty error column means the block must decode.
    void blocks_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QString>("error");
        const QByteArray text = QByteArray("hello hello hello hello");
        QTest::newRow("stored") << block(0, text) << qint64(100) << QString();
        // The low half of 0x52 is 2, the zlib type, and the upper half must not influence the
        // choice.
        QTest::newRow("zlib, upper bits of type ignored")
            << block(0x52, zlibOf(text)) << qint64(text.size()) << QString();
        QTest::newRow("lzo refused") << block(1, text) << qint64(100) << "Compression method not supported";
        QTest::newRow("unknown type refused")
            << block(5, text) << qint64(100) << "Compression method not supported";
        // The text has 23 bytes and 22 are declared, so a single byte too many is already an
        // error.
        QTest::newRow("larger than declared") << block(2, zlibOf(text)) << qint64(text.size() - 1)
                                              << "Decompressed data is larger than declared";
        // The last four bytes of a zlib stream are its checksum. Cutting three of them can leave
        // all the text readable, yet the stream has no proper end and must be refused.
        QTest::newRow("truncated stream")
            << block(2, zlibOf(text).chopped(3)) << qint64(100) << "Compressed data is truncated";
        // The payload starts with "he", 6865 in hexadecimal or 26725. A zlib header must be
        // divisible by 31, and this leaves 3.
        QTest::newRow("not zlib") << block(2, text) << qint64(100) << "Compressed data is damaged";
        QTest::newRow("too short") << QByteArray("\x02\0\0", 3) << qint64(100) << "Block is too short";
    }
    void blocks()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, declared);
        QFETCH(QString, error);
        QByteArray out;
        // out is assigned only if decodeBlock returns, so its content is compared only for rows
        // without an error.
        QCOMPARE(errorOf([&] { out = decodeBlock(stored, declared); }), error);
        if (error.isEmpty())
            QCOMPARE(out, QByteArray("hello hello hello hello"));
    }

    // needed is the number of decoded bytes wanted from the start of the block. complete tells
    // whether the whole block was decoded and therefore also checked. In rows with an error its
    // value has no effect, as the test returns before comparing it.
    void blockPrefixes_data()
    {
        // 64 KiB of low-redundancy text, as records are: a zlib stream of some 40 KiB.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("needed");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("error");
        const QByteArray text = prefixFixture();
        const qint64 size = text.size();
        const QByteArray zlib = zlibOf(text);
        QByteArray damagedTail = zlib;
        // This byte belongs to the checksum at the end of the stream. The data still inflates in
        // full, and the damage shows only to a reader that goes to the end. Flipping bits with a
        // nonzero mask makes sure that the byte changes.
        damagedTail[damagedTail.size() - 2] = char(damagedTail[damagedTail.size() - 2] ^ 0x5A);
        QTest::newRow("record at the start") << block(2, zlib) << size << qint64(0) << false << QString();
        QTest::newRow("record inside") << block(2, zlib) << size << qint64(20000) << false << QString();
        QTest::newRow("record at the end: all of it, checked")
            << block(2, zlib) << size << size << true << QString();
        QTest::newRow("size unknown")
            << block(2, zlib) << kMaxDecodedSize << qint64(1000) << false << QString();
        // The stream ends at 65536 bytes although 165536 are declared. Having met the end, the
        // decoder reports the block as complete.
        QTest::newRow("shorter than declared: all of it")
            << block(2, zlib) << size + 100000 << size - 10 << true << QString();
        QTest::newRow("stored block: all of it")
            << block(0, text) << size << qint64(1000) << true << QString();
        QTest::newRow("damage beyond the record unseen")
            << block(2, damagedTail) << size << qint64(1000) << false << QString();
        QTest::newRow("damage reached")
            << block(2, damagedTail) << size << size << true << "Compressed data is damaged";
        QTest::newRow("truncated beyond the record")
            << block(2, zlib.first(zlib.size() / 2)) << size << qint64(1000) << false << QString();
        // Half of the stream cannot yield 64536 of the 65536 bytes, so this time the cut is
        // reached and reported.
        QTest::newRow("truncated before the record end")
            << block(2, zlib.first(zlib.size() / 2)) << size << size - 1000 << true
            << "Compressed data is truncated";
        QTest::newRow("not zlib") << block(2, text) << size << qint64(10) << true
                                  << "Compressed data is damaged";
        // 65535 bytes are declared and 65534 needed. So near the end the block is read through,
        // and the extra byte is noticed.
        QTest::newRow("larger than declared, read to the end")
            << block(2, zlib) << size - 1 << size - 2 << true << "Decompressed data is larger than declared";
        QTest::newRow("lzo refused") << block(1, text) << size << qint64(10) << true
                                     << "Compression method not supported";
    }
    void blockPrefixes()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, declared);
        QFETCH(qint64, needed);
        QFETCH(bool, complete);
        QFETCH(QString, error);
        const QByteArray text = prefixFixture();
        BlockPrefix prefix;
        QCOMPARE(errorOf([&] { prefix = decodeBlockPrefix(stored, declared, needed); }), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(prefix.complete, complete);
        if (complete) {
            QCOMPARE(prefix.bytes, text);
        } else {
            // The bytes asked for, stopped well before the end of the block.
            QVERIFY(prefix.bytes.size() >= needed);
            // The bound keeps the decoder from inflating much more than asked, which is the gain
            // over decodeBlock. The size is printed on failure because the comparison alone would
            // not show it.
            QVERIFY2(prefix.bytes.size() < needed + 4096, qPrintable(QString::number(prefix.bytes.size())));
            QVERIFY(prefix.bytes == text.first(prefix.bytes.size()));
        }
    }

    void prefixBuffer()
    {
        // A prefix is inflated into the memory the buffer gives; a null answer and a whole block
        // leave the bytes on the heap.
        const QByteArray text = prefixFixture();
        const QByteArray stored = block(2, zlibOf(text));
        // Declared before the prefixes so that it outlives them, because their bytes may lie in
        // it.
        QByteArray memory(text.size(), '\0');
        qsizetype asked = 0;
        // The callback receives the capacity the decoder wants and notes it in asked, by which the
        // test sees that the offered memory was requested.
        const PrefixBuffer buffer = [&](qsizetype capacity) {
            asked = capacity;
            return memory.data();
        };
        const BlockPrefix prefix = decodeBlockPrefix(stored, text.size(), 1000, buffer);
        QVERIFY(!prefix.complete);
        QCOMPARE(prefix.bytes.constData(), memory.constData());
        QVERIFY(asked >= 1000 && prefix.bytes.size() <= asked);
        QVERIFY(prefix.bytes == text.first(prefix.bytes.size()));

        // A callback that returns null declines to give memory. This is no error: the same bytes
        // must come back from the heap.
        const BlockPrefix heap =
            decodeBlockPrefix(stored, text.size(), 1000, [](qsizetype) { return nullptr; });
        QVERIFY(heap.bytes.constData() != memory.constData());
        QVERIFY(heap.bytes == text.first(heap.bytes.size()));

        // This call is handed the same memory again, so the checks on prefix have to stand before
        // it. A needed size equal to the whole text makes the result complete.
        const BlockPrefix whole = decodeBlockPrefix(stored, text.size(), text.size(), buffer);
        QVERIFY(whole.complete);
        QCOMPARE(whole.bytes, text);
        QVERIFY(whole.bytes.constData() != memory.constData());
    }

    // storedPrefixLength estimates how many stored bytes must be read for the needed decoded
    // bytes, and decodeStoredPrefix tries to manage with them. In rows that are not partial the
    // last column has no effect.
    void storedPrefixes_data()
    {
        // What a lookup reads of a stored block, and whether those bytes are enough.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("needed");
        QTest::addColumn<bool>("partial"); // fewer bytes than the whole block are read
        QTest::addColumn<bool>("enough");  // and they hold the record (when partial)
        const QByteArray even = prefixFixture();
        // Dense letters, then a long run that compresses to almost nothing: the stored bytes of the
        // first half are nearly all of them, more than a share by size can foresee.
        QByteArray skewed = even.first(even.size() / 2);
        skewed.append(QByteArray(even.size() / 2, 'z'));
        const qint64 size = even.size();
        QTest::newRow("record at the start") << even << size << qint64(0) << true << true;
        QTest::newRow("record inside") << even << size << qint64(30000) << true << true;
        QTest::newRow("record near the end: whole block") << even << size << size - 100 << false << false;
        QTest::newRow("size unknown: whole block")
            << even << kMaxDecodedSize << qint64(1000) << false << false;
        // Half of the decoded bytes are needed, and an estimate by proportion takes too little of
        // the stream, since nearly all of it encodes that dense first half. The attempt must then
        // come back empty.
        QTest::newRow("dense start, sparse end") << skewed << size << size / 2 << true << false;
    }
    void storedPrefixes()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, declared);
        QFETCH(qint64, needed);
        QFETCH(bool, partial);
        QFETCH(bool, enough);
        const QByteArray stored = block(2, zlibOf(text));
        const qint64 length = storedPrefixLength(stored.size(), declared, needed);
        QCOMPARE(length < stored.size(), partial);
        // More than the eight bytes of the head are needed to have any compressed data at all, and
        // a length beyond the block would read into what follows it.
        QVERIFY(length > 8 && length <= stored.size());
        if (!partial)
            return; // the reader decodes the whole block then
        const auto prefix = decodeStoredPrefix(QByteArrayView(stored).first(length), declared, needed);
        // An empty optional means that the bytes read were too few and the whole block is needed.
        // It is an expected outcome, not an error.
        QCOMPARE(prefix.has_value(), enough);
        if (prefix) {
            QVERIFY(!prefix->complete);
            QVERIFY(prefix->bytes.size() >= needed);
            QVERIFY(prefix->bytes == text.first(prefix->bytes.size()));
        }
        // All the stored bytes never end in a prefix the whole block's checks have not seen: a
        // stream that ends among them is left to decodeBlock.
        const auto all = decodeStoredPrefix(stored, declared, needed);
        if (all)
            QVERIFY(!all->complete && all->bytes == text.first(all->bytes.size()));
    }

    // An entry is a four-byte offset, the key, and a terminator as wide as one unit of the
    // encoding. The first payload has 7 bytes for ab and 6 for c, hence 13. The literals are split
    // because a, b and c would be taken as digits of the hexadecimal escape before them.
    void splitKeys_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("error");
        QTest::newRow("utf-8") << "UTF-8"
                               << QByteArray("\0\0\0\x05"
                                             "ab\0\0\0\0\x07"
                                             "c\0",
                                             13)
                               << QStringList{"ab", "c"} << QString();
        // "a" then U+0100: bytes 61 00 00 01 00 00; the zero pair at odd distance 1 is not a terminator.
        QTest::newRow("utf-16 odd zero pair") << "UTF-16"
                                              << QByteArray("\0\0\0\x01"
                                                            "a\0\0\x01\0\0",
                                                            10)
                                              << QStringList{QStringLiteral("a\u0100")} << QString();
        QTest::newRow("missing terminator") << "UTF-8"
                                            << QByteArray("\0\0\0\x01"
                                                          "abc",
                                                          7)
                                            << QStringList{} << "Invalid key block terminator";
        // The key a and its terminator are whole, but only two of the four bytes of the next
        // offset follow.
        QTest::newRow("truncated offset") << "UTF-8"
                                          << QByteArray("\0\0\0\x01"
                                                        "a\0\0\0",
                                                        8)
                                          << QStringList{} << "Key block entry is truncated";
    }
    void splitKeys()
    {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, keys);
        QFETCH(QString, error);
        DictKeyList out;
        // The 4 is the width of the offset, as numberWidth gives it for version 1 files. The
        // offsets themselves are not compared, only the keys.
        QCOMPARE(errorOf([&] { splitKeyBlock(payload, 4, TextDecoder(encoding), out); }), error);
        if (error.isEmpty()) {
            QStringList got;
            for (const auto &entry : out)
                got << entry.key;
            QCOMPARE(got, keys);
        }
    }
};

QTEST_GUILESS_MAIN(TestMdictFormat)
#include "tst_mdict_format.moc"
