#include "dict_reader/mdict_format.h"

#include "dict_reader/dict_errors.h"
#include "dict_reader/ripemd128.h"

#include <QRegularExpression>

#include <gumbo.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace mdict {

namespace {

DictFormatError formatError(const QString &message)
{
    return DictFormatError(message);
}

// Inflates a whole zlib stream in one call into size bytes (libdeflate, several times faster than
// zlib's streaming inflate). None when the stream is damaged or longer than size.
std::optional<QByteArray> inflateWhole(QByteArrayView zlib, qint64 size)
{
    struct Free
    {
        void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return std::nullopt;
    QByteArray out(size, Qt::Uninitialized);
    size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor.get(), zlib.data(), size_t(zlib.size()), out.data(),
                                   size_t(size), &produced) != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    out.truncate(qsizetype(produced));
    return out;
}

// The first bytes of a zlib stream: at least needed of them, or the whole stream when it ends
// within capacity. ISA-L's one-shot inflate writes straight into the output and stops where the
// output ends (libdeflate's cannot stop early; zlib's can, at half the speed). None when the stream
// is damaged or the bytes fall short: the caller inflates the whole block and words the failure.
std::optional<BlockPrefix> inflatePrefix(QByteArrayView zlib, qint64 needed, qint64 capacity,
                                         const PrefixBuffer &buffer)
{
    // The decoder state holds two windows and the code tables: kept per thread, not rebuilt per call.
    thread_local std::unique_ptr<inflate_state> state(new inflate_state);
    const auto limit = qint64(std::numeric_limits<uint32_t>::max());
    if (zlib.size() > limit || capacity > limit)
        return std::nullopt;
    char *target = buffer ? buffer(qsizetype(capacity)) : nullptr;
    QByteArray out;
    if (!target) {
        out = QByteArray(capacity, Qt::Uninitialized);
        target = out.data();
    }
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;
    state->next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(zlib.data()));
    state->avail_in = uint32_t(zlib.size());
    state->next_out = reinterpret_cast<uint8_t *>(target);
    state->avail_out = uint32_t(capacity);
    const int rc = isal_inflate_stateless(state.get());
    const qint64 produced = state->total_out;
    // Ended within the output: the whole payload, its checksum verified.
    const bool whole = rc == ISAL_DECOMP_OK;
    // Stopped for want of room, past the bytes needed.
    const bool prefix = rc == ISAL_OUT_OVERFLOW && produced >= needed && produced <= capacity;
    if (!whole && !prefix)
        return std::nullopt;
    if (out.isNull())
        return BlockPrefix{QByteArray::fromRawData(target, qsizetype(produced)), whole};
    out.truncate(qsizetype(produced));
    return BlockPrefix{std::move(out), whole};
}

} // namespace

void DictKeyList::reserve(qsizetype keys, qsizetype textChars)
{
    m_recordOffsets.reserve(keys);
    m_starts.reserve(keys + 1);
    m_text.reserve(textChars);
}

void DictKeyList::append(qint64 recordOffset, QStringView key)
{
    m_recordOffsets.append(recordOffset);
    m_text.append(key);
    m_starts.append(m_text.size());
}

void DictKeyList::append(qint64 recordOffset, QLatin1StringView key)
{
    m_recordOffsets.append(recordOffset);
    m_text.append(key);
    m_starts.append(m_text.size());
}

void DictKeyList::squeeze()
{
    m_recordOffsets.squeeze();
    m_starts.squeeze();
    m_text.squeeze();
}

qint64 readNumber(QByteArrayView bytes, int width, qsizetype offset)
{
    if (offset < 0 || width <= 0 || width > 8 || bytes.size() - offset < width)
        throw formatError(QStringLiteral("Unexpected end of data"));
    uint64_t value = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + offset;
    for (int i = 0; i < width; ++i)
        value = value << 8 | p[i];
    return qint64(value);
}

