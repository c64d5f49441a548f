/*
 * Downloads podcast RSS feeds, parses them into episodes and a channel description, and serves
 * episode lists from a cache that a fresh fetch then corrects. A fetch runs on its own thread with
 * a local event loop, parses the body there, and posts the result back to the application's
 * thread. Expat's callbacks fill small per-field captures, and an item is mapped to an episode
 * when it closes; a large body may be split at item boundaries among several parsers whose results
 * are joined in document order. Errors travel as exceptions, and the service layer logs them and
 * turns them into PodcastFeedException. Reading episodes hands out the cached list at once, while
 * a coroutine compares the fetched list with it and writes and reports only a changed one.
 */
#include "services/podcast/podcast_feed_service.h"

#include "models/civil_date.h"

#include "services/logger/app_logger.h"
#include "services/podcast/feed_stall_watch.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

#include <QCoroTask>

// Debian's expat is built with DTD support, which its header declares the amplification limits under.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <gumbo.h>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

// ---- PodcastFeedException ----

PodcastFeedException::PodcastFeedException(QString feedUrl_, QString cause_)
    : feedUrl(std::move(feedUrl_))
    , cause(std::move(cause_))
    , m_what(toString().toStdString())
{}

// The constructor calls this while it initialises m_what, so it may read only feedUrl and cause,
// which have to be declared before m_what.
QString PodcastFeedException::toString() const
{
    return QStringLiteral("PodcastFeedException(") + feedUrl + QStringLiteral(", ") + cause +
           QStringLiteral(")");
}

namespace {

// Text for a caught error. The error must not be null, since rethrowing a null exception pointer
// is undefined. It is rethrown because an exception_ptr does not reveal its type in any other way.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PodcastFeedException &e) {
        return e.toString();
    } catch (...) {
        return AppLogger::describe(std::current_exception());
    }
}

// Failures of the fetch and of the parser are raised through this as plain runtime errors;
// loadFeedTask later adds the feed's address to them.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Decimal whole number with optional sign and blanks around it (ASCII white space), that fits in
// 64 bits.
std::optional<int64_t> decimalNumber(QStringView text)
{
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
    // Nothing is left after the blanks and the sign: an empty text or a lone "-" is no number, not
    // zero.
    if (i == n)
        return std::nullopt;
    // Accumulated below zero, where the range reaches one further.
    int64_t value = 0;
    // For "42" the value goes 0, -4, -42 and is negated at the end. Working below zero lets
    // "-9223372036854775808" pass without overflowing on the way.
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9' || __builtin_mul_overflow(value, int64_t(10), &value) ||
            __builtin_sub_overflow(value, int64_t(u - u'0'), &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    // The digits 9223372036854775808 without a minus sign end up here: their negation does not fit
    // in 64 bits.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

using civil::daysFromCivil;

// ---- Worker threads ----

// Fetch threads still running when the application object goes away are stopped and joined, so
// none outlives the objects it posts its result to.
class FeedWorkerTracker : public QObject
{
public:
    explicit FeedWorkerTracker(QObject *parent)
        : QObject(parent)
    {}
    // quit() ends the event loop in which fetchAndParseFeed waits, which makes it throw "fetch
    // cancelled". A thread that is already parsing finishes that first, and wait() blocks until
    // then.
    ~FeedWorkerTracker() override
    {
        QSet<QThread *> running;
        {
            // Only the copy is made under the lock. Waiting with the mutex held would block anyone
            // calling add() or remove() for as long as the threads take to end.
            QMutexLocker lock(&m_mutex);
            running = m_threads;
        }
        for (QThread *t : running) {
            t->quit();
            t->wait();
        }
    }
    void add(QThread *t)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.insert(t);
    }
    void remove(QThread *t)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.remove(t);
    }

    // The tracker is a child of the application object and is deleted with it. The QPointer then
    // reads null, so a later application object gets a tracker of its own. As a QObject has to be
    // created in its parent's thread, the first call belongs on the application's thread.
    static FeedWorkerTracker *instance()
    {
        static QPointer<FeedWorkerTracker> tracker;
        if (!tracker)
            tracker = new FeedWorkerTracker(QCoreApplication::instance());
        return tracker;
    }

private:
    QMutex m_mutex;
    QSet<QThread *> m_threads;
};

// ---- Parsing ----

enum Field
{
    // The values index both kFieldNames and ItemState::fields, so a new field needs its name at
    // the same position in kFieldNames. FieldCount stays last, as it sizes both arrays.
    Enclosure,
    Guid,
    Title,
    PubDate,
    Duration,
    Description,
    Image,
    Explicit,
    FieldCount
};

// Element names as written in feeds (prefix included), compared with the parser's UTF-8 names.
constexpr std::array<const char *, FieldCount> kFieldNames = {
    "enclosure",       "guid",        "title",        "pubDate",
    "itunes:duration", "description", "itunes:image", "itunes:explicit"};

// The first element of a name below some ancestor, and the text collected below it (UTF-8, as the
// parser gives it: it becomes a QString once, when the item is mapped).
struct Capture
{
    // Stays true after the element has closed, which is what makes a second element of the same
    // name in the same scope be ignored.
    bool found = false;
    int depth = -1; // depth of the element while its text is being collected, -1 once closed
    QByteArray bytes;
    // Used for the enclosure's url and the image's href. Those captures leave depth at -1, so they
    // collect no text.
    QString attribute;
    QString text() const { return QString::fromUtf8(bytes); }
};

// Limits on what an internal DTD may declare; entity expansion itself is bounded by the parser's
// amplification limit, which starts counting early.
constexpr int kMaxEntityDeclarations = 256;
// Compared with the sum of the value lengths of all entities declared in the document, not with
// each one by itself.
constexpr qsizetype kMaxEntityValueChars = 64 * 1024;

// What has been read of the one item that is open. Each item starts with a fresh one, so no text
// carries over from the item before.
struct ItemState
{
    std::array<Capture, FieldCount> fields;
};

