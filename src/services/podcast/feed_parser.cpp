// The streaming RSS parser: a channel and its items from the feed's bytes, read in runs on
// worker threads when the feed is large.
#include "services/podcast/podcast_feed_service.h"

#include <QThread>

// Debian's expat is built with DTD support, which its header declares the amplification limits under.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// ---- Parsing ----

enum Field
{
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
    bool found = false;
    int depth = -1; // depth of the element while its text is being collected, -1 once closed
    QByteArray bytes;
    QString attribute;
    QString text() const { return QString::fromUtf8(bytes); }
};

// Limits on what an internal DTD may declare; entity expansion itself is bounded by the parser's
// amplification limit, which starts counting early.
constexpr int kMaxEntityDeclarations = 256;
constexpr qsizetype kMaxEntityValueChars = 64 * 1024;

struct ItemState
{
    std::array<Capture, FieldCount> fields;
};

std::optional<RssEpisode> mapEpisode(ItemState &item)
{
    auto &f = item.fields;
    const QString audioUrl = f[Enclosure].attribute.trimmed();
    if (audioUrl.isEmpty() || !isWebAddress(audioUrl))
        return std::nullopt;
    RssEpisode e;
    e.audioUrl = audioUrl;
    const QString guid = f[Guid].text().trimmed();
    e.guidIsFallback = guid.isEmpty();
    e.guid = guid.isEmpty() ? audioUrl : guid;
    e.title = f[Title].text().trimmed();
    if (f[PubDate].found)
        e.setPublishedAtUtcMicros(parseRfc822DateMicros(f[PubDate].text()));
    if (f[Duration].found)
        e.durationMs = parseDurationMs(f[Duration].text());
    e.description = f[Description].text();
    if (f[Image].found) {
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

QString channelDescriptionOf(const Capture &description, const Capture &summary)
{
    QString source = description.text().trimmed();
    if (source.isEmpty())
        source = summary.text().trimmed();
    if (source.isEmpty())
        return {};
    return showNotePlainText(source);
}

} // namespace

namespace {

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

    explicit FeedParser(Mode mode = Mode::Document)
        : m_parser(XML_ParserCreate("UTF-8")) // UTF-8 whatever the document declares
    {
        if (mode == Mode::ChannelRun) {
            m_channelSeen = m_inChannel = true;
            m_depth = -1; // the wrapper is the channel, at depth 0
        }
        if (!m_parser)
            fail(QStringLiteral("cannot start the XML parser"));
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
        do {
            const qsizetype n = std::min(kChunkBytes, utf8.size() - offset);
            const bool final = last && offset + n == utf8.size();
            if (XML_Parse(m_parser, utf8.data() + offset, int(n), final) != XML_STATUS_OK)
                raise();
            offset += n;
        } while (offset < utf8.size());
    }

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
    const Capture &channelDescription() const { return m_channelDescription; }
    const Capture &channelSummary() const { return m_channelSummary; }

    // The run's bytes parsed inside the wrapper.
    void parseChannelRun(QByteArrayView utf8)
    {
        feed("<channel-run>", false);
        feed(utf8, false);
        feed("</channel-run>", true);
    }

private:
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
        XML_StopParser(m_parser, XML_FALSE);
    }

    static QString attribute(const XML_Char **attributes, const char *name)
    {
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
            if (!p.m_channelSeen && std::strcmp(name, "channel") == 0) {
                p.m_channelSeen = p.m_inChannel = true;
                p.m_depth = 0;
            }
            return;
        }
        const int depth = ++p.m_depth;
        if (depth == 1 && !p.m_item && std::strcmp(name, "item") == 0) {
            p.m_item.emplace();
            return;
        }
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
        if (p.m_channelDescription.depth == depth)
            p.m_channelDescription.depth = -1;
        if (p.m_channelSummary.depth == depth)
            p.m_channelSummary.depth = -1;
        if (p.m_item) {
            for (auto &c : p.m_item->fields) {
                if (c.depth == depth)
                    c.depth = -1;
            }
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
        auto &p = *static_cast<FeedParser *>(self);
        if (++p.m_entityDeclarations > kMaxEntityDeclarations)
            p.stop(QStringLiteral("document type declares too many entities"));
        p.m_entityValueBytes += std::max(valueLength, 0);
        if (p.m_entityValueBytes > kMaxEntityValueChars)
            p.stop(QStringLiteral("document type declares oversized entities"));
    }

    XML_Parser m_parser;
    ParsedFeed m_parsed;
    bool m_channelSeen = false;
    bool m_inChannel = false;
    int m_depth = 0; // the channel element is depth 0
    Capture m_channelDescription;
    Capture m_channelSummary;
    std::optional<ItemState> m_item;
    int m_entityDeclarations = 0;
    qsizetype m_entityValueBytes = 0;
    QString m_failure;
};

} // namespace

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
        const char c = data[end];
        return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    ChannelLayout layout;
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
            return std::nullopt; // a document type declaration
        } else {
            // A start or end tag: its end is the first '>' outside quoted attribute values.
            qsizetype end = at;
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
    std::vector<Run> results(static_cast<size_t>(runs));
    auto parseRun = [&](qsizetype i) {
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
    parseRun(0);

    // Meanwhile the rest: the document up to the first item, then from the channel's end tag.
    std::optional<ParsedFeed> parsed;
    Capture headDescription, headSummary;
    try {
        FeedParser rest;
        rest.feed(doc.first(layout->firstItem), false);
        headDescription = rest.channelDescription();
        headSummary = rest.channelSummary();
        rest.feed(doc.sliced(layout->channelEnd), true);
        parsed = rest.finish();
    } catch (...) {
    }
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
    if (bytes.isValidUtf8())
        return parseUtf8(bytes, options);
    return parseUtf8(QString::fromUtf8(bytes).toUtf8(), options);
}