QString decodeHeaderText(QByteArrayView raw)
{
    const qsizetype h = raw.size();
    if (h >= 2 && raw[h - 1] == 0 && raw[h - 2] == 0) {
        TextDecoder utf16(QStringLiteral("UTF-16LE"));
        return utf16.decode(raw.first(h - 2));
    }
    if (h < 1)
        throw formatError(QStringLiteral("Dictionary header is empty"));
    const QByteArrayView text = raw.first(h - 1);
    if (!isWellFormedUtf8(text))
        throw formatError(QStringLiteral("Dictionary header is not valid UTF-8"));
    return QString::fromUtf8(text);
}

QMap<QString, QString> parseHeader(const QString &text)
{
    static const QRegularExpression attribute(QStringLiteral("([A-Za-z0-9_]+)=\"([^\"]*)\""));
    QMap<QString, QString> header;
    auto it = attribute.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        header.insert(match.captured(1), match.captured(2));
    }
    return header;
}

HeaderInfo interpretHeader(const QMap<QString, QString> &header, bool mdx)
{
    HeaderInfo info;
    const auto versionIt = header.constFind(QStringLiteral("GeneratedByEngineVersion"));
    if (versionIt == header.constEnd())
        throw formatError(QStringLiteral("Dictionary header has no GeneratedByEngineVersion"));
    bool ok = false;
    info.version = versionIt->trimmed().toDouble(&ok);
    if (!ok || info.version != info.version)
        throw formatError(QStringLiteral("Dictionary engine version is not a number: ") + *versionIt);
    info.numberWidth = info.version >= 2.0 ? 8 : 4;

    QString encoding = header.value(QStringLiteral("Encoding"));
    if (encoding.isEmpty())
        encoding = mdx ? QStringLiteral("UTF-8") : QStringLiteral("UTF-16");
    const QString upper = encoding.toUpper();
    if (upper == u"GBK" || upper == u"GB2312")
        encoding = QStringLiteral("GB18030");
    // Engine 3 files always store UTF-8 text, whatever they declare.
    if (info.version >= 3.0)
        encoding = QStringLiteral("UTF-8");
    info.encoding = encoding;

    const QString encrypted = header.value(QStringLiteral("Encrypted"), QStringLiteral("No"));
    if (encrypted == u"No") {
        info.encrypt = 0;
    } else if (encrypted == u"Yes") {
        info.encrypt = 1;
    } else {
        info.encrypt = encrypted.trimmed().toInt(&ok);
        if (!ok)
            throw formatError(QStringLiteral("Dictionary Encrypted value is not valid: ") + encrypted);
    }

    info.styleSheet = parseStyleSheet(header.value(QStringLiteral("StyleSheet")));
    return info;
}

StyleSheetTable parseStyleSheet(const QString &value)
{
    // Lines end at LF, CR LF or CR; a final line break does not start another line.
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value[i];
        if (c == u'\n' || c == u'\r') {
            lines.append(value.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && value[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(value.mid(start));
    if (lines.size() % 3 != 0)
        throw formatError(QStringLiteral("Dictionary StyleSheet is incomplete"));
    StyleSheetTable table;
    for (qsizetype i = 0; i < lines.size(); i += 3)
        table.insert(lines[i], {decodeHtmlEntities(lines[i + 1]), decodeHtmlEntities(lines[i + 2])});
    return table;
}

QString decodeHtmlEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;
    // The text goes into a textarea, where an HTML5 parser decodes references but reads no tags;
    // '<' is written as a reference itself so the text cannot close the element.
    QString escaped = text;
    escaped.replace(u'<', QStringLiteral("&lt;"));
    const QByteArray html = "<textarea>" + escaped.toUtf8() + "</textarea>";
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    QString result;
    // Find the textarea: html > body > textarea > text.
    std::vector<const GumboNode *> stack{output->root};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_TEXTAREA) {
            const GumboVector &children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                const auto *child = static_cast<const GumboNode *>(children.data[i]);
                if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE)
                    result += QString::fromUtf8(child->v.text.text);
            }
            break;
        }
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector &children =
                node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
            for (unsigned i = children.length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
        }
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return result;
}