// Turns a closed item into an episode, or into nothing when its first enclosure has no http or
// https address, since there would be nothing to play. The other fields are optional: a missing or
// unusable one does not cost the item its place in the list.
std::optional<RssEpisode> mapEpisode(ItemState &item)
{
    auto &f = item.fields;
    const QString audioUrl = f[Enclosure].attribute.trimmed();
    if (audioUrl.isEmpty() || !isWebAddress(audioUrl))
        return std::nullopt;
    RssEpisode e;
    e.audioUrl = audioUrl;
    const QString guid = f[Guid].text().trimmed();
    // The audio address stands in for a missing or blank guid, and the flag lets users of the
    // episode tell such an identity from one the feed gave.
    e.guidIsFallback = guid.isEmpty();
    e.guid = guid.isEmpty() ? audioUrl : guid;
    e.title = f[Title].text().trimmed();
    if (f[PubDate].found)
        e.setPublishedAtUtcMicros(parseRfc822DateMicros(f[PubDate].text()));
    if (f[Duration].found)
        e.durationMs = parseDurationMs(f[Duration].text());
    e.description = f[Description].text();
    if (f[Image].found) {
        // An href that is blank or no web address leaves imageUrl unset instead of passing on an
        // address that could not be loaded.
        auto image = nullableText(f[Image].attribute);
        if (image && isWebAddress(*image))
            e.imageUrl = image;
    }
    if (f[Explicit].found) {
        const QString v = f[Explicit].text().trimmed().toLower();
        e.isExplicit = v == u"yes" || v == u"true" || v == u"explicit";
    }
    return e;
}

// The summary is used only when the description is blank after trimming. Both are treated as HTML
// and reduced to plain text.
QString channelDescriptionOf(const Capture &description, const Capture &summary)
{
    QString source = description.text().trimmed();
    if (source.isEmpty())
        source = summary.text().trimmed();
    if (source.isEmpty())
        return {};
    return showNotePlainText(source);
}

// ---- Show-note text ----

bool isTrimSpace(QChar c)
{
    // Wider than QChar::isSpace: U+FEFF, a zero-width mark that may be left at the edge of a text,
    // counts as blank here too.
    const char16_t u = c.unicode();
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

// Collects the text of an HTML tree as lines: current is the line being built, blocks the finished
// ones.
struct BlockText
{
    QStringList blocks;
    QString current;
    // Ends the current line. A blank one is dropped, so nested or adjacent block elements, which
    // flush several times in a row, do not produce empty lines.
    void flush()
    {
        QString t = trimAll(current);
        current.clear();
        if (!t.isEmpty())
            blocks.append(t);
    }
    void append(const char *utf8)
    {
        // Line breaks and indentation in the HTML source are only spacing, so each run of white
        // space within a node becomes one space. Real line ends come from flush() alone.
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        QString text = QString::fromUtf8(utf8);
        text.replace(spaces, QStringLiteral(" "));
        current += text;
    }
};

// Walks the tree depth first in document order, so text is appended in reading order. Inline
// elements only pass on their children: "<p>a<b>b</b></p>c" gives the lines "ab" and "c".
void visitNode(const GumboNode *node, BlockText &out)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        out.append(node->v.text.text);
        return;
    // The node's v is a union, and v.element may be read only for these two types. The types
    // handled by the default branch, such as comments, contribute nothing.
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        break;
    default:
        return;
    }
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
    // The flush before the children keeps text standing in front of the block on a line of its
    // own; the one after them does the same for what follows.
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
    // The length test comes first so that the look at the colon stays inside the text. For
    // "https:" the try with "http" finds an 's' where the colon should be and fails, and the
    // second try matches. Setting bit 0x20 turns 'H' (0x48) into 'h' (0x68).
    const auto hasScheme = [&text](QLatin1StringView scheme) {
        if (text.size() <= scheme.size() || text[scheme.size()] != u':')
            return false;
        for (qsizetype i = 0; i < scheme.size(); ++i) {
            if ((text[i].unicode() | 0x20) != char16_t(scheme[i].unicode()))
                return false;
        }
        return true;
    };
    return hasScheme(QLatin1StringView("http")) || hasScheme(QLatin1StringView("https"));
}

// Makes blank text the same as no text, and trims the rest, so callers need to test only one
// condition.
std::optional<QString> nullableText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Parses the HTML and returns one line for each block or line break. "<p>One</p>Two<br>Three"
// becomes "One", "Two" and "Three" joined by newlines.
QString showNotePlainText(const QString &html)
{
    // Kept in a variable because the parse tree holds pointers into this buffer: it has to live
    // until the output is destroyed.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    BlockText text;
    const GumboNode *root = output->root;
    const GumboNode *body = nullptr;
    // The HTML parser supplies the html and body elements even for a bare fragment, so plain text
    // is found below body as well.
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
        // Text after the last block, or a note without any block element, is still in current at
        // this point.
        text.flush();
    }
    // By now the lines are copies in QStrings, so the tree can go.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return text.blocks.join(u'\n');
}

// Reads "h:m:s", "m:s" or plain seconds by taking the pieces from the end. "1:02:03" gives 3600000
// + 120000 + 3000 = 3723000 ms, and "90" gives 90000. A piece that is missing or no whole number
// counts as 0, and pieces before the last three are ignored. A total below zero gives no value;
// one that overflows gives 0.
std::optional<int64_t> parseDurationMs(const QString &text)
{
    const QStringList pieces = text.trimmed().split(u':');
    auto piece = [&](qsizetype fromEnd) -> int64_t {
        const qsizetype i = pieces.size() - 1 - fromEnd;
        if (i < 0)
            return 0;
        return decimalNumber(pieces[i]).value_or(0);
    };
    int64_t total = 0;
    const int64_t parts[3] = {piece(2), piece(1), piece(0)};
    const int64_t factors[3] = {3600, 60, 1};
    for (int i = 0; i < 3; ++i) {
        int64_t scaled = 0;
        if (__builtin_mul_overflow(parts[i], factors[i] * 1000, &scaled) ||
            __builtin_add_overflow(total, scaled, &total))
            return 0;
    }
    if (total < 0)
        return std::nullopt;
    return total;
}

