// The feed's field readers: show-note text, web addresses, durations and RFC 822 dates.
#include "services/podcast/podcast_feed_service.h"

#include "models/civil_date.h"

#include <QRegularExpression>

#include <gumbo.h>

#include <cstring>
#include <limits>

namespace {

// Decimal whole number with optional sign and blanks around it (ASCII white space), that fits in
// 64 bits.
std::optional<int64_t> decimalNumber(QStringView text)
{
    // QChar::isSpace would accept Unicode spaces too. This set is just the space and U+0009 to
    // U+000D.
    const auto blank = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u' ' || (u >= u'\t' && u <= u'\r');
    };
    qsizetype i = 0, n = text.size();
    while (i < n && blank(text[i]))
        ++i;
    while (n > i && blank(text[n - 1]))
        --n;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Blank text and a lone sign end here, so neither is read as zero.
    if (i == n)
        return std::nullopt;
    // Accumulated below zero, where the range reaches one further.
    int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        // The digit test comes first, so the subtraction sees only 0 to 9. For "42" the value goes
        // 0, -4, -42, and either builtin returning true means the number left the 64-bit range.
        if (u < u'0' || u > u'9' || __builtin_mul_overflow(value, int64_t(10), &value) ||
            __builtin_sub_overflow(value, int64_t(u - u'0'), &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart: "-9223372036854775808" was returned above,
    // while the same digits without the minus are refused here instead of overflowing in the
    // negation.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

using civil::daysFromCivil;

// ---- Show-note text ----

bool isTrimSpace(QChar c)
{
    const char16_t u = c.unicode();
    // The range up to U+200A leaves out the zero-width space U+200B, while U+FEFF counts as
    // trimmable.
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

QString trimAll(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isTrimSpace(s[b]))
        ++b;
    while (e > b && isTrimSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Collects text as a list of lines. Inline text gathers in current until a block boundary calls
// flush, so whoever fills it must flush once more at the end or lose the last line.
struct BlockText
{
    QStringList blocks;
    QString current;
    void flush()
    {
        QString t = trimAll(current);
        // Cleared even when nothing is left after trimming, so neighbouring boundaries such as the
        // end of one paragraph and the start of the next give no empty line.
        current.clear();
        if (!t.isEmpty())
            blocks.append(t);
    }
    void append(const char *utf8)
    {
        // Without the Unicode option \s matches ASCII white space only, so a no-break space inside
        // a line survives; trimAll removes it at the ends. Collapsing works per text node, so a
        // blank ending one node and a blank starting the next both stay.
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        QString text = QString::fromUtf8(utf8);
        text.replace(spaces, QStringLiteral(" "));
        current += text;
    }
};

// Walks the tree depth first, in document order. Elements outside the block list add no boundary,
// so the text of a link or bold run joins the line around it.
void visitNode(const GumboNode *node, BlockText &out)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        out.append(node->v.text.text);
        return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        break;
    default:
        return;
    }
    // A template node keeps its data in the same union member as an ordinary element, which is why
    // both kinds reach this point.
    const GumboElement &el = node->v.element;
    const GumboTag tag = el.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_HEAD)
        return;
    if (tag == GUMBO_TAG_BR) {
        out.flush();
        return;
    }
    const bool block = tag == GUMBO_TAG_LI || tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV ||
                       tag == GUMBO_TAG_SECTION || tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_UL ||
                       tag == GUMBO_TAG_OL || tag == GUMBO_TAG_BLOCKQUOTE || tag == GUMBO_TAG_H1 ||
                       tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
                       tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
    // Closes the text standing before the block, and the flush after the children closes the
    // block's own: "x<p>y</p>z" gives the lines x, y and z.
    if (block)
        out.flush();
    for (unsigned i = 0; i < el.children.length; ++i)
        visitNode(static_cast<const GumboNode *>(el.children.data[i]), out);
    if (block)
        out.flush();
}

} // namespace

bool isWebAddress(const QString &url)
{
    // What QUrl reads as the scheme, without parsing the whole address: the text before the first
    // colon, when no '/', '?' or '#' comes first. Only "http" and "https" count, in any ASCII case.
    QStringView text(url);
    while (!text.isEmpty() && text.front().isSpace())
        text = text.sliced(1);
    const auto hasScheme = [&text](QLatin1StringView scheme) {
        if (text.size() <= scheme.size() || text[scheme.size()] != u':')
            return false;
        for (qsizetype i = 0; i < scheme.size(); ++i) {
            // Setting bit 0x20 folds 'H' (0x48) onto 'h' (0x68). The scheme passed in must be
            // lower case.
            if ((text[i].unicode() | 0x20) != char16_t(scheme[i].unicode()))
                return false;
        }
        return true;
    };
    return hasScheme(QLatin1StringView("http")) || hasScheme(QLatin1StringView("https"));
}

// Makes blank text the same as absent text, so a caller that gets a value has a trimmed, non-empty
// one.
std::optional<QString> nullableText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

QString showNotePlainText(const QString &html)
{
    // Must outlive the parse output, whose nodes keep pointers into this buffer.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    BlockText text;
    const GumboNode *root = output->root;
    const GumboNode *body = nullptr;
    // The body is looked for among the root's direct children; without one the result is an empty
    // string.
    if (root && root->type == GUMBO_NODE_ELEMENT) {
        for (unsigned i = 0; i < root->v.element.children.length; ++i) {
            auto *child = static_cast<const GumboNode *>(root->v.element.children.data[i]);
            if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
                body = child;
        }
    }
    if (body) {
        for (unsigned i = 0; i < body->v.element.children.length; ++i)
            visitNode(static_cast<const GumboNode *>(body->v.element.children.data[i]), text);
        // Text after the last block, or notes with no markup at all, are still in current here.
        text.flush();
    }
    // Takes the same options as the parse, since they carry the allocator. The blocks are QString
    // copies and stay valid after the tree is gone.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return text.blocks.join(u'\n');
}

// Reads up to three colon-separated pieces counted from the right: "1:02:03" gives 3723000, "2:30"
// gives 150000 and "45" gives 45000. Pieces further left are ignored.
std::optional<int64_t> parseDurationMs(const QString &text)
{
    const QStringList pieces = text.trimmed().split(u':');
    auto piece = [&](qsizetype fromEnd) -> int64_t {
        const qsizetype i = pieces.size() - 1 - fromEnd;
        if (i < 0)
            return 0;
        // An unreadable or empty piece counts as zero, so text with no number in it gives 0 and
        // not an absent duration.
        return decimalNumber(pieces[i]).value_or(0);
    };
    int64_t total = 0;
    const int64_t parts[3] = {piece(2), piece(1), piece(0)};
    const int64_t factors[3] = {3600, 60, 1};
    for (int i = 0; i < 3; ++i) {
        int64_t scaled = 0;
        // Factors are scaled to milliseconds here, and a product or sum beyond 64 bits makes the
        // whole duration 0.
        if (__builtin_mul_overflow(parts[i], factors[i] * 1000, &scaled) ||
            __builtin_add_overflow(total, scaled, &total))
            return 0;
    }
    // Only a negative total is reported as absent.
    if (total < 0)
        return std::nullopt;
    return total;
}

// Minutes east of UTC, to be subtracted from local time. Absent, blank and unknown zones all give
// 0, so such a date is read as UTC.
int zoneOffsetMinutes(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    const QString t = text->trimmed();
    if (t.isEmpty())
        return 0;
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        const int sign = t.startsWith(u'-') ? -1 : 1;
        // For "+0530" the two characters after the sign give 5 and the rest gives 30, so the
        // result is 330; "-0800" gives -480.
        const int64_t hours = decimalNumber(QStringView(t).mid(1, 2)).value_or(0);
        const int64_t minutes = t.size() > 3 ? decimalNumber(QStringView(t).mid(3)).value_or(0) : 0;
        const int64_t total = hours * 60 + minutes;
        // Clamped before narrowing to int. The floor of 0 leaves the direction to the leading sign
        // alone.
        return sign * int(std::clamp<int64_t>(total, 0, 1'000'000));
    }
    static const QHash<QString, int> zones = {
        {QStringLiteral("ut"), 0},     {QStringLiteral("gmt"), 0},    {QStringLiteral("utc"), 0},
        {QStringLiteral("z"), 0},      {QStringLiteral("est"), -300}, {QStringLiteral("edt"), -240},
        {QStringLiteral("cst"), -360}, {QStringLiteral("cdt"), -300}, {QStringLiteral("mst"), -420},
        {QStringLiteral("mdt"), -360}, {QStringLiteral("pst"), -480}, {QStringLiteral("pdt"), -420}};
    return zones.value(t.toLower(), 0);
}