QString stripNul(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == QChar(0))
        ++begin;
    while (end > begin && text[end - 1] == QChar(0))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QString substituteStylesheet(const QString &text, const StyleSheetTable &table)
{
    static const QRegularExpression marker(QStringLiteral("`([0-9]+)`"));
    QString out;
    auto it = marker.globalMatch(text);
    if (!it.hasNext())
        return text;
    qsizetype pos = 0;
    QRegularExpressionMatch current = it.next();
    out += QStringView(text).mid(0, current.capturedStart());
    while (true) {
        const bool hasNext = it.hasNext();
        QRegularExpressionMatch next;
        if (hasNext)
            next = it.next();
        pos = current.capturedEnd();
        const qsizetype pieceEnd = hasNext ? next.capturedStart() : text.size();
        const QStringView piece = QStringView(text).mid(pos, pieceEnd - pos);
        const auto style = table.constFind(current.captured(1));
        if (style == table.constEnd()) {
            out += current.capturedView();
            out += piece;
        } else if (!piece.isEmpty() && piece.endsWith(u'\n')) {
            qsizetype trimmed = piece.size();
            while (trimmed > 0 && piece[trimmed - 1].isSpace())
                --trimmed;
            out += style->first;
            out += piece.first(trimmed);
            out += style->second;
            out += QStringLiteral("\r\n");
        } else {
            out += style->first;
            out += piece;
            out += style->second;
        }
        if (!hasNext)
            break;
        current = next;
    }
    return out;
}

QString treatRecordMdxData(const QString &text, const StyleSheetTable &table)
{
    const QString stripped = stripNul(text);
    return table.isEmpty() ? stripped : substituteStylesheet(stripped, table);
}

QByteArray inflateBounded(QByteArrayView zlib, qint64 limit, qint64 expectedSize)
{
    const qint64 hardLimit = std::min<qint64>(limit, kMaxDecodedSize);
    // zlib cannot expand data more than about 1032 times: a larger expectation is junk.
    const bool plausible =
        expectedSize >= 0 && expectedSize <= hardLimit && expectedSize <= qint64(zlib.size()) * 1040 + 64;
    if (plausible) {
        if (auto whole = inflateWhole(zlib, expectedSize))
            return std::move(*whole);
        // Damaged, or longer than expected: the streaming inflate below decides and words the failure.
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw formatError(QStringLiteral("Cannot start zlib decompression"));
    QByteArray out;
    // Grow the output as the stream yields data, never beyond limit (+1 to notice an overrun).
    qint64 capacity = plausible ? expectedSize + 1
                                : std::min<qint64>(std::max<qint64>(zlib.size() * 4, 4096), hardLimit + 1);
    out.resize(capacity);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zlib.data()));
    stream.avail_in = uInt(zlib.size());
    qint64 produced = 0;
    int rc = Z_OK;
    while (true) {
        if (produced == capacity) {
            if (capacity > hardLimit)
                break;
            capacity = std::min<qint64>(capacity * 2, hardLimit + 1);
            out.resize(capacity);
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        stream.avail_out = uInt(std::min<qint64>(capacity - produced, 1 << 30));
        const uInt before = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            inflateEnd(&stream);
            throw formatError(QStringLiteral("Compressed data is damaged"));
        }
        if (rc == Z_BUF_ERROR && stream.avail_out != 0) {
            inflateEnd(&stream);
            throw formatError(QStringLiteral("Compressed data is truncated"));
        }
    }
    inflateEnd(&stream);
    if (produced > hardLimit)
        throw formatError(QStringLiteral("Decompressed data is larger than declared"));
    if (rc != Z_STREAM_END)
        throw formatError(QStringLiteral("Compressed data is truncated"));
    out.truncate(produced);
    return out;
}

