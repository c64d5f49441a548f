/*
 * Holds the value semantics of a feed episode, its JSON cache format and its ISO 8601 time
 * handling. Publication times are kept as a millisecond QDateTime plus a separate microsecond
 * remainder, and the two must be set together through setPublishedAtUtcMicros. The cache format
 * has two writers, one building a JSON tree and one appending text directly, and a single
 * templated reader serving both JSON object types. Cached times pass through parseIsoUtcMicros on
 * reading, which matches the text by hand and then converts the fields to UTC microseconds.
 */
#include "models/rss_episode.h"

#include "models/civil_date.h"
#include "models/iso_time.h"
#include "models/json_read.h"

#include <QRegularExpression>

#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <limits>

RssEpisode::RssEpisode(QString guid_, bool guidIsFallback_, QString title_,
                       std::optional<QDateTime> publishedAt_, std::optional<int64_t> durationMs_,
                       QString audioUrl_, QString description_, std::optional<QString> imageUrl_,
                       bool explicitFlag)
    : guid(std::move(guid_))
    , guidIsFallback(guidIsFallback_)
    , title(std::move(title_))
    , publishedAt(std::move(publishedAt_))
    , durationMs(durationMs_)
    , audioUrl(std::move(audioUrl_))
    , description(std::move(description_))
    , imageUrl(std::move(imageUrl_))
    , isExplicit(explicitFlag)
{}

