// Shows whose feeds the stand-in writes itself: a 5,000-episode feed, a 20,000-episode one, one whose
// episodes carry distinct images and show notes with web, script and file links, one without a summary or
// channel description, and one without a feed address. They are outside the chart and search lists.
#include "standin_routes.h"

#include <QDateTime>
#include <QHash>

#include <memory>

using namespace standin;

namespace {

// The fixed facts from which both a show's JSON and its whole feed are derived. No episode is
// stored: feedXml computes each one from its index.
struct FeedShow
{
    const char *id;
    const char *title;
    const char *summary;
    // An empty level makes feedShowJson leave "cefr_level" out of the answer.
    const char *level;
    int episodes;
    // When false, the show's JSON carries an empty "feed_url" and the feed route answers 404,
    // whatever the episode count.
    bool hasFeed;
    // Also decides whether the items carry descriptions, not just the channel.
    bool channelDescription;
    bool distinctImages;
};

// The second dash-separated word of an id becomes the prefix of its episode guids, so it has to
// differ between shows that have feeds. The feed cache uses the addresses of these entries as
// keys.
const FeedShow kShows[] = {
    {"show-long-feed", "Five Thousand Stories", "A very long feed: one short story every day.", "B1", 5000,
     true, true, false},
    {"show-huge-feed", "Twenty Thousand Stories", "A feed far longer than most: twenty thousand stories.",
     "B1", 20000, true, true, false},
    {"show-picture-book", "Picture Book Hour", "Every episode has its own picture.", "A1", 6, true, true,
     true},
    {"show-bare", "Untitled Readings", "", "", 2, true, false, false},
    {"show-no-feed", "Coming Soon", "A show that has no feed yet.", "A2", 0, false, true, false},
};

// Returns the address of the table entry itself, not a copy, so the same id gives the same pointer
// each time and the pointer can serve as a cache key. An unknown id gives nullptr.
const FeedShow *findShow(const QString &id)
{
    for (const FeedShow &s : kShows)
        if (id == QLatin1String(s.id))
            return &s;
    return nullptr;
}

// The entities toHtmlEscaped writes for <, >, & and the double quote are also predefined in XML.
// Show notes pass through here as well, so their HTML tags arrive as text inside the description
// element.
QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Builds the whole document in memory, newest episode first. Its content depends only on the table
// entry and the server's base address, with no clock or random value, so tests can rely on exact
// titles, guids and dates.
QByteArray feedXml(const StandinServer &server, const FeedShow &show)
{
    const QString base = server.baseUrl();
    QString out;
    // A size estimate to avoid repeated reallocation, about 420 characters an item: 5,000 episodes
    // reserve 2,100,600. A longer text still fits, as the string grows.
    out.reserve(show.episodes * 420 + 600);
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                          "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>");
    out += QStringLiteral("<title>%1</title><link>%2</link>")
               .arg(xmlEscaped(QString::fromUtf8(show.title)), base);
    if (show.channelDescription)
        out += QStringLiteral("<description>Stories from %1.</description>")
                   .arg(xmlEscaped(QString::fromUtf8(show.title)));
    out += QStringLiteral("<itunes:image href=\"%1/files/images/show-slow-english.png\"/>").arg(base);
    const QDateTime newest(QDate(2024, 6, 30), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < show.episodes; ++i) {
        // The padding is a minimum width: "show-long-feed" starts at "long-0001", while the last
        // guid of "show-huge-feed" is "huge-20000" with five digits.
        const QString guid = QStringLiteral("%1-%2")
                                 .arg(QString::fromUtf8(show.id).section(u'-', 1, 1))
                                 .arg(i + 1, 4, 10, QChar(u'0'));
        // Story numbers fall while guid numbers rise. With 6 episodes the first item is Story 6
        // with guid "picture-0001", and the last is Story 1 with "picture-0006".
        const int number = show.episodes - i;
        QString notes = QStringLiteral("<p>Story number %1, read slowly.</p>").arg(number);
        if (show.distinctImages && i == 0)
            notes += QStringLiteral("<p>Links: <a href=\"%1/files/probe.bin\">the web page</a>, "
                                    "<a href=\"javascript:alert(1)\">a script</a> and "
                                    "<a href=\"file:///etc/passwd\">a file</a>.</p>")
                         .arg(base);
        out +=
            QStringLiteral("<item><title>Story %1: %2</title><guid isPermaLink=\"false\">%3</guid>")
                .arg(number)
                .arg(number % 7 == 0 ? QStringLiteral("A longer title that needs two lines in a narrow list")
                                     : QStringLiteral("The Quiet Harbour"))
                .arg(guid);
        // A feed read without any description element has no channel description at all.
        if (show.channelDescription)
            out += QStringLiteral("<description>%1</description>").arg(xmlEscaped(notes));
        // One day earlier per item, which keeps the dates in feed order. The 20,000-episode feed
        // reaches back to September 1969, so its oldest dates lie before the Unix epoch.
        out += QStringLiteral("<pubDate>%1</pubDate>").arg(newest.addDays(-i).toString(Qt::RFC2822Date));
        // Seconds, from 300 up to 300 + 39 * 30 = 1470, repeating every 40 episodes.
        out += QStringLiteral("<itunes:duration>%1</itunes:duration>").arg(300 + (i % 40) * 30);
        // The addresses differ only in their query, so one image file gives each episode an
        // address of its own.
        if (show.distinctImages)
            out += QStringLiteral("<itunes:image href=\"%1/files/images/show-daily-news.png?picture=%2\"/>")
                       .arg(base)
                       .arg(i + 1);
        out += QStringLiteral("<enclosure url=\"%1/files/audio/ses-001.mp3\" length=\"1000\" "
                              "type=\"audio/mpeg\"/></item>")
                   .arg(base);
    }
    out += QStringLiteral("</channel></rss>\n");
    return out.toUtf8();
}

} // namespace