namespace {

QByteArray decodeBlockPayload(QByteArrayView block, qint64 limit, qint64 expectedSize)
{
    if (block.size() < 8)
        throw formatError(QStringLiteral("Block is too short"));
    const int compression = uint8_t(block[0]) & 0x0F;
    const QByteArrayView payload = block.sliced(8);
    if (compression == 0)
        return payload.toByteArray();
    if (compression == 2)
        return inflateBounded(payload, limit, expectedSize);
    throw formatError(QStringLiteral("Compression method not supported"));
}

} // namespace

QByteArray decodeBlock(QByteArrayView block, qint64 declaredSize)
{
    return decodeBlockPayload(block, declaredSize, declaredSize);
}

namespace {

// A match reaches at most 258 bytes past where the output runs out; the room beyond needed lets the
// one that covers its last byte be written out.
constexpr qint64 kMatchRoom = 258 + 64;

// Only a prefix that ends before the declared size: a block that is longer than declared is still
// found and refused.
bool prefixApplies(QByteArrayView block, qint64 declaredSize, qint64 needed)
{
    return block.size() >= 8 && (uint8_t(block[0]) & 0x0F) == 2 && needed >= 0 &&
           needed < declaredSize - kMatchRoom && declaredSize <= kMaxDecodedSize;
}

} // namespace

BlockPrefix decodeBlockPrefix(QByteArrayView block, qint64 declaredSize, qint64 needed,
                              const PrefixBuffer &buffer)
{
    if (prefixApplies(block, declaredSize, needed)) {
        if (auto prefix = inflatePrefix(block.sliced(8), needed, needed + kMatchRoom, buffer))
            return std::move(*prefix);
    }
    return BlockPrefix{decodeBlock(block, declaredSize), true};
}

qint64 storedPrefixLength(qint64 storedSize, qint64 declaredSize, qint64 needed)
{
    // An unknown decoded size (the most a block may hold) tells nothing of where the record lies.
    if (storedSize <= 8 || declaredSize <= 0 || declaredSize >= kMaxDecodedSize || needed < 0 ||
        needed >= declaredSize - kMatchRoom)
        return storedSize;
    // The stream's density varies along the block: an eighth more and a little for block headers.
    const double share = double(needed + kMatchRoom) / double(declaredSize);
    const qint64 estimate = 8 + qint64(double(storedSize - 8) * share * 1.125) + 1024;
    return std::min(estimate, storedSize);
}

std::optional<BlockPrefix> decodeStoredPrefix(QByteArrayView start, qint64 declaredSize, qint64 needed,
                                              const PrefixBuffer &buffer)
{
    if (!prefixApplies(start, declaredSize, needed))
        return std::nullopt;
    auto prefix = inflatePrefix(start.sliced(8), needed, needed + kMatchRoom, buffer);
    // A stream that ended within these bytes is left to the whole block's checks.
    if (!prefix || prefix->complete)
        return std::nullopt;
    return prefix;
}

QByteArray decodeKeyBlock(QByteArrayView block, qint64 sizeHint)
{
    return decodeBlockPayload(block, kMaxDecodedSize, sizeHint);
}

void fastDecrypt(QByteArray &index)
{
    if (index.size() < 8)
        return;
    QByteArray salt = index.mid(4, 4);
    salt.append("\x95\x36\x00\x00", 4);
    const QByteArray key = ripemd128(salt);
    auto *data = reinterpret_cast<uint8_t *>(index.data()) + 8;
    const qsizetype n = index.size() - 8;
    uint8_t previous = 0x36;
    for (qsizetype i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        const uint8_t swapped = uint8_t((c >> 4) | (c << 4));
        data[i] = swapped ^ previous ^ uint8_t(i & 0xFF) ^ uint8_t(key[i % 16]);
        previous = c;
    }
}