namespace {

bool sameTime(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    // Both the instant and the time spec must agree, so the same moment held as UTC and as local
    // time is unequal. Microseconds are compared separately by operator==.
    return a->toMSecsSinceEpoch() == b->toMSecsSinceEpoch() && a->timeSpec() == b->timeSpec();
}

using civil::daysFromCivil;

// The text form of a JSON value: texts unchanged, numbers in decimal, booleans as words; null and
// absence are missing.
template<typename Json>
std::optional<QString> textForm(const Json &v)
{
    if (v.is_null())
        return std::nullopt;
    if (v.is_string())
        return wire::toQString(v.template get<std::string>());
    if (v.is_boolean())
        return v.template get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers, arrays and objects are written compactly; the replace handler substitutes invalid
    // UTF-8 where the default would throw.
    return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A null member reads the same as an absent one, because textForm gives nothing for it; so does
// any member of a value that is not an object.
template<typename Json>
std::optional<QString> member(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return textForm(*it);
}

// A whole number in text: blanks around it, an optional sign, decimal digits or hexadecimal after 0x.
std::optional<int64_t> wholeNumber(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Group 2 is filled only for hexadecimal text, which picks the base. " -0x10 " captures "-"
    // and "10", reads 16 and returns -16. Digits too large for a qint64 clear ok and give no
    // value.
    qint64 value =
        m.capturedLength(2) ? m.captured(2).toLongLong(&ok, 16) : m.captured(3).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return m.captured(1) == u"-" ? -value : value;
}

// Reads leniently: a missing or unusable member leaves its field empty or unset instead of failing
// the episode. It is a template because json and ordered_json are distinct types.
template<typename Json>
RssEpisode readCache(const Json &o)
{
    RssEpisode e;
    e.guid = member(o, "guid").value_or(QString());
    e.title = member(o, "title").value_or(QString());
    e.audioUrl = member(o, "audio_url").value_or(QString());
    e.description = member(o, "description").value_or(QString());
    // Text that does not parse passes an empty optional on, which clears the time just as a
    // missing member leaves it unset.
    if (auto text = member(o, "published_at"); text && !text->isEmpty())
        e.setPublishedAtUtcMicros(RssEpisode::parseIsoUtcMicros(*text));
    if (o.is_object()) {
        if (auto it = o.find("duration_ms"); it != o.end()) {
            if (it->is_number_integer()) {
                if (it->is_number_unsigned()) {
                    auto u = it->template get<uint64_t>();
                    // An unsigned value above the int64_t maximum is left out, since the cast
                    // would turn it negative.
                    if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
                        e.durationMs = int64_t(u);
                } else {
                    e.durationMs = it->template get<int64_t>();
                }
            } else if (auto text = textForm(*it)) {
                // Durations stored as text are accepted if they are whole numbers, such as
                // "1800000"; a fraction like 1.5 or a boolean has a text form that does not match
                // and gives none.
                e.durationMs = wholeNumber(*text);
            }
        }
        // Only a JSON true sets a flag; the text "true" or the number 1 does not.
        auto flag = [&](const char *key) {
            auto it = o.find(key);
            return it != o.end() && it->is_boolean() && it->template get<bool>();
        };
        e.isExplicit = flag("explicit");
        e.guidIsFallback = flag("guid_is_fallback");
    }
    if (auto image = member(o, "image_url")) {
        // An address of blanks only counts as no image, so imageUrl is never set to an empty text
        // here.
        const QString trimmed = image->trimmed();
        if (!trimmed.isEmpty())
            e.imageUrl = trimmed;
    }
    return e;
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// Rounds towards negative infinity, for a positive b in particular, where plain division rounds
// towards zero: floorDiv(-1, 1000) is 0 - 1 = -1. Times before 1970 rely on this.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// A JSON string of UTF-16 text, written as the tree writer does: UTF-8 as is, the two marks and
// control characters escaped, a lone surrogate as "?" (as QString::toUtf8 writes it). Written
// through a raw pointer into room made for the worst case (6 bytes per unit), then cut to size.
void appendJsonString(QByteArray &out, const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    out.resize(start + 2 + text.size() * 6);
    // The pointer is taken after the resize, which may move the buffer; out must not be resized
    // again until the final cut.
    char *w = out.data() + start;
    *w++ = '"';
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    while (p < end) {
#if defined(__SSE2__)
        // Eight plain ASCII characters at a time, the bulk of feed texts: printable, neither mark.
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Zero exactly for units 0x20 to 0x7F. Subtracting 0x20 wraps lower units to large
            // values, and the saturating subtraction of 0x5F leaves zero only up to 0x7F: 0x41
            // gives 0x21 and then 0, 0x80 gives 0x60 and then 1, 0x1F wraps to 0xFFFF and stays
            // nonzero.
            const __m128i outside =
                _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(0x20)), _mm_set1_epi16(0x5F));
            const __m128i marks = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                               _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
            const __m128i plain = _mm_andnot_si128(marks, _mm_cmpeq_epi16(outside, _mm_setzero_si128()));
            // One unit that needs care sends the block to the single-step code below, which
            // handles one character before the block test is tried again.
            if (_mm_movemask_epi8(plain) != 0xFFFF)
                break;
            // Narrows eight units to eight bytes; all are below 0x80 here, so the saturation
            // changes none of them.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(w), _mm_packus_epi16(v, v));
            p += 8;
            w += 8;
        }
        // The block loop can consume the text exactly, and the single step below must not read
        // beyond its end.
        if (p == end)
            break;
#endif
        const char32_t c = *p++;
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            *w++ = char(c);
            continue;
        }
        if (c < 0x80) {
            *w++ = '\\';
            switch (c) {
            case u'"':
                *w++ = '"';
                break;
            case u'\\':
                *w++ = '\\';
                break;
            case u'\b':
                *w++ = 'b';
                break;
            case u'\f':
                *w++ = 'f';
                break;
            case u'\n':
                *w++ = 'n';
                break;
            case u'\r':
                *w++ = 'r';
                break;
            case u'\t':
                *w++ = 't';
                break;
            default:
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = kHex[c >> 4];
                *w++ = kHex[c & 0xF];
            }
            continue;
        }
        char32_t code = c;
        // A high surrogate counts only with a low one right after it, and then both are consumed:
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The p < end test comes before the
        // second unit is read.
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            code = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            *w++ = '?';
            continue;
        }
        // UTF-8 in two, three or four bytes by size of the code point: U+00E9 gives C3 A9, U+1F600
        // gives F0 9F 98 80.
        if (code < 0x800) {
            *w++ = char(0xC0 | (code >> 6));
            *w++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *w++ = char(0xE0 | (code >> 12));
            *w++ = char(0x80 | ((code >> 6) & 0x3F));
            *w++ = char(0x80 | (code & 0x3F));
        } else {
            *w++ = char(0xF0 | (code >> 18));
            *w++ = char(0x80 | ((code >> 12) & 0x3F));
            *w++ = char(0x80 | ((code >> 6) & 0x3F));
            *w++ = char(0x80 | (code & 0x3F));
        }
    }
    *w++ = '"';
    // Drops the unused part of the worst-case room, so out ends right after the closing quote.
    out.truncate(w - out.constData());
}

} // namespace