// Minutes east of UTC. "-0530" has the hours 5 and the minutes 30, so 330, and returns -330. No
// zone, a blank one or an unknown name counts as UTC.
int zoneOffsetMinutes(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    const QString t = text->trimmed();
    if (t.isEmpty())
        return 0;
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        const int sign = t.startsWith(u'-') ? -1 : 1;
        const int64_t hours = decimalNumber(QStringView(t).mid(1, 2)).value_or(0);
        const int64_t minutes = t.size() > 3 ? decimalNumber(QStringView(t).mid(3)).value_or(0) : 0;
        const int64_t total = hours * 60 + minutes;
        // Clamped before the conversion to int, because the minutes are read from the whole rest
        // of the text and may be far larger than an int.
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
    // Division rounds towards zero, so a negative remainder takes one more off to round down: -1
    // microsecond becomes -1 ms, not 0. Times before 1970 thus round in the same direction as
    // later ones.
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
    // Past the end this gives 0, which is neither digit, letter nor space. The checks in the date
    // parser can therefore look ahead without testing the length first.
    char16_t peek(qsizetype ahead = 0) const
    {
        return at + ahead < text.size() ? text[at + ahead].unicode() : char16_t(0);
    }
    // Up to max digits (greedy); their value, or -1 when fewer than min.
    int64_t digits(int min, int max)
    {
        int64_t value = 0;
        int n = 0;
        while (n < max && isDigit(peek())) {
            value = value * 10 + (peek() - u'0');
            ++at;
            ++n;
        }
        // The cursor has moved over the digits even when there were too few, so after -1 the
        // caller has to give up or work on a copy.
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

// Month number from 1 to 12, or 0 for an unknown name. The name must have at least three ASCII
// letters, which the caller has checked. "Sep" is found at offset 24 of the table, so m is 8 and
// the result 9.
int monthOf(QStringView name)
{
    static constexpr char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    char lower[3];
    for (int i = 0; i < 3; ++i)
        lower[i] = char(name[i].unicode() | 0x20);
    // Steps by whole names, so letters that straddle two of them, such as "anf", do not match.
    for (int m = 0; m < 12; ++m) {
        if (std::memcmp(kMonths + 3 * m, lower, 3) == 0)
            return m + 1;
    }
    return 0;
}

} // namespace

// Microseconds since 1970 in UTC, or nothing when the text has neither accepted form. "Thu, 01 Jan
// 1970 02:00:00 +0200" gives 7200 s for the local time, less 120 minutes for the zone, so 0.
std::optional<qint64> parseRfc822DateMicros(const std::optional<QString> &input)
{
    if (!input)
        return std::nullopt;
    const QString text = input->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The ISO form starts with a sign or a digit.
    if (!DateCursor::isLetter(text.front().unicode())) {
        // A failed ISO reading is not final: "1 Jul 2025 10:00" starts with a digit too and is
        // read below.
        if (auto iso = RssEpisode::parseIsoUtcMicros(text))
            return iso;
    }
    DateCursor c{text};
    // An optional weekday: three letters and a comma.
    if (DateCursor::isLetter(c.peek()) && DateCursor::isLetter(c.peek(1)) &&
        DateCursor::isLetter(c.peek(2)) && c.peek(3) == u',') {
        // Position 4 is just behind the comma. The white space after it may be missing, so the
        // result of spaces() does not matter.
        c.at = 4;
        c.spaces();
    }
    const int64_t day = c.digits(1, 2);
    if (day < 0 || !c.spaces())
        return std::nullopt;
    if (!DateCursor::isLetter(c.peek()) || !DateCursor::isLetter(c.peek(1)) ||
        !DateCursor::isLetter(c.peek(2)))
        return std::nullopt;
    const int month = monthOf(c.text.sliced(c.at, 3));
    c.at += 3;
    // Skips the rest of a month written out, as in "September"; only its first three letters
    // count.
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
    // Seconds may be missing. A colon without two digits behind it is left unread, and as text
    // after the matched part is allowed, the date still counts.
    int64_t second = 0;
    if (c.peek() == u':' && DateCursor::isDigit(c.peek(1)) && DateCursor::isDigit(c.peek(2))) {
        ++c.at;
        second = c.digits(2, 2);
    }
    // An optional zone after white space: a numeric offset or up to five letters.
    std::optional<QString> zone;
    {
        // A zone that fits neither form is no error: zone stays empty, and the time is taken as
        // UTC.
        DateCursor z = c;
        if (z.spaces()) {
            const char16_t first = z.peek();
            if ((first == u'+' || first == u'-') && DateCursor::isDigit(z.peek(1)) &&
                DateCursor::isDigit(z.peek(2)) && DateCursor::isDigit(z.peek(3)) &&
                DateCursor::isDigit(z.peek(4))) {
                zone = z.text.sliced(z.at, 5).toString();
            } else if (DateCursor::isLetter(first)) {
                qsizetype n = 0;
                while (n < 5 && DateCursor::isLetter(z.peek(n)))
                    ++n;
                zone = z.text.sliced(z.at, n).toString();
            }
        }
    }
    // A word such as "Foo" has the form of a month but names none, so the date is refused.
    if (month == 0)
        return std::nullopt;
    // Two-digit years turn at 70: 69 becomes 2069, while 70 becomes 1970 and 99 becomes 1999.
    // Years from 100 on are taken as written.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    const int64_t days = daysFromCivil(year, month, day);
    // Hour, minute and second enter the sum without a range check, so 24:00 is midnight of the
    // next day and a leap second, 23:59:60, the same instant. The zone is subtracted because local
    // time east of Greenwich is ahead of UTC.
    int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    seconds -= int64_t(zoneOffsetMinutes(zone)) * 60;
    return seconds * 1'000'000;
}

// List equality goes by length and position, so the same episodes in another order count as a
// change and are written to the cache again.
bool sameEpisodes(const QList<RssEpisode> &fetched, const QList<RssEpisode> &cached)
{
    return fetched == cached;
}

namespace {

// XML_Parse takes its length as an int, so a body is handed over in pieces that fit one whatever
// its size.
constexpr qsizetype kChunkBytes = 256 * 1024;

// One pass of expat over the document's UTF-8 bytes: the channel is found, its items are mapped as
// they close, and nothing of the document is kept beyond the texts of the fields being read.
class FeedParser
{
public:
    enum class Mode
    {
        Document,
        // A run of the channel's children on its own, inside a wrapper element standing for the
        // channel.
        ChannelRun
    };

    // Created without expat's namespace handling, so names such as "itunes:image" arrive with the
    // prefix as written, and a run cut out of the document needs no declaration of it. In a run
    // the wrapper's own start tag raises the depth from -1 to 0, which puts the items at depth 1
    // as in a whole document.
    explicit FeedParser(Mode mode = Mode::Document)
        : m_parser(XML_ParserCreate("UTF-8")) // UTF-8 whatever the document declares
    {
        if (mode == Mode::ChannelRun) {
            m_channelSeen = m_inChannel = true;
            m_depth = -1; // the wrapper is the channel, at depth 0
        }
        if (!m_parser)
            fail(QStringLiteral("cannot start the XML parser"));
        // The callbacks get this address back as their first argument, so the object must stay
        // where it was built. Copying is deleted for that reason too, which also rules out moving.
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &FeedParser::onStart, &FeedParser::onEnd);
        XML_SetCharacterDataHandler(m_parser, &FeedParser::onText);
        XML_SetEntityDeclHandler(m_parser, &FeedParser::onEntityDeclaration);
        // External entities are never loaded; their references are left out.
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(m_parser, 1024 * 1024);
    }
    ~FeedParser() { XML_ParserFree(m_parser); }
    FeedParser(const FeedParser &) = delete;
    FeedParser &operator=(const FeedParser &) = delete;

    ParsedFeed parse(QByteArrayView utf8)
    {
        feed(utf8, true);
        return finish();
    }

    // The next bytes of the document; last ends it.
    void feed(QByteArrayView utf8, bool last)
    {
        qsizetype offset = 0;
        // The body runs at least once, so even an empty view reaches XML_Parse with the final flag
        // and the document is properly ended. Of 600 KiB, the pieces are 256, 256 and 88 KiB, and
        // only the third can be final.
        do {
            const qsizetype n = std::min(kChunkBytes, utf8.size() - offset);
            const bool final = last && offset + n == utf8.size();
            // Errors are thrown here, after expat has returned. The callbacks run inside C code,
            // so they report a refusal through stop() instead of throwing it.
            if (XML_Parse(m_parser, utf8.data() + offset, int(n), final) != XML_STATUS_OK)
                raise();
            offset += n;
        } while (offset < utf8.size());
    }

    // To be called once, after the last feed(): the result is moved out. A channel without items
    // is a valid, empty feed, while a document without a channel is an error.
    ParsedFeed finish()
    {
        if (!m_channelSeen)
            fail(QStringLiteral("channel not found"));
        m_parsed.channelDescription = channelDescriptionOf(m_channelDescription, m_channelSummary);
        return std::move(m_parsed);
    }

    // What a run of the channel's children found: its episodes and its first channel-description
    // candidates, merged by the caller in document order.
    QList<RssEpisode> takeEpisodes() { return std::move(m_parsed.episodes); }
    // The reference points into the parser, so the parser has to outlive its use.
    const Capture &channelDescription() const { return m_channelDescription; }
    const Capture &channelSummary() const { return m_channelSummary; }

    // The run's bytes parsed inside the wrapper.
    void parseChannelRun(QByteArrayView utf8)
    {
        // A run is a row of sibling items, whereas XML demands a single root element. The
        // wrapper's start and end tags supply it.
        feed("<channel-run>", false);
        feed(utf8, false);
        feed("</channel-run>", true);
    }

private:
    // A reason set by stop() comes first, because expat itself would report only that parsing was
    // aborted. Expat counts columns from 0, hence the added 1.
    [[noreturn]] void raise()
    {
        if (!m_failure.isEmpty())
            fail(m_failure);
        fail(QStringLiteral("XML error at line %1, column %2: %3")
                 .arg(XML_GetCurrentLineNumber(m_parser))
                 .arg(XML_GetCurrentColumnNumber(m_parser) + 1)
                 .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(m_parser)))));
    }
    void stop(const QString &why)
    {
        m_failure = why;
        // XML_FALSE makes the stop final. XML_Parse then returns an error, and feed() turns
        // m_failure into the exception.
        XML_StopParser(m_parser, XML_FALSE);
    }

    static QString attribute(const XML_Char **attributes, const char *name)
    {
        // Expat passes names and values alternately, ended by a null pointer. A missing attribute
        // gives an empty string, which mapEpisode treats as no address.
        for (const XML_Char **a = attributes; *a; a += 2) {
            if (std::strcmp(a[0], name) == 0)
                return QString::fromUtf8(a[1]);
        }
        return {};
    }

    static void XMLCALL onStart(void *self, const XML_Char *name, const XML_Char **attributes)
    {
        auto &p = *static_cast<FeedParser *>(self);
        if (!p.m_inChannel) {
            // Only the first channel is read: m_channelSeen stays set after it has closed.
            if (!p.m_channelSeen && std::strcmp(name, "channel") == 0) {
                p.m_channelSeen = p.m_inChannel = true;
                p.m_depth = 0;
            }
            return;
        }
        const int depth = ++p.m_depth;
        // Only a direct child of the channel opens an item. An element named "item" deeper down is
        // ordinary content and must not replace the item being read.
        if (depth == 1 && !p.m_item && std::strcmp(name, "item") == 0) {
            p.m_item.emplace();
            return;
        }
        // Tested before the check for an open item, so an item's description can fill the
        // channel's capture and the item's own at the same time. The depth does not matter, only
        // which comes first.
        if (!p.m_channelDescription.found && std::strcmp(name, "description") == 0) {
            p.m_channelDescription.found = true;
            p.m_channelDescription.depth = depth;
        }
        if (!p.m_channelSummary.found && std::strcmp(name, "itunes:summary") == 0) {
            p.m_channelSummary.found = true;
            p.m_channelSummary.depth = depth;
        }
        if (!p.m_item)
            return;
        for (int i = 0; i < FieldCount; ++i) {
            Capture &c = p.m_item->fields[size_t(i)];
            if (c.found || std::strcmp(name, kFieldNames[size_t(i)]) != 0)
                continue;
            // Set at the start tag, so the first element of a name wins even when it turns out to
            // be empty.
            c.found = true;
            if (i == Enclosure)
                c.attribute = attribute(attributes, "url");
            else if (i == Image)
                c.attribute = attribute(attributes, "href");
            else
                c.depth = depth;
        }
    }

    static void XMLCALL onEnd(void *self, const XML_Char *)
    {
        auto &p = *static_cast<FeedParser *>(self);
        if (!p.m_inChannel)
            return;
        const int depth = p.m_depth;
        if (depth == 0) {
            p.m_inChannel = false; // the rest of the document is only checked
            return;
        }
        // A capture closes only at the depth where it was opened. Markup nested inside it ends at
        // a greater depth and leaves it collecting.
        if (p.m_channelDescription.depth == depth)
            p.m_channelDescription.depth = -1;
        if (p.m_channelSummary.depth == depth)
            p.m_channelSummary.depth = -1;
        if (p.m_item) {
            for (auto &c : p.m_item->fields) {
                if (c.depth == depth)
                    c.depth = -1;
            }
            // The item's own end tag. Its fields have closed by now, so it can be mapped, and the
            // reset frees its texts before the next item begins.
            if (depth == 1) {
                if (auto episode = mapEpisode(*p.m_item))
                    p.m_parsed.episodes.append(std::move(*episode));
                p.m_item.reset();
            }
        }
        --p.m_depth;
    }

    // Every capture whose element is still open receives the text below it.
    static void XMLCALL onText(void *self, const XML_Char *text, int length)
    {
        auto &p = *static_cast<FeedParser *>(self);
        if (!p.m_inChannel)
            return;
        // Expat may deliver one text in several calls, and the pieces do not end in a zero byte,
        // so bytes are appended by their length and decoded later as a whole.
        if (p.m_channelDescription.depth >= 0)
            p.m_channelDescription.bytes.append(text, length);
        if (p.m_channelSummary.depth >= 0)
            p.m_channelSummary.bytes.append(text, length);
        if (p.m_item) {
            for (auto &c : p.m_item->fields) {
                if (c.depth >= 0)
                    c.bytes.append(text, length);
            }
        }
    }

    static void XMLCALL onEntityDeclaration(void *self, const XML_Char *, int, const XML_Char *,
                                            int valueLength, const XML_Char *, const XML_Char *,
                                            const XML_Char *, const XML_Char *)
    {
        // Both counts run over the whole document: 256 declarations pass, and the 257th stops the
        // parser. Whichever limit is hit, the parse ends as a failure.
        auto &p = *static_cast<FeedParser *>(self);
        if (++p.m_entityDeclarations > kMaxEntityDeclarations)
            p.stop(QStringLiteral("document type declares too many entities"));
        p.m_entityValueBytes += std::max(valueLength, 0);
        if (p.m_entityValueBytes > kMaxEntityValueChars)
            p.stop(QStringLiteral("document type declares oversized entities"));
    }

    XML_Parser m_parser;
    ParsedFeed m_parsed;
    // Stays true once the channel has been entered, while m_inChannel is true only between its
    // tags. Together they tell "not yet reached" from "already over".
    bool m_channelSeen = false;
    bool m_inChannel = false;
    int m_depth = 0; // the channel element is depth 0
    Capture m_channelDescription;
    Capture m_channelSummary;
    // Holds a value from an item's start tag to its end tag.
    std::optional<ItemState> m_item;
    int m_entityDeclarations = 0;
    qsizetype m_entityValueBytes = 0;
    QString m_failure;
};

} // namespace

