/*
 * Reads JSON values leniently, reporting an unusable one as none instead of failing the record
 * around it. The value readers build on each other: textForm turns a value into text, nullableText
 * trims that, and asInt falls back to it through parseWholeNumber. The keyed readers first look
 * the member up with member, which also accepts a value that is no object. Apart from these,
 * objectArraySpans scans raw text and finds where array elements lie, without building any JSON
 * value.
 */
#include "models/json_read.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace wire {

std::optional<QString> textForm(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return toQString(value.get_ref<const std::string &>());
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    // The shortest form of 12.0 is "12", so ".0" is added to keep it distinct from an integer.
    // Text with a point or an exponent, such as "1e+22", is left alone.
    case Json::value_t::number_float: {
        char buffer[64];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
        if (ec != std::errc())
            return std::nullopt;
        std::string text(buffer, end);
        if (text.find_first_not_of("-0123456789") == std::string::npos)
            text += ".0";
        return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::null:
    case Json::value_t::discarded:
        return std::nullopt;
    // Lists and objects end up here and become their serialized JSON.
    default:
        return toQString(value.dump());
    }
}

std::optional<QString> nullableText(const Json &value)
{
    auto text = textForm(value);
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Collects the digits as an unsigned magnitude and applies the sign last, so that the lowest
// qint64 can be read too. "-0x10" gives -16; a bare sign or a bare "0x" gives none.
std::optional<qint64> parseWholeNumber(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.startsWith(u'-');
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 magnitude = 0;
    // A negative number may reach one further than a positive one: 9223372036854775808 is accepted
    // only with a minus sign.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        // Checked before multiplying so the magnitude never wraps.
        if (magnitude > (limit - quint64(digit)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    // The lowest value is returned directly, because its magnitude does not fit a qint64 that
    // could then be negated.
    if (negative)
        return magnitude == quint64(std::numeric_limits<qint64>::max()) + 1
                   ? std::numeric_limits<qint64>::min()
                   : -qint64(magnitude);
    return qint64(magnitude);
}

// The JSON parser stores non-negative integers as unsigned, so ordinary positive numbers take this
// path; those above the qint64 maximum give none.
static std::optional<qint64> fromUnsigned(const Json &value)
{
    const auto v = value.get<std::uint64_t>();
    if (v > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(v);
}

// The JSON type decides the rule: the number 2.5 rounds to 3 and -2.5 to -3, but the string "2.5"
// gives none, since parseWholeNumber refuses the point. Booleans and lists give none as well,
// their text forms not being numbers.
std::optional<qint64> asInt(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
        return fromUnsigned(value);
    case Json::value_t::number_float: {
        const double v = value.get<double>();
        // Values outside the 64-bit range are unreadable rather than wrapped.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            return std::nullopt;
        // The bound of 9.2e18 lies a little under 2^63, so the rounded value fits.
        return qint64(std::llround(v));
    }
    case Json::value_t::string:
        return parseWholeNumber(toQString(value.get_ref<const std::string &>()));
    default: {
        const auto text = textForm(value);
        return text ? parseWholeNumber(*text) : std::nullopt;
    }
    }
}

// Stricter than asInt for reals only: 12.0 gives none, while 12 and "12" both give 12.
std::optional<qint64> intOrTextInt(const Json &value)
{
    if (value.is_number_float())
        return std::nullopt;
    return asInt(value);
}

// The pointer refers into the object itself, so it must not outlive the object or a change to that
// member.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString textOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value ? textForm(*value).value_or(QString()) : QString();
}

std::optional<QString> nullableTextOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value ? nullableText(*value) : std::nullopt;
}

// No conversion here: the string "true" and the number 1 both count as false.
bool exactlyTrue(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

QString toQString(const std::string &utf8)
{
    // Exactly the text: QString::fromUtf8 drops a U+FEFF at the start, which is a character of the
    // text here (a title may begin with one), not a byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

// The length is passed along, so a NUL inside the text does not cut it short.
std::string toStd(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

namespace {

bool isJsonBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The index of the quote closing the string whose text starts at i; size when it never closes.
std::size_t closingQuote(const char *text, std::size_t i, std::size_t size)
{
    while (i < size) {
        const void *hit = std::memchr(text + i, '"', size - i);
        if (!hit)
            return size;
        // Backslashes are counted back no further than i. One before the quote escapes it and the
        // search goes on behind it; two are an escaped backslash, so the quote closes the string.
        std::size_t quote = std::size_t(static_cast<const char *>(hit) - text);
        // The quote is escaped when an odd number of backslashes stands right before it.
        std::size_t slashes = 0;
        while (quote - slashes > i && text[quote - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return quote;
        i = quote + 1;
    }
    return size;
}

} // namespace

// For [{"a":1}, {}] the spans are (1, 7) and (10, 2). The scan goes through the text once, and
// blanks are allowed between the parts but not counted in a span.
std::optional<ElementSpans> objectArraySpans(const char *text, std::size_t size)
{
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < size && isJsonBlank(text[i]))
            ++i;
    };
    skipBlanks();
    if (i == size || text[i] != '[')
        return std::nullopt;
    ++i;
    skipBlanks();
    ElementSpans spans;
    // An empty array is a valid result with no spans, unlike none.
    if (i < size && text[i] == ']') {
        ++i;
        skipBlanks();
        return i == size ? std::optional(std::move(spans)) : std::nullopt;
    }
    while (i < size) {
        // Also refuses a comma with no element after it, as in [{},].
        if (text[i] != '{')
            return std::nullopt;
        const std::size_t start = i;
        int depth = 0;
        for (; i < size; ++i) {
            const char c = text[i];
            if (c == '"') {
                // Jumps over the whole string, so brackets and commas inside it do not count. The
                // loop's own step then moves past the closing quote.
                i = closingQuote(text, i + 1, size);
                if (i == size)
                    return std::nullopt;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                ++i;
                break;
            }
        }
        // The text ended inside an element.
        if (depth != 0)
            return std::nullopt;
        spans.emplace_back(start, i - start);
        skipBlanks();
        if (i == size)
            return std::nullopt;
        if (text[i] == ']') {
            ++i;
            skipBlanks();
            return i == size ? std::optional(std::move(spans)) : std::nullopt;
        }
        if (text[i] != ',')
            return std::nullopt;
        ++i;
        skipBlanks();
    }
    return std::nullopt;
}

} // namespace wire