std::optional<qint64> RssEpisode::publishedAtUtcMicros() const
{
    if (!publishedAt)
        return std::nullopt;
    // Reverses the split made by setPublishedAtUtcMicros; the remainder is added also for negative
    // times.
    return publishedAt->toMSecsSinceEpoch() * 1000 + publishedAtMicros;
}

void RssEpisode::setPublishedAtUtcMicros(std::optional<qint64> micros)
{
    // Reset first, so that clearing the time leaves no old remainder behind to disturb equality
    // and hashing.
    publishedAtMicros = 0;
    if (!micros) {
        publishedAt.reset();
        return;
    }
    // Rounding down keeps the remainder in 0 to 999 even before 1970: -1 becomes millisecond -1
    // with remainder 999, and -1 * 1000 + 999 gives -1 again.
    const qint64 ms = floorDiv(*micros, 1000);
    publishedAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    publishedAtMicros = int(*micros - ms * 1000);
}

bool operator==(const RssEpisode &a, const RssEpisode &b)
{
    return a.guid == b.guid && a.guidIsFallback == b.guidIsFallback && a.title == b.title &&
           sameTime(a.publishedAt, b.publishedAt) && a.publishedAtMicros == b.publishedAtMicros &&
           a.durationMs == b.durationMs && a.audioUrl == b.audioUrl && a.description == b.description &&
           a.imageUrl == b.imageUrl && a.isExplicit == b.isExplicit;
}

// Takes in the same fields as operator==, except the time spec; episodes that are equal still hash
// alike, which is what a QHash needs. A new field compared there belongs here too.
size_t qHash(const RssEpisode &e, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, e.guid);
    seed = combine(seed, e.guidIsFallback);
    seed = combine(seed, e.title);
    seed = combine(seed,
                   e.publishedAt ? e.publishedAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    seed = combine(seed, e.publishedAtMicros);
    seed = combine(seed, e.durationMs ? *e.durationMs : std::numeric_limits<int64_t>::min());
    seed = combine(seed, e.audioUrl);
    seed = combine(seed, e.description);
    // Hashing the presence as well as the text lets an absent image and an empty address differ.
    seed = combine(seed, e.imageUrl.has_value());
    seed = combine(seed, e.imageUrl.value_or(QString()));
    seed = combine(seed, e.isExplicit);
    return seed;
}

// Absent optionals and false flags are left out, which readCache takes as unset and false. Keys
// keep the order in which they are assigned.
nlohmann::ordered_json RssEpisode::toCacheJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["guid"] = utf8(guid);
    o["title"] = utf8(title);
    if (const auto micros = publishedAtUtcMicros())
        o["published_at"] = utf8(formatIsoUtcMicros(*micros));
    if (durationMs)
        o["duration_ms"] = *durationMs;
    o["audio_url"] = utf8(audioUrl);
    o["description"] = utf8(description);
    if (imageUrl)
        o["image_url"] = utf8(*imageUrl);
    if (isExplicit)
        o["explicit"] = true;
    if (guidIsFallback)
        o["guid_is_fallback"] = true;
    return o;
}

// Writes the same members in the same order as toCacheJson without building a tree, so a change to
// one has to be made in the other and in readCache. It appends to out, leaving what is already
// there.
void RssEpisode::appendCacheJson(QByteArray &out) const
{
    out += "{\"guid\":";
    appendJsonString(out, guid);
    out += ",\"title\":";
    appendJsonString(out, title);
    if (const auto micros = publishedAtUtcMicros()) {
        out += ",\"published_at\":\"";
        iso8601::appendUtcMicros(out, *micros);
        out.append('"');
    }
    if (durationMs) {
        // An int64_t needs at most 20 characters with its sign, so to_chars cannot run out of room
        // and its error code is not looked at.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *durationMs).ptr;
        out += ",\"duration_ms\":";
        out.append(digits, qsizetype(end - digits));
    }
    out += ",\"audio_url\":";
    appendJsonString(out, audioUrl);
    out += ",\"description\":";
    appendJsonString(out, description);
    if (imageUrl) {
        out += ",\"image_url\":";
        appendJsonString(out, *imageUrl);
    }
    if (isExplicit)
        out += ",\"explicit\":true";
    if (guidIsFallback)
        out += ",\"guid_is_fallback\":true";
    out.append('}');
}