std::optional<QDateTime> parseRfc822Date(const std::optional<QString> &input)
{
    const auto micros = parseRfc822DateMicros(input);
    if (!micros)
        return std::nullopt;
    // Division truncates toward zero, so a negative remainder takes one more off to round down:
    // -1500 microseconds become -2 milliseconds, while -1000 stay -1.
    const qint64 ms = *micros / 1000 - (*micros % 1000 < 0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

namespace {

// A reading cursor over the RFC 822 form, matching exactly what the pattern
//   ^(?:[A-Za-z]{3},\s*)?([0-9]{1,2})\s+([A-Za-z]{3})[A-Za-z]*\s+([0-9]{2,4})\s+
//    ([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?:\s+([+-][0-9]{4}|[A-Za-z]{1,5}))?
// matches (ASCII classes, no end anchor), without a regular expression: a feed has one date per item.
struct DateCursor
{
    QStringView text;
    qsizetype at = 0;

    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    static bool isLetter(char16_t c) { return (c | 0x20) >= u'a' && (c | 0x20) <= u'z'; }
    static bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
    char16_t peek(qsizetype ahead = 0) const
    {
        // Past the end this yields 0, which is no digit, letter or space, so the loops and
        // lookaheads built on it need no bounds check of their own.
        return at + ahead < text.size() ? text[at + ahead].unicode() : char16_t(0);
    }
    // Up to max digits (greedy); their value, or -1 when fewer than min.
    int64_t digits(int min, int max)
    {
        // Digits stay consumed even when there are too few, so a caller that gets -1 has to give
        // up or work on a copy of the cursor.
        int64_t value = 0;
        int n = 0;
        while (n < max && isDigit(peek())) {
            value = value * 10 + (peek() - u'0');
            ++at;
            ++n;
        }
        return n >= min ? value : -1;
    }
    bool spaces()
    {
        const qsizetype from = at;
        while (isSpace(peek()))
            ++at;
        return at > from;
    }
};

int monthOf(QStringView name)
{
    // Three letters per month, compared only at multiples of three so that no match straddles two
    // names: "Sep" matches at offset 24, where m is 8, and gives 9.
    static constexpr char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    char lower[3];
    // Needs at least three characters, all ASCII letters, as the caller has checked; the narrowing
    // to char then loses nothing.
    for (int i = 0; i < 3; ++i)
        lower[i] = char(name[i].unicode() | 0x20);
    for (int m = 0; m < 12; ++m) {
        if (std::memcmp(kMonths + 3 * m, lower, 3) == 0)
            return m + 1;
    }
    return 0;
}

} // namespace

std::optional<qint64> parseRfc822DateMicros(const std::optional<QString> &input)
{
    if (!input)
        return std::nullopt;
    const QString text = input->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The ISO form starts with a sign or a digit.
    if (!DateCursor::isLetter(text.front().unicode())) {
        // A failed ISO read is not final, because an RFC 822 date without a weekday, such as "5
        // Jan 2024 10:00", starts with a digit too.
        if (auto iso = RssEpisode::parseIsoUtcMicros(text))
            return iso;
    }
    DateCursor c{text};
    // An optional weekday: three letters and a comma.
    if (DateCursor::isLetter(c.peek()) && DateCursor::isLetter(c.peek(1)) &&
        DateCursor::isLetter(c.peek(2)) && c.peek(3) == u',') {
        // Just past the comma. The weekday's letters are not compared with the date, and blanks
        // after it are optional.
        c.at = 4;
        c.spaces();
    }
    const int64_t day = c.digits(1, 2);
    if (day < 0 || !c.spaces())
        return std::nullopt;
    if (!DateCursor::isLetter(c.peek()) || !DateCursor::isLetter(c.peek(1)) ||
        !DateCursor::isLetter(c.peek(2)))
        return std::nullopt;
    // An unknown name gives 0, which is turned down further below, once the rest has been matched.
    const int month = monthOf(c.text.sliced(c.at, 3));
    c.at += 3;
    // Skips the rest of a longer name, so "January" reads like "Jan".
    while (DateCursor::isLetter(c.peek()))
        ++c.at;
    if (!c.spaces())
        return std::nullopt;
    int64_t year = c.digits(2, 4);
    if (year < 0 || !c.spaces())
        return std::nullopt;
    const int64_t hour = c.digits(1, 2);
    if (hour < 0 || c.peek() != u':')
        return std::nullopt;
    ++c.at;
    const int64_t minute = c.digits(2, 2);
    if (minute < 0)
        return std::nullopt;
    int64_t second = 0;
    // The colon is consumed only with two digits behind it; otherwise the seconds stay 0 and the
    // cursor stays put.
    if (c.peek() == u':' && DateCursor::isDigit(c.peek(1)) && DateCursor::isDigit(c.peek(2))) {
        ++c.at;
        second = c.digits(2, 2);
    }
    // An optional zone after white space: a numeric offset or up to five letters.
    std::optional<QString> zone;
    {
        // Tried on a copy, as the zone is optional: when nothing fits, zone stays empty and the
        // time counts as UTC.
        DateCursor z = c;
        if (z.spaces()) {
            const char16_t first = z.peek();
            if ((first == u'+' || first == u'-') && DateCursor::isDigit(z.peek(1)) &&
                DateCursor::isDigit(z.peek(2)) && DateCursor::isDigit(z.peek(3)) &&
                DateCursor::isDigit(z.peek(4))) {
                zone = z.text.sliced(z.at, 5).toString();
            } else if (DateCursor::isLetter(first)) {
                qsizetype n = 0;
                // Stops after five letters even if more follow, since the form has no end anchor.
                while (n < 5 && DateCursor::isLetter(z.peek(n)))
                    ++n;
                zone = z.text.sliced(z.at, n).toString();
            }
        }
    }
    if (month == 0)
        return std::nullopt;
    // Short years pivot at 70: 24 becomes 2024, 69 becomes 2069, 70 becomes 1970 and 99 becomes
    // 1999. Values from 100 up are kept.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    const int64_t days = daysFromCivil(year, month, day);
    int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    // Local time minus its offset is UTC: 1 Jan 1970 01:00 at "+0100" is 3600 - 3600 = 0, and a
    // western zone's negative offset moves the time later.
    seconds -= int64_t(zoneOffsetMinutes(zone)) * 60;
    return seconds * 1'000'000;
}

bool sameEpisodes(const QList<RssEpisode> &fetched, const QList<RssEpisode> &cached)
{
    // List equality covers length and order as well, so the same episodes in another order count
    // as different.
    return fetched == cached;
}