// Returns nullopt for an id outside the table, which lets a caller tell "not one of these shows"
// from a show with empty fields. The request is needed only for the "is_faved" value.
std::optional<Json> standin::feedShowJson(const StandinServer &server, const MiniRequest &request,
                                          const QString &id)
{
    const FeedShow *show = findShow(id);
    if (!show)
        return std::nullopt;
    const QString base = server.baseUrl();
    Json j{{"id", show->id},
           {"title", show->title},
           {"author", "Quokka Sample Studio"},
           {"cover_url", toStd(base + QStringLiteral("/files/images/show-slow-english.png"))},
           {"summary", show->summary},
           {"feed_url", show->hasFeed ? toStd(base + QStringLiteral("/generated-feeds/%1.xml").arg(id)) : ""},
           {"is_faved", isShowFaved(request, id)},
           {"transcribable", true},
           {"reachability", 0},
           {"language", "en"},
           {"explicitness", "clean"}};
    // Tests the first character: an empty C string begins with its terminator, so "show-bare" gets
    // no key at all.
    if (*show->level)
        j["cefr_level"] = show->level;
    return j;
}

void registerFeedRoutes(StandinServer &server)
{
    // Written once per show and then served as the file a web server would hold: the 20,000-episode
    // feed takes longer to write than to send.
    auto written = std::make_shared<QHash<const FeedShow *, QByteArray>>();
    // The handler holds its own copy of the shared pointer, which keeps the cache alive after this
    // function returns. The server is captured by reference and must outlive the route.
    server.addRoute("GET", QStringLiteral("/generated-feeds/([^/]+)\\.xml"),
                    [&server, written](const MiniRequest &, const QRegularExpressionMatch &m) {
                        const FeedShow *show = findShow(segment(m, 1));
                        if (!show || !show->hasFeed)
                            return fail(404, 404, QStringLiteral("No such feed"));
                        auto body = written->constFind(show);
                        // The first request fixes the bytes, including the base address written
                        // into every link, and later requests get the same bytes again.
                        if (body == written->cend())
                            body = written->insert(show, feedXml(server, *show));
                        MiniResponse r;
                        r.setHeader("Content-Type", "application/rss+xml; charset=utf-8");
                        r.body = *body;
                        return r;
                    });
}