RssEpisode RssEpisode::fromCacheJson(const nlohmann::json &object)
{
    return readCache(object);
}

RssEpisode RssEpisode::fromCacheJson(const nlohmann::ordered_json &object)
{
    return readCache(object);
}

namespace {

// The fields of an ISO 8601 time as the pattern
//   ^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?
//    ( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$
// reads them (ASCII digits), matched by hand: every feed item carries a date. Only the year's length
// needs trying in turn (longest first); every later choice is decided by the next character.
struct IsoFields
{
    // The zeros stand for parts the text leaves out: a date alone means midnight, and "+02" means
    // no offset minutes.
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    QStringView fraction;
    bool zone = false;  // group 8
    int offsetSign = 0; // group 9: +1, -1, 0 for none
    int64_t offsetHours = 0, offsetMinutes = 0;
};

struct IsoCursor
{
    QStringView text;
    qsizetype at = 0;

    // The pattern's end, which also matches before a final line feed.
    bool atEnd() const { return at == text.size() || (at == text.size() - 1 && text[at] == u'\n'); }
    char16_t peek(qsizetype ahead = 0) const
    {
        // Gives 0 beyond the end, which is no digit and none of the separators, so callers can
        // look ahead without checking the length.
        return at + ahead < text.size() ? text[at + ahead].unicode() : char16_t(0);
    }
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    bool skip(char16_t c)
    {
        if (peek() != c)
            return false;
        ++at;
        return true;
    }
    // Exactly two digits.
    bool two(int64_t &value)
    {
        // Both digits are checked before anything moves, so a failed call leaves the cursor and
        // the value unchanged.
        if (!isDigit(peek()) || !isDigit(peek(1)))
            return false;
        value = (peek() - u'0') * 10 + (peek(1) - u'0');
        at += 2;
        return true;
    }
};

// Everything after the year, to the end of the text.
bool matchIsoRest(IsoCursor c, IsoFields &f)
{
    // The cursor is a copy, so a failed attempt does not move the caller's. Skipping is optional,
    // which admits both "2024-01-05" and "20240105".
    c.skip(u'-');
    if (!c.two(f.month))
        return false;
    c.skip(u'-');
    if (!c.two(f.day))
        return false;
    if (c.atEnd())
        return true;
    if (c.peek() != u' ' && c.peek() != u'T')
        return false;
    ++c.at;
    if (!c.two(f.hour))
        return false;
    // A colon is consumed only if a digit follows. In "T10+02:00" the sign after the hour stops
    // this, so minutes and seconds stay zero and the zone is read next.
    const auto digitsAfterColon = [&c] { return IsoCursor::isDigit(c.peek(c.peek() == u':' ? 1 : 0)); };
    if (digitsAfterColon()) {
        c.skip(u':');
        if (!c.two(f.minute))
            return false;
        if (digitsAfterColon()) {
            c.skip(u':');
            if (!c.two(f.second))
                return false;
            // A point or comma without a digit after it is left in place, and the zone check below
            // then rejects the text.
            if ((c.peek() == u'.' || c.peek() == u',') && IsoCursor::isDigit(c.peek(1))) {
                const qsizetype from = ++c.at;
                while (IsoCursor::isDigit(c.peek()))
                    ++c.at;
                f.fraction = c.text.sliced(from, c.at - from);
            }
        }
    }
    // Ending here leaves zone false, which makes parseIsoUtcMicros read the fields as local time.
    if (c.atEnd())
        return true;
    c.skip(u' ');
    if (c.skip(u'z') || c.skip(u'Z')) {
        f.zone = true;
        return c.atEnd();
    }
    if (c.peek() != u'+' && c.peek() != u'-')
        return false;
    f.zone = true;
    // For "+05:30" the sign is 1 with 5 hours and 30 minutes. "Z" returned earlier with sign 0, so
    // no offset is applied to it.
    f.offsetSign = c.peek() == u'-' ? -1 : 1;
    ++c.at;
    if (!c.two(f.offsetHours))
        return false;
    if (c.atEnd())
        return true;
    c.skip(u':');
    return c.two(f.offsetMinutes) && c.atEnd();
}

std::optional<IsoFields> matchIso(QStringView text)
{
    IsoCursor c{text};
    const bool negative = c.peek() == u'-';
    if (negative || c.peek() == u'+')
        ++c.at;
    qsizetype run = 0;
    while (run < 6 && IsoCursor::isDigit(c.peek(run)))
        ++run;
    // "20240105" shows why shorter years are tried: six digits leave "05" and no day, five leave
    // "105" with one digit too few, and four give 2024, 01, 05. The fields are created anew in
    // each round so that nothing from a failed one remains.
    for (qsizetype length = run; length >= 4; --length) {
        IsoFields f;
        int64_t year = 0;
        for (qsizetype i = 0; i < length; ++i)
            year = year * 10 + (c.peek(i) - u'0');
        f.year = negative ? -year : year;
        IsoCursor rest = c;
        rest.at += length;
        if (matchIsoRest(rest, f))
            return f;
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> RssEpisode::parseIsoUtcMicros(const QString &text)
{
    const std::optional<IsoFields> m = matchIso(text);
    if (!m)
        return std::nullopt;
    const int64_t year = m->year;
    int64_t micros = 0;
    if (!m->fraction.isEmpty()) {
        // Digits past the microsecond are dropped.
        const QStringView kept = m->fraction.left(6);
        // Pads on the right to six digits: ".5" gives 500000, and ".1234567" gives 123456.
        for (qsizetype i = 0; i < 6; ++i)
            micros = micros * 10 + (i < kept.size() ? kept[i].unicode() - u'0' : 0);
    }
    const int64_t days = daysFromCivil(year, m->month, m->day);
    // Plain arithmetic on the fields lets an hour of 24 run over into midnight of the next day.
    int64_t seconds = ((days * 24 + m->hour) * 60 + m->minute) * 60 + m->second;
    if (!m->zone) {
        // No zone: the fields are local wall-clock time.
        const QDateTime naive = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const QDateTime local(naive.date(), naive.time(), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        seconds = local.toSecsSinceEpoch();
    } else if (m->offsetSign != 0) {
        const int64_t offsetMinutes = m->offsetHours * 60 + m->offsetMinutes;
        // The offset is what local time is ahead of UTC, so it is taken away: 10:00+02:00 loses
        // 7200 seconds and becomes 08:00 UTC.
        seconds -= m->offsetSign * offsetMinutes * 60;
    }
    if (!QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).isValid())
        return std::nullopt;
    int64_t total = 0;
    // Six-digit years can exceed what 64-bit microseconds hold, about 292,000 years either side of
    // 1970; such times give no value instead of wrapping.
    if (__builtin_mul_overflow(seconds, int64_t(1'000'000), &total) ||
        __builtin_add_overflow(total, micros, &total))
        return std::nullopt;
    return total;
}

std::optional<QDateTime> RssEpisode::parseIsoDateTime(const QString &text)
{
    const auto micros = parseIsoUtcMicros(text);
    if (!micros)
        return std::nullopt;
    // Keeps milliseconds only, rounded down; callers needing the microseconds use
    // parseIsoUtcMicros.
    return QDateTime::fromMSecsSinceEpoch(floorDiv(*micros, 1000), Qt::UTC);
}

QString RssEpisode::formatIsoUtcMicros(qint64 microsSinceEpoch)
{
    return iso8601::formatUtcMicros(microsSinceEpoch);
}

QString RssEpisode::formatIsoUtc(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    const int year = d.year();
    // Years outside 0 to 9999 get a sign and six digits: 12345 becomes "+012345" and -44 becomes
    // "-000044". The absolute value is padded apart from the sign so that the zeros come after it.
    QString yearText = year >= 0 && year <= 9999
                           ? QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'))
                           : (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                                 QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(yearText)
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(t.msec(), 3, 10, QLatin1Char('0'));
}
