/*
 * Assembles a complete dictionary file in memory and makes up reproducible entries to put into
 * one. Data flows from a list of entries, already in key order, through buildMdict, which lays out
 * the header, the key section and the record section one after the other, and writeMdictFile
 * stores the result. Sizes and checksums are taken from the bytes just built, so each part is
 * finished before the header or index that describes it. The options can override single fields,
 * which yields files whose fields disagree with their contents.
 */
#include "support/mdict_writer.h"

#include "dict_reader/ripemd128.h"

#include <QFile>
#include <QStringEncoder>

#include <algorithm>

namespace {

// Appends the low width bytes of value, highest byte first: 0x1234 with width 4 becomes 00 00 12
// 34. Higher bytes that do not fit are dropped silently.
void putNumber(QByteArray &out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Adler-32 as zlib defines it: a sums the bytes starting from 1, b sums the successive values of
// a, both modulo 65521. For the single byte 0x61 both end at 98, giving 0x00620062; empty data
// gives 1.
quint32 adler(const QByteArray &data)
{
    quint32 a = 1, b = 0;
    for (char c : data) {
        a = (a + quint8(c)) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// qCompress writes a 4-byte length and then a zlib stream.
QByteArray zlibCompress(const QByteArray &data, int level)
{
    return qCompress(data, level).sliced(4);
}

// Block layout: little-endian type word (compression in the low 4 bits), big-endian checksum, payload.
QByteArray makeBlock(const QByteArray &payload, int compression, int level)
{
    QByteArray block;
    block.append(char(compression & 0xFF));
    block.append(3, '\0');
    // The checksum covers the payload before compression, so it can only be checked after
    // inflating.
    putNumber(block, adler(payload), 4);
    // Only type 2 compresses. Any other type keeps the payload raw under a type word that still
    // names that type, which is how blocks of an unsupported compression are made.
    block.append(compression == 2 ? zlibCompress(payload, level) : payload);
    return block;
}

// Expects the name in upper case already; the comparison is exact.
bool isUtf16Name(const QString &upper)
{
    return upper == u"UTF-16" || upper == u"UTF-16LE" || upper == u"UTF-16BE";
}

// An explicit key encoding wins, then the Encoding attribute, then UTF-16LE. Keys can thus be
// stored in another encoding than the header announces.
QString keyEncodingOf(const MdictWriterOptions &options)
{
    if (!options.keyEncoding.isEmpty())
        return options.keyEncoding;
    if (!options.encoding || options.encoding->isEmpty())
        return QStringLiteral("UTF-16LE");
    return *options.encoding;
}

// Works in place on a finished index block. The first 8 bytes, type word and checksum, stay
// readable because the key is derived from the checksum in bytes 4 to 7; the checksum must
// therefore be in place before this runs.
void scramble(QByteArray &index)
{
    // The inverse of the reader's descrambling: each stored byte feeds the next step.
    QByteArray salt = index.mid(4, 4);
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    salt.append("\x95\x36\x00\x00", 4);
    const QByteArray key = mdict::ripemd128(salt);
    quint8 previous = 0x36;
    for (qsizetype i = 8; i < index.size(); ++i) {
        const qsizetype k = i - 8;
        const quint8 mixed = quint8(index[i]) ^ previous ^ quint8(k & 0xFF) ^ quint8(key[k % 16]);
        // Swaps the two halves of the byte, so 0x2A is stored as 0xA2. The position and the
        // 16-byte key enter before the swap, and the stored byte, not the plain one, is carried to
        // the next step.
        const quint8 stored = quint8((mixed << 4) | (mixed >> 4));
        index[i] = char(stored);
        previous = stored;
    }
}

QString escapeAttribute(const QString &value)
{
    QString out = value;
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

} // namespace

// UTF-16 is written unit by unit without a byte order mark, and plain "UTF-16" means
// little-endian: "A" becomes 41 00, or 00 41 for UTF-16BE. Characters beyond the basic plane come
// out as their two surrogates. Other names go to Qt's encoder and must be known to it, which only
// builds with assertions check.
QByteArray mdictEncode(const QString &text, const QString &encoding)
{
    const QString upper = encoding.toUpper();
    if (upper == u"UTF-16" || upper == u"UTF-16LE" || upper == u"UTF-16BE") {
        QByteArray out;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            if (upper == u"UTF-16BE") {
                out.append(char(u >> 8));
                out.append(char(u & 0xFF));
            } else {
                out.append(char(u & 0xFF));
                out.append(char(u >> 8));
            }
        }
        return out;
    }
    if (upper == u"UTF-8" || upper == u"UTF8")
        return text.toUtf8();
    QStringEncoder encoder(encoding.toLatin1().constData());
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}

QList<MdictWriterEntry> mdictTextEntries(const QList<QPair<QString, QString>> &keyAndText,
                                         const QString &encoding)
{
    QList<MdictWriterEntry> entries;
    for (const auto &[key, text] : keyAndText)
        entries.append({key, mdictEncode(text, encoding)});
    return entries;
}

// Version 2 and later differ from version 1 in the width of numbers (8 bytes instead of 4), in a
// compressed and checksummed key index, and in terminators after the keys of that index. The
// entries are written in the order given; nothing here sorts them.
QByteArray buildMdict(const QList<MdictWriterEntry> &entries, const MdictWriterOptions &options)
{
    const double version = options.engineVersion.toDouble();
    const bool v2 = version >= 2.0;
    const int n = v2 ? 8 : 4;
    const QString keyEncoding = keyEncodingOf(options);
    const bool utf16 = isUtf16Name(keyEncoding.toUpper());
    // Bytes per code unit: key lengths are counted in units, and a terminator is one unit of
    // zeros.
    const int unit = utf16 ? 2 : 1;

    // Header.
    QString text = QStringLiteral("<Dictionary GeneratedByEngineVersion=\"%1\" RequiredEngineVersion=\"%1\"")
                       .arg(options.engineVersion);
    if (options.encoding)
        text += QStringLiteral(" Encoding=\"%1\"").arg(*options.encoding);
    if (options.encrypted)
        text += QStringLiteral(" Encrypted=\"%1\"").arg(*options.encrypted);
    for (const auto &[name, value] : options.extraAttributes)
        text += QStringLiteral(" %1=\"%2\"").arg(name, escapeAttribute(value));
    text += QStringLiteral("/>\r\n");
    // The header ends with one zero unit in UTF-16 but a single, selectable byte in UTF-8. That
    // ending is included in both the length and the checksum written below.
    QByteArray headerBytes;
    if (options.headerText == MdictWriterOptions::HeaderText::Utf16Le) {
        headerBytes = mdictEncode(text, QStringLiteral("UTF-16LE"));
        headerBytes.append(2, '\0');
    } else {
        headerBytes = text.toUtf8();
        headerBytes.append(options.utf8HeaderLastByte);
    }
    QByteArray out;
    putNumber(out, quint64(headerBytes.size()), 4);
    out.append(headerBytes);
    // Spelled out byte by byte because putNumber writes the highest byte first.
    out.append(char(adler(headerBytes) & 0xFF)); // little-endian checksum, never read
    out.append(char((adler(headerBytes) >> 8) & 0xFF));
    out.append(char((adler(headerBytes) >> 16) & 0xFF));
    out.append(char((adler(headerBytes) >> 24) & 0xFF));

    // Record data and the offsets of the records in it.
    QByteArray recordData;
    // Offsets count from the start of the uncompressed record data: records of 10 and 5 bytes
    // start at 0 and 10.
    QList<qint64> offsets;
    for (const auto &entry : entries) {
        offsets.append(recordData.size());
        recordData.append(entry.record);
    }
    // Only the offsets stored beside the keys change; the record data stays as it is. A list
    // shorter than the entries gives offset 0 for the rest.
    if (options.recordOffsets)
        offsets = *options.recordOffsets;

    // Key blocks and their index.
    const int terminator = v2 ? 1 : 0;
    QByteArray keyBlocks, index;
    // 130 entries at 64 per block make blocks of 64, 64 and 2. keysPerBlock must be positive, or
    // the loop would not advance.
    for (qsizetype first = 0; first < entries.size(); first += options.keysPerBlock) {
        const qsizetype last = std::min<qsizetype>(first + options.keysPerBlock, entries.size()) - 1;
        QByteArray payload;
        for (qsizetype i = first; i <= last; ++i) {
            putNumber(payload, quint64(offsets.value(i)), n);
            payload.append(mdictEncode(entries[i].key, keyEncoding));
            payload.append(unit, '\0');
        }
        const QByteArray block = makeBlock(payload, options.keyBlockCompression, options.zlibLevel);
        keyBlocks.append(block);

        // One index entry per key block: number of keys, first key, last key, stored size, decoded
        // size. A block with a single key names it twice.
        putNumber(index, quint64(last - first + 1), n);
        for (qsizetype i : {first, last}) {
            const QByteArray keyBytes = mdictEncode(entries[i].key, keyEncoding);
            // The length leaves out the terminator: "ab" in UTF-16 is 4 bytes and counts as 2.
            // Version 1 has one byte for it, so longer keys than 255 units do not fit.
            putNumber(index, quint64(keyBytes.size() / unit), v2 ? 2 : 1);
            index.append(keyBytes);
            index.append(terminator * unit, '\0');
        }
        putNumber(index, quint64(block.size()), n);
        putNumber(index, options.keyBlockDecodedSizeField.value_or(quint64(payload.size())), n);
    }

    QByteArray storedIndex;
    if (v2) {
        // The type field is independent of the content: the index is compressed with zlib whatever
        // the field says.
        storedIndex.append(char(options.keyIndexCompressionField & 0xFF));
        storedIndex.append(3, '\0');
        putNumber(storedIndex, adler(index), 4);
        storedIndex.append(zlibCompress(index, options.zlibLevel));
        if (options.scrambleKeyIndex)
            scramble(storedIndex);
    } else {
        storedIndex = index;
    }

    // Key section header.
    QByteArray keyHeader;
    // Number of key blocks, rounded up: 130 entries at 64 per block give (130 + 63) / 64 = 3.
    putNumber(keyHeader, quint64((entries.size() + options.keysPerBlock - 1) / options.keysPerBlock), n);
    putNumber(keyHeader, quint64(entries.size()), n);
    if (v2)
        putNumber(keyHeader, options.keyIndexDecodedSizeField.value_or(quint64(index.size())), n);
    putNumber(keyHeader, quint64(storedIndex.size()), n);
    putNumber(keyHeader, quint64(keyBlocks.size()), n);
    // The checksum is computed before putNumber appends to the same array, so it covers exactly
    // the five 8-byte numbers above.
    if (v2)
        putNumber(keyHeader, adler(keyHeader), 4);
    out.append(keyHeader);
    out.append(storedIndex);
    out.append(keyBlocks);

    // Record section.
    QList<QByteArray> recordBlocks;
    QList<qint64> decodedSizes;
    // Cuts by size alone, so a record may begin in one block and end in the next; the last block
    // holds what remains. Without record data there are no blocks. recordBlockSize must be
    // positive.
    for (qsizetype pos = 0; pos < recordData.size(); pos += options.recordBlockSize) {
        const QByteArray payload = recordData.mid(pos, options.recordBlockSize);
        recordBlocks.append(makeBlock(payload, options.recordBlockCompression, options.zlibLevel));
        decodedSizes.append(payload.size());
    }
    qint64 storedTotal = 0;
    for (const auto &block : recordBlocks)
        storedTotal += block.size();
    putNumber(out, quint64(recordBlocks.size()), n);
    putNumber(out, quint64(entries.size()), n);
    // Size of the block table that follows: two numbers per block, so 3 blocks take 3 * 2 * 8 = 48
    // bytes in version 2.
    putNumber(out, quint64(recordBlocks.size() * 2 * n), n);
    putNumber(out, quint64(storedTotal), n);
    for (qsizetype i = 0; i < recordBlocks.size(); ++i) {
        putNumber(out, quint64(recordBlocks[i].size()), n);
        putNumber(out, quint64(decodedSizes[i]), n);
    }
    for (const auto &block : recordBlocks)
        out.append(block);
    return out;
}

QString mdictSyntheticKey(quint32 index)
{
    // The lowest digit comes first. Index 70 is 6 + 1 * 64: digit 6 gives "ja", digit 1 gives
    // "ca", so the key is "jaca". Since each digit has its own syllable, keys differ even when
    // case is ignored.
    quint32 i = index;
    static const char *const consonants = "bcdfghjklmnprstv";
    static const char *const vowels = "aeio";
    QString key;
    do {
        const quint32 digit = i % 64;
        key += QChar(consonants[digit % 16]);
        key += QChar(vowels[digit / 16]);
        i /= 64;
    } while (i > 0);
    // Some keys are names and some abbreviations, as in real dictionaries.
    if (index % 50 == 17)
        return key.toUpper();
    if (index % 10 == 3)
        key[0] = key[0].toUpper();
    return key;
}

namespace {

// The same numbers on every run (xorshift64).
struct XorShift
{
    // Must start from a nonzero value, as zero would reproduce itself forever.
    quint64 state;
    quint64 operator()()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

QList<QString> sortedSyntheticKeys(int count)
{
    QList<QString> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(mdictSyntheticKey(quint32(i)));
    // Real dictionaries store their keys ignoring case; equal ones fall back to code units.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

} // namespace

QList<MdictWriterEntry> mdictSyntheticEntries(int count, int recordBytes)
{
    XorShift next{0x9E3779B97F4A7C15ull};
    const QList<QString> names = sortedSyntheticKeys(count);
    QList<MdictWriterEntry> entries;
    entries.reserve(count);
    for (const QString &name : names) {
        QByteArray record = "<div class=\"entry\"><b>" + name.toUtf8() + "</b> ";
        // The length is checked before each group of 8 characters, so a record can exceed
        // recordBytes by up to 7 of them plus the closing tag.
        while (record.size() < recordBytes) {
            const quint64 r = next();
            // One random number supplies 8 characters, one per byte. Byte 26 gives a space, byte
            // 27 gives 'b' (27 % 26 = 1).
            for (int k = 0; k < 8; ++k)
                record.append(
                    char(((r >> (8 * k)) & 0xFF) % 27 == 26 ? ' ' : 'a' + ((r >> (8 * k)) & 0xFF) % 26));
        }
        record.append("</div>");
        entries.append({name, record});
    }
    return entries;
}

QList<MdictWriterEntry> mdictDefinitionEntries(int count, int recordBytes)
{
    // One generator feeds the vocabulary and then all records. Adding or removing a single draw
    // anywhere changes everything generated after it, and with it the benchmark input.
    XorShift next{0x2545F4914F6CDD1Dull};
    // A vocabulary of 20,000 made-up words, drawn with Zipf-like frequencies (an index's weight falls
    // with its rank), as the words of definitions are.
    static const char *const onsets[] = {"b", "c", "d", "f",  "g",  "h",  "l",  "m",  "n",  "p",  "r",  "s",
                                         "t", "v", "w", "br", "cl", "dr", "pl", "st", "th", "sh", "ch", "gr"};
    static const char *const nuclei[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ie", "oo"};
    static const char *const codas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck"};
    constexpr int kWords = 20000;
    QList<QByteArray> vocabulary;
    vocabulary.reserve(kWords);
    for (int i = 0; i < kWords; ++i) {
        QByteArray word;
        // One to three syllables, and one more past index 2000, so the frequently drawn words at
        // the front are the shorter ones.
        const int syllables = 1 + int(next() % 3) + (i > 2000 ? 1 : 0);
        for (int k = 0; k < syllables; ++k) {
            // A single draw picks all three parts, each from different bits of it.
            const quint64 r = next();
            word += onsets[r % std::size(onsets)];
            word += nuclei[(r >> 8) % std::size(nuclei)];
            word += codas[(r >> 16) % std::size(codas)];
        }
        vocabulary.append(word);
    }
    auto word = [&] {
        // Log-uniform rank: rank r is drawn about as often as 1 / r.
        const double u = double(next() >> 11) / double(quint64(1) << 53);
        // u lies in [0, 1). u = 0 gives rank 0 and u = 0.5 gives int(141.4) - 1 = 140, so about
        // half of all words come from the first 141. The bound keeps a rounding error inside the
        // list.
        const int rank = std::min(kWords - 1, int(std::exp(u * std::log(double(kWords)))) - 1);
        return vocabulary[rank];
    };
    // Commas are drawn only between earlier words, not before the last one.
    auto sentence = [&](int words) -> QByteArray {
        QByteArray text = word();
        text[0] = char(std::toupper(uchar(text[0])));
        for (int i = 1; i < words; ++i) {
            if (i + 1 < words && next() % 9 == 0)
                text += ',';
            text += ' ';
            text += word();
        }
        return text + '.';
    };
    static const char *const parts[] = {"noun", "verb", "adjective", "adverb"};
    const QList<QString> names = sortedSyntheticKeys(count);
    QList<MdictWriterEntry> entries;
    entries.reserve(count);
    for (const QString &name : names) {
        QByteArray record = "<div class=\"entry\"><span class=\"hw\">" + name.toUtf8() +
                            "</span> <span class=\"pos\">" + parts[next() % 4] +
                            "</span><ol class=\"senses\">";
        // Whole senses are added until the size is reached, so the last one usually runs past
        // recordBytes.
        while (record.size() < recordBytes) {
            record += "<li class=\"sense\"><span class=\"def\">" + sentence(6 + int(next() % 10)) + "</span>";
            if (next() % 2)
                record += "<span class=\"ex\">" + sentence(5 + int(next() % 8)) + "</span>";
            record += "</li>";
        }
        record.append("</ol></div>");
        entries.append({name, record});
    }
    return entries;
}

MdictWriterOptions mdictSyntheticOptions()
{
    MdictWriterOptions options;
    options.keysPerBlock = 1500;
    options.recordBlockSize = 64 * 1024;
    options.zlibLevel = 1;
    return options;
}

bool writeMdictFile(const QString &path, const QList<MdictWriterEntry> &entries,
                    const MdictWriterOptions &options)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = buildMdict(entries, options);
    // The flush matters: QFile buffers writes, and an error such as a full disk could otherwise
    // show up only on closing, after success was reported.
    return file.write(bytes) == bytes.size() && file.flush();
}
