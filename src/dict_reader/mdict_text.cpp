/*
 * Decodes stored bytes to QString for one encoding. The TextDecoder constructor settles the kind
 * of decoding from the upper-cased name, and decode branches on it: the listed UTF names use the
 * hand-written functions here, other names an ICU converter held by Codec. The UTF-8 functions
 * share wellFormedLength, which decides which byte sequences count. An unknown name does not fail
 * at construction; the error waits until decode is called.
 */
#include "dict_reader/mdict_text.h"

#include "dict_reader/dict_errors.h"

#include <unicode/ucnv.h>

#include <vector>

namespace mdict {

namespace {

bool isContinuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at p[0], or 0 when none starts there.
int wellFormedLength(const uint8_t *p, qsizetype left)
{
    const uint8_t b0 = p[0];
    if (b0 < 0x80)
        return 1;
    // C0 and C1 are left out because they could only begin overlong forms. The length is tested
    // before p[1] is read, here and below, so a sequence cut off at the end counts as malformed.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
            return 0;
        // Below A0 the value would fit in two bytes: E0 9F BF would be U+07FF.
        if (b0 == 0xE0 && p[1] < 0xA0)
            return 0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (b0 == 0xED && p[1] >= 0xA0)
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        if (b0 == 0xF0 && p[1] < 0x90)
            return 0;
        // F4 90 80 80 would be U+110000, just past the last code point.
        if (b0 == 0xF4 && p[1] > 0x8F)
            return 0;
        return 4;
    }
    return 0;
}

QString decodeUtf16(QByteArrayView bytes, bool bigEndian)
{
    // An odd last byte cannot form a code unit and is dropped; unpaired surrogates are kept.
    const qsizetype units = bytes.size() / 2;
    QString out(units, Qt::Uninitialized);
    auto *dst = reinterpret_cast<char16_t *>(out.data());
    const auto *src = reinterpret_cast<const uint8_t *>(bytes.data());
    for (qsizetype i = 0; i < units; ++i) {
        const uint8_t a = src[2 * i], b = src[2 * i + 1];
        // The bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order.
        dst[i] = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    }
    return out;
}

} // namespace

bool isWellFormedUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int n = wellFormedLength(p + i, size - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

QString decodeUtf8IgnoringMalformed(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const qsizetype size = bytes.size();
    QByteArray kept;
    kept.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const int n = wellFormedLength(p + i, size - i);
        if (n == 0) {
            // Skips one byte, not the whole broken sequence, so decoding picks up at the next
            // valid start: of E4 B8 41 only 41 is kept.
            ++i;
            continue;
        }
        kept.append(bytes.data() + i, n);
        i += n;
    }
    return QString::fromUtf8(kept);
}

QString decodeUtf8Lenient(QByteArrayView bytes)
{
    if (isWellFormedUtf8(bytes))
        return QString::fromUtf8(bytes);
    return decodeUtf8IgnoringMalformed(bytes);
}

struct TextDecoder::Codec
{
    UConverter *converter = nullptr;
    ~Codec()
    {
        if (converter)
            ucnv_close(converter);
    }
};

TextDecoder::TextDecoder(const QString &encoding)
    : m_encoding(encoding)
    , m_normalized(encoding.toUpper())
{
    if (m_normalized == u"UTF-8" || m_normalized == u"UTF8") {
        m_kind = Kind::Utf8;
    } else if (m_normalized == u"UTF-16" || m_normalized == u"UTF-16LE") {
        m_kind = Kind::Utf16Le;
    } else if (m_normalized == u"UTF-16BE") {
        m_kind = Kind::Utf16Be;
    } else {
        // ICU's converter table supplies the legacy code pages; its alias matching is
        // case-insensitive, as names in dictionary headers need.
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray name = encoding.toLatin1();
        UConverter *converter = name.isEmpty() ? nullptr : ucnv_open(name.constData(), &status);
        if (converter && U_SUCCESS(status)) {
            m_codec = std::make_unique<Codec>();
            m_codec->converter = converter;
            m_kind = Kind::Table;
        } else {
            if (converter)
                ucnv_close(converter);
            m_kind = Kind::Unsupported;
        }
    }
}

// Defaulted here, where Codec is complete, because the unique_ptr in the header cannot delete an
// incomplete type.
TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder &&) noexcept = default;
TextDecoder &TextDecoder::operator=(TextDecoder &&) noexcept = default;

bool TextDecoder::isUtf16() const
{
    // Must list the same names as the two UTF-16 branches of the constructor, since charWidth
    // rests on this test while decode goes by m_kind.
    return m_normalized == u"UTF-16" || m_normalized == u"UTF-16LE" || m_normalized == u"UTF-16BE";
}

QString TextDecoder::decode(QByteArrayView bytes) const
{
    switch (m_kind) {
    case Kind::Utf8:
        return decodeUtf8Lenient(bytes);
    case Kind::Utf16Le:
        return decodeUtf16(bytes, false);
    case Kind::Utf16Be:
        return decodeUtf16(bytes, true);
    // Thrown for empty input too, since the empty check comes after the switch.
    case Kind::Unsupported:
        throw DictFormatError(QStringLiteral("Unsupported dictionary encoding: ") + m_encoding);
    case Kind::Table:
        break;
    }
    if (bytes.isEmpty())
        return QString();
    // Keeps size * 2 + 2 within int32_t, the type ICU takes for lengths: at the limit of
    // 1073741822 bytes the buffer has 2147483646 units.
    if (bytes.size() > (INT32_MAX - 2) / 2)
        throw DictFormatError(QStringLiteral("Text is too long to decode"));
    // One byte never yields more than two UTF-16 code units in any table encoding.
    std::vector<UChar> buffer(size_t(bytes.size()) * 2 + 2);
    UErrorCode status = U_ZERO_ERROR;
    // ICU resets the converter first, so no state carries over from the previous text. The call
    // changes the converter even though decode is const, which is why threads cannot share a
    // decoder.
    const int32_t length = ucnv_toUChars(m_codec->converter, buffer.data(), int32_t(buffer.size()),
                                         bytes.data(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        throw DictFormatError(QStringLiteral("Text cannot be decoded as ") + m_encoding);
    return QString(reinterpret_cast<const QChar *>(buffer.data()), length);
}

} // namespace mdict