QList<KeyBlockSize> decodeKeyBlockInfo(QByteArrayView stored, double version, int encrypt, int numberWidth,
                                       int charWidth, qint64 declaredSize)
{
    QByteArray index;
    if (version >= 2.0) {
        if (stored.size() < 8)
            throw formatError(QStringLiteral("Key block index is too short"));
        QByteArray scrambled = stored.toByteArray();
        if (encrypt & 2)
            fastDecrypt(scrambled);
        // The declared size is left unused by the format and real files carry junk there: the
        // inflated length alone counts.
        try {
            index = inflateBounded(QByteArrayView(scrambled).sliced(8), kMaxDecodedSize, declaredSize);
        } catch (const DictFormatError &e) {
            throw formatError(QStringLiteral("Key block index cannot be decompressed: ") + e.message());
        }
    } else {
        index = stored.toByteArray();
    }

    const int lengthWidth = version >= 2.0 ? 2 : 1;
    const int terminators = version >= 2.0 ? 1 : 0;
    const QByteArrayView data(index);
    QList<KeyBlockSize> sizes;
    qsizetype pos = 0;
    auto skipKeyText = [&] {
        const qint64 length = readNumber(data, lengthWidth, pos);
        pos += lengthWidth;
        const qint64 bytes = (length + terminators) * charWidth;
        if (bytes > data.size() - pos)
            throw formatError(QStringLiteral("Key block index is truncated"));
        pos += bytes;
    };
    try {
        while (pos < data.size()) {
            pos += numberWidth; // entries in the block
            skipKeyText();
            skipKeyText();
            KeyBlockSize size;
            size.stored = readNumber(data, numberWidth, pos);
            pos += numberWidth;
            size.decompressed = readNumber(data, numberWidth, pos);
            pos += numberWidth;
            if (size.stored < 8)
                throw formatError(QStringLiteral("Key block index holds an invalid block size"));
            // Unused by the format: kept only as a size hint when it is plausible.
            if (size.decompressed < 0 || size.decompressed > kMaxDecodedSize)
                size.decompressed = -1;
            sizes.append(size);
        }
    } catch (const DictFormatError &e) {
        if (e.message() == u"Unexpected end of data")
            throw formatError(QStringLiteral("Key block index is truncated"));
        throw;
    }
    return sizes;
}

namespace {

bool isAscii(QByteArrayView bytes)
{
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

} // namespace

void splitKeyBlock(QByteArrayView payload, int numberWidth, const TextDecoder &decoder, DictKeyList &out)
{
    const bool utf16 = decoder.isUtf16();
    const bool utf8 = decoder.isUtf8();
    const char *p = payload.data();
    const qsizetype size = payload.size();
    qsizetype pos = 0;
    while (pos < size) {
        if (size - pos < numberWidth)
            throw formatError(QStringLiteral("Key block entry is truncated"));
        const qint64 offset = readNumber(payload, numberWidth, pos);
        pos += numberWidth;
        qsizetype end = -1;
        if (utf16) {
            for (qsizetype i = pos; i + 1 < size; i += 2) {
                if (p[i] == 0 && p[i + 1] == 0) {
                    end = i;
                    break;
                }
            }
        } else {
            const void *hit = std::memchr(p + pos, 0, size_t(size - pos));
            if (hit)
                end = static_cast<const char *>(hit) - p;
        }
        if (end < 0)
            throw formatError(QStringLiteral("Invalid key block terminator"));
        const QByteArrayView key = payload.sliced(pos, end - pos);
        // Most keys are ASCII: their UTF-8 is their Latin-1, appended without a string of its own.
        if (utf8 && isAscii(key))
            out.append(offset, QLatin1StringView(key));
        else
            out.append(offset, decoder.decode(key));
        pos = end + (utf16 ? 2 : 1);
    }
}

} // namespace mdict