// For text already decoded. It takes one pass on the calling thread, without splitting. A leading
// U+FEFF would become the three bytes removed here.
ParsedFeed parseFeed(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.startsWith("\xEF\xBB\xBF"))
        utf8.remove(0, 3);
    return FeedParser().parse(utf8);
}

namespace {

// Where the items of the first channel lie: the channel's children from its first item up to its
// end tag, and where each of its items starts. Found by a scan that knows only markup (comments,
// CDATA sections, processing instructions, quoted attribute values): none for a document with a
// document type declaration (its entities would be needed below), without items, or whose markup it
// cannot follow. The parsers check everything again.
struct ChannelLayout
{
    qsizetype firstItem = -1;
    qsizetype channelEnd = -1;
    QList<qsizetype> itemStarts;
};

std::optional<ChannelLayout> scanChannelLayout(QByteArrayView doc)
{
    const char *const data = doc.data();
    const qsizetype size = doc.size();
    auto startsWith = [&](qsizetype at, QByteArrayView what) {
        return size - at >= what.size() && std::memcmp(data + at, what.data(), size_t(what.size())) == 0;
    };
    // Gives a position in the whole document, or -1. A start beyond the end is clamped, so the
    // search then just finds nothing.
    auto find = [&](qsizetype from, QByteArrayView what) -> qsizetype {
        const QByteArrayView rest = doc.sliced(std::min(from, size));
        const qsizetype at = rest.indexOf(what);
        return at < 0 ? -1 : from + at;
    };
    // The tag's name, compared without building it.
    auto nameIs = [&](qsizetype at, QByteArrayView name) {
        if (!startsWith(at, name))
            return false;
        const qsizetype end = at + name.size();
        if (end >= size)
            return false;
        // The character after the name has to end it, or "items" would pass for "item".
        const char c = data[end];
        return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    ChannelLayout layout;
    // Number of open elements. In rss > channel > item, rss starts at depth 0 and channel at 1, so
    // channelDepth is 1 and items start at depth 2. The channel's end tag brings the depth back to
    // 1, which marks channelEnd.
    int depth = 0;
    int channelDepth = -1;
    qsizetype pos = 0;
    while (pos < size) {
        const void *found = std::memchr(data + pos, '<', size_t(size - pos));
        if (!found)
            return std::nullopt;
        const qsizetype lt = static_cast<const char *>(found) - data;
        const qsizetype at = lt + 1;
        if (startsWith(at, "!--")) {
            const qsizetype end = find(at + 3, "-->");
            if (end < 0)
                return std::nullopt;
            pos = end + 3;
        } else if (startsWith(at, "![CDATA[")) {
            const qsizetype end = find(at + 8, "]]>");
            if (end < 0)
                return std::nullopt;
            pos = end + 3;
        } else if (startsWith(at, "?")) {
            const qsizetype end = find(at + 1, "?>");
            if (end < 0)
                return std::nullopt;
            pos = end + 2;
        } else if (startsWith(at, "!")) {
            // Comments and CDATA sections start with '!' as well, so this test has to come after
            // theirs.
            return std::nullopt; // a document type declaration
        } else {
            // A start or end tag: its end is the first '>' outside quoted attribute values.
            qsizetype end = at;
            // Holds the quote character that opened a value, so that the other kind, or a '>' as
            // in title="1 > 0", does not end it.
            char quote = 0;
            for (; end < size; ++end) {
                const char c = data[end];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= size)
                return std::nullopt;
            if (data[at] == '/') {
                if (--depth < 0)
                    return std::nullopt;
                if (channelDepth >= 0 && depth == channelDepth) {
                    // Points at the '<' of the end tag, so that the tag itself goes to the parser
                    // of the rest and not to the last run. The remainder of the document is left
                    // to that parser.
                    layout.channelEnd = lt;
                    break;
                }
            } else {
                const bool empty = data[end - 1] == '/';
                if (channelDepth < 0 && nameIs(at, "channel")) {
                    channelDepth = depth;
                } else if (channelDepth >= 0 && depth == channelDepth + 1 && nameIs(at, "item")) {
                    if (layout.firstItem < 0)
                        layout.firstItem = lt;
                    layout.itemStarts.append(lt);
                }
                // An empty element such as <item/> has no end tag to lower the depth again, so it
                // must not raise it.
                if (!empty)
                    ++depth;
            }
            pos = end + 1;
        }
    }
    if (layout.firstItem < 0 || layout.channelEnd < 0)
        return std::nullopt;
    return layout;
}

// A large feed is parsed as runs of its items side by side, one parser each, and one more for what
// lies around them; the results are joined in document order and equal one pass over the whole.
// Anything a run or the rest cannot parse is parsed again in one pass, which words the error.
std::optional<ParsedFeed> parseInRuns(QByteArrayView doc, const FeedParseOptions &options)
{
    // At most 8 threads, the calling one included. A request of 0 or less means as many as the
    // machine suggests. An empty return anywhere in this method tells parseUtf8 to take one pass
    // instead.
    const int threads = std::min(options.threads > 0 ? options.threads : QThread::idealThreadCount(), 8);
    if (threads < 2 || doc.size() < options.minParallelBytes)
        return std::nullopt;
    const auto layout = scanChannelLayout(doc);
    if (!layout || layout->itemStarts.size() < 2)
        return std::nullopt;

    // Cuts at the items nearest to equal shares of the bytes.
    const qsizetype span = layout->channelEnd - layout->firstItem;
    QList<qsizetype> cuts{layout->firstItem};
    for (int i = 1; i < threads; ++i) {
        const qsizetype target = layout->firstItem + span * i / threads;
        // The scan records item starts in ascending order, as lower_bound needs. With the first
        // item at 100, a span of 1000 and 4 threads, the targets are 350, 600 and 850, and each
        // cut is the first item at or after its target. Where one long item covers two targets,
        // the second finds the same cut and is skipped, which leaves fewer runs.
        const auto it = std::lower_bound(layout->itemStarts.begin(), layout->itemStarts.end(), target);
        if (it != layout->itemStarts.end() && *it > cuts.last())
            cuts.append(*it);
    }
    cuts.append(layout->channelEnd);
    const qsizetype runs = cuts.size() - 1;

    struct Run
    {
        std::optional<FeedParser> parser;
        bool failed = false;
    };
    // Created at full size and not grown later: a Run cannot be moved, and the threads work on
    // their own elements by index, which is also why they need no lock.
    std::vector<Run> results(static_cast<size_t>(runs));
    auto parseRun = [&](qsizetype i) {
        // An exception leaving a thread's function would end the whole process, so a failure is
        // only noted and looked at after the join.
        try {
            Run &run = results[size_t(i)];
            run.parser.emplace(FeedParser::Mode::ChannelRun);
            run.parser->parseChannelRun(doc.sliced(cuts[i], cuts[i + 1] - cuts[i]));
        } catch (...) {
            results[size_t(i)].failed = true;
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(runs - 1));
    for (qsizetype i = 1; i < runs; ++i) {
        try {
            workers.emplace_back(parseRun, i);
        } catch (const std::system_error &) {
            parseRun(i); // no thread to be had: here, then
        }
    }
    // The calling thread takes the first run itself, after the others have started.
    parseRun(0);

    // Meanwhile the rest: the document up to the first item, then from the channel's end tag.
    std::optional<ParsedFeed> parsed;
    // Copies, because the parser they come from is gone at the end of the try block while the
    // search for the description below still needs them.
    Capture headDescription, headSummary;
    try {
        FeedParser rest;
        // The two pieces join up to a document whose channel merely lacks its items, so everything
        // around the items is still checked by a real parser.
        rest.feed(doc.first(layout->firstItem), false);
        headDescription = rest.channelDescription();
        headSummary = rest.channelSummary();
        rest.feed(doc.sliced(layout->channelEnd), true);
        parsed = rest.finish();
    } catch (...) {
    }
    // Comes before every return below: the threads use local variables of this method, and
    // destroying a std::thread that has not been joined ends the process.
    for (auto &worker : workers)
        worker.join();
    if (!parsed)
        return std::nullopt;
    for (Run &run : results) {
        if (run.failed)
            return std::nullopt;
        parsed->episodes.append(run.parser->takeEpisodes());
    }
    // The channel's description is the first found anywhere in the channel (an item's counts).
    const Capture *description = &headDescription;
    const Capture *summary = &headSummary;
    // Goes by found, not by whether there is text, because a single pass also keeps the first
    // element even if it is blank. It replaces the description that finish() made from the head
    // alone.
    for (const Run &run : results) {
        if (!description->found)
            description = &run.parser->channelDescription();
        if (!summary->found)
            summary = &run.parser->channelSummary();
    }
    parsed->channelDescription = channelDescriptionOf(*description, *summary);
    return parsed;
}

ParsedFeed parseUtf8(QByteArrayView utf8, const FeedParseOptions &options)
{
    if (auto parsed = parseInRuns(utf8, options))
        return std::move(*parsed);
    return FeedParser().parse(utf8);
}

} // namespace

ParsedFeed parseFeedBytes(const QByteArray &body, const FeedParseOptions &options)
{
    // UTF-8 whatever the document declares; malformed sequences become U+FFFD (the common, valid
    // body goes to the parser as it is).
    QByteArrayView bytes(body);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // A valid body is parsed through a view of the caller's bytes, without a copy. Otherwise the
    // repaired copy is a temporary that lives until parseUtf8 has returned, and the result holds
    // no reference to it.
    if (bytes.isValidUtf8())
        return parseUtf8(bytes, options);
    return parseUtf8(QString::fromUtf8(bytes).toUtf8(), options);
}

// Blocks the calling thread until the feed is loaded and parsed, and throws on any failure.
// Meanwhile a local event loop serves the reply, so it belongs on a worker thread.
ParsedFeed fetchAndParseFeed(const FeedRequest &request)
{
    const QUrl url(request.feedUrl.trimmed());
    if (!url.isValid() || !isWebAddress(request.feedUrl))
        fail(QStringLiteral("only http and https feed addresses are fetched"));

    QNetworkAccessManager network;
    QNetworkRequest http(url);
    http.setRawHeader("User-Agent", request.userAgent.toUtf8());
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    http.setMaximumRedirectsAllowed(request.maxRedirects);
    // No transfer time-out of Qt's own: the stall watch below keeps the limit exactly.
    http.setTransferTimeout(0);

    QNetworkReply *reply = network.get(http);
    QByteArray body;
    QString failure;
    QEventLoop loop;
    // The first reason is kept, as abort() can set off further signals. It also makes the reply
    // finish, which ends the loop below.
    auto stop = [&](const QString &why) {
        if (failure.isEmpty())
            failure = why;
        reply->abort();
    };
    // Restarted by every sign of the exchange: a stalled server fails the fetch, a slow one does not.
    FeedStallWatch stall(request.timeout, [&] {
        stop(QStringLiteral("no data received for %1 ms").arg(request.timeout.count()));
    });
    // The first limit starts before anything has arrived, so looking up the host and connecting
    // count against it as well.
    stall.touch();
    for (const auto progress : {&QNetworkReply::downloadProgress, &QNetworkReply::uploadProgress})
        QObject::connect(reply, progress, reply, [&stall](qint64, qint64) { stall.touch(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&stall] { stall.touch(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&stall] { stall.touch(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&stall] { stall.stop(); });
    // Qt follows redirects itself (never from https to http, never to other schemes); this only
    // keeps the rule in one place should a redirect ever reach another scheme.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl &to) {
        if (!isWebAddress(to.toString()))
            stop(QStringLiteral("redirect to a non-web address refused: %1").arg(to.toString()));
    });
    // Refuses a feed that announces too large a body before it is downloaded. A body of exactly
    // the limit is accepted.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > request.maxBodyBytes)
            stop(QStringLiteral("feed larger than %1 bytes").arg(request.maxBodyBytes));
    });
    // The announced length can be missing, or smaller than the body once Qt has decompressed it,
    // so the bytes received are counted too.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (!failure.isEmpty())
            return;
        body += reply->readAll();
        if (body.size() > request.maxBodyBytes)
            stop(QStringLiteral("feed larger than %1 bytes").arg(request.maxBodyBytes));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished, no further signal would come to quit the loop, and exec()
    // would wait on.
    if (!reply->isFinished())
        loop.exec();
    // The loop can also end without the reply, when FeedWorkerTracker's destructor calls quit() on
    // this thread.
    if (!reply->isFinished()) {
        // The thread was asked to stop (application exit).
        reply->abort();
        delete reply;
        fail(QStringLiteral("fetch cancelled"));
    }
    if (failure.isEmpty())
        body += reply->readAll();
    // Status and error are copied out before the reply is deleted.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    const QString errorString = reply->errorString();
    delete reply;

    // After stop() the reply reports only a cancelled operation, so the recorded reason has to be
    // looked at first.
    if (!failure.isEmpty())
        fail(failure);
    if (error == QNetworkReply::TooManyRedirectsError)
        fail(QStringLiteral("more than %1 redirects").arg(request.maxRedirects));
    if (error == QNetworkReply::InsecureRedirectError)
        fail(QStringLiteral("redirect from https to http refused"));
    // Qt also reports statuses such as 404 as network errors. Testing the status before the
    // general error keeps the clearer message. A connection lost halfway through a 200 answer
    // still fails below, so a partial body is not parsed.
    if (status.isValid() && status.toInt() >= 300 && status.toInt() <= 399)
        fail(QStringLiteral("redirect not followed (HTTP status %1)").arg(status.toInt()));
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        fail(QStringLiteral("HTTP status %1").arg(status.toInt()));
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        fail(QStringLiteral("no data received for %1 ms").arg(request.timeout.count()));
    if (error != QNetworkReply::NoError)
        fail(QStringLiteral("network error %1: %2").arg(int(error)).arg(errorString));
    if (!status.isValid())
        fail(QStringLiteral("no HTTP status"));

    return parseFeedBytes(body);
}

// Starts the fetch on a new thread and returns at once. The request is copied into the thread's
// function, which outlives this call.
qk::Future<ParsedFeed> loadAndParseFeed(const FeedRequest &request)
{
    qk::Promise<ParsedFeed> promise;
    QObject *target = QCoreApplication::instance();
    FeedWorkerTracker *tracker = FeedWorkerTracker::instance();
    QThread *thread = QThread::create([request, promise, target]() {
        std::exception_ptr error;
        std::optional<ParsedFeed> value;
        try {
            value = fetchAndParseFeed(request);
        } catch (...) {
            error = std::current_exception();
        }
        // The queued call runs on the application object's thread, so the promise is settled there
        // and not on the fetch thread. Either error or value is set, and the value is moved out,
        // for which the lambda has to be mutable.
        QMetaObject::invokeMethod(
            target,
            [promise, error, value = std::move(value)]() mutable {
                if (error)
                    promise.setException(error);
                else
                    promise.setValue(std::move(*value));
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("feed-fetch"));
    // Registered before it starts, so that a very short fetch cannot be removed before it was
    // added.
    tracker->add(thread);
    // The thread object belongs to the thread that created it, so this handler runs there and not
    // on the fetch thread. The QPointer covers the case that the tracker has already gone with the
    // application.
    QObject::connect(thread, &QThread::finished, thread, [tracker = QPointer(tracker), thread] {
        if (tracker)
            tracker->remove(thread);
        thread->deleteLater();
    });
    thread->start();
    return promise.future();
}

// ---- CachedRssFeedService ----

namespace {

// Takes the request by value: the coroutine's frame keeps the copy while it is suspended, when a
// reference to the caller's object could dangle. Whatever the load throws leaves as
// PodcastFeedException, the one type revalidateTask catches.
QCoro::Task<ParsedFeed> loadFeedTask(FeedRequest request)
{
    std::exception_ptr error;
    try {
        co_return co_await loadAndParseFeed(request);
    } catch (...) {
        error = std::current_exception();
    }
    const QString cause = describe(error);
    AppLogger::instance().w(QStringLiteral("RSS feed load failed: ") + request.feedUrl, cause);
    throw PodcastFeedException(request.feedUrl, cause);
}

// The fetch is already under way when this starts, so waiting for the cache first delays only the
// handling of its result. An exception from reading or writing the cache is not caught here and
// ends up in the returned future. The cache must outlive the task.
QCoro::Task<void> revalidateTask(qk::Future<ParsedFeed> load, RssFeedCacheStore *cache, QString showId,
                                 qk::Future<QList<RssEpisode>> cachedRead,
                                 PodcastFeedService::EpisodesCallback onUpdate,
                                 PodcastFeedService::DescriptionCallback onChannelDescription,
                                 PodcastFeedService::ErrorCallback onError)
{
    // The cached list reaches the caller first; a fetch is compared with it.
    const QList<RssEpisode> cached = co_await cachedRead;
    ParsedFeed parsed;
    std::optional<PodcastFeedException> failure;
    try {
        parsed = co_await load;
    } catch (const PodcastFeedException &e) {
        failure = e;
    }
    if (failure) {
        if (onError)
            onError(*failure);
        co_return;
    }
    // Reported before the comparison, so the caller gets the description even when the episodes
    // have not changed.
    if (!parsed.channelDescription.isEmpty() && onChannelDescription)
        onChannelDescription(parsed.channelDescription);
    if (sameEpisodes(parsed.episodes, cached))
        co_return;
    // Written before the callback, so that a caller reading the cache in answer to onUpdate finds
    // the new list.
    co_await cache->write(showId, parsed.episodes);
    if (onUpdate)
        onUpdate(parsed.episodes);
}

} // namespace

// The cache is held as a plain pointer and has to outlive this service and the revalidations it
// has started.
CachedRssFeedService::CachedRssFeedService(RssFeedCacheStore *cache, std::chrono::milliseconds timeout,
                                           QString userAgent)
    : m_cache(cache)
    , m_timeout(timeout)
    , m_userAgent(std::move(userAgent))
{}

// The limits on redirects and body size are left as FeedRequest sets them.
qk::Future<ParsedFeed> CachedRssFeedService::loadFeed(const QString &feedUrl)
{
    FeedRequest request;
    request.feedUrl = feedUrl;
    request.timeout = m_timeout;
    request.userAgent = m_userAgent;
    return qk::toFuture(loadFeedTask(std::move(request)));
}

SwrFeedRead CachedRssFeedService::readEpisodes(const QString &showId, const QString &feedUrl,
                                               EpisodesCallback onUpdate,
                                               DescriptionCallback onChannelDescription,
                                               ErrorCallback onError,
                                               std::optional<qk::Future<QList<RssEpisode>>> cached)
{
    SwrFeedRead result;
    // A read the caller has already started is used instead of a second one. The same future goes
    // to the caller and to the revalidation, so the fetch is compared with the very list the
    // caller was shown.
    result.cached = cached ? *cached : m_cache->readAsync(showId);
    result.revalidate =
        qk::toFuture(revalidateTask(loadFeed(feedUrl), m_cache, showId, result.cached, std::move(onUpdate),
                                    std::move(onChannelDescription), std::move(onError)));
    return result;
}

qk::Future<QList<RssEpisode>> CachedRssFeedService::readCached(const QString &showId)
{
    return m_cache->readAsync(showId);
}

qk::Future<QList<RssEpisode>> CachedRssFeedService::loadEpisodes(const QString &feedUrl)
{
    // The future is passed as an argument and not captured: arguments are kept in the coroutine's
    // frame, while captures would vanish with the temporary lambda at the end of this statement.
    // This path neither reads nor writes the cache.
    return qk::toFuture([](qk::Future<ParsedFeed> load) -> QCoro::Task<QList<RssEpisode>> {
        ParsedFeed parsed = co_await load;
        co_return parsed.episodes;
    }(loadFeed(feedUrl)));
}
