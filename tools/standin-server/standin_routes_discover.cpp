// A generated catalogue of 320 shows over the discover tab's built-in genres, for the discover
// endpoints: 40 authors with eight shows each, every level, explicit shows, collection ids and
// dated feeds the stand-in writes itself. Charts and picked episodes per genre (the first genre has
// seven picked episodes), author lists, server search, and the public catalogue's search at
// "/catalog/search" in its own reply shape, with storefronts that overlap.
#include "standin_routes.h"

#include <QDateTime>

using namespace standin;

namespace {

// The catalogue picks from these tables by remainder, with the table sizes written as plain
// numbers (5, 16, 8, 8, 6, 4). Changing a table's length means changing the matching divisor too,
// and kPicked must keep one count per genre.
const char *const kGenres[] = {"2001", "2002", "2003", "2006", "2008"};
// 320 shows make 64 per genre and, with 40 author names, eight per author. Ids are padded to three
// digits, enough for this count.
constexpr int kShowCount = 320;
constexpr int kEpisodesPerShow = 12;
// Picked episodes per genre, in the order of kGenres.
constexpr int kPicked[] = {7, 4, 2, 5, 3};

const char *const kTopics[] = {
    "English", "Daily English", "Business English", "Science", "History", "World News", "Culture",
    "Film",    "Music",         "Travel",           "Food",    "Tech",    "Startups",   "Sport",
    "Comedy",  "Stories"};
const char *const kForms[] = {"Talk", "Minutes", "Weekly", "Hour", "Notes", "Club", "Radio", "Journal"};
const char *const kAuthors[] = {"Harbour Audio",     "Blue Finch Media", "Northwind Studio", "Maple Voices",
                                "Open Window Radio", "Quiet Lake Works", "Copper Kettle",    "Sunday Press"};
const char *const kLevels[] = {"A1", "A2", "B1", "B2", "C1", "C2"};
// Sample covers the data folder holds; generated shows take one with a query of their own.
const char *const kCovers[] = {"show-slow-english", "show-daily-news", "show-late-night", "show-ad-break"};

// One catalogue entry. The index is kept because covers, dates, durations and storefronts are all
// computed from it.
struct GeneratedShow
{
    QString id, title, author, level, genre, explicitness;
    qint64 collectionId = 0;
    int index = 0;
};

// Built once and constant afterwards, so the pointers that find() and ofGenre() hand out stay
// valid for the life of the process. Everything follows from the index, so each run yields the
// same shows.
const QList<GeneratedShow> &catalogue()
{
    static const QList<GeneratedShow> shows = [] {
        QList<GeneratedShow> list;
        for (int i = 0; i < kShowCount; ++i) {
            GeneratedShow s;
            s.index = i;
            s.id = QStringLiteral("gen-%1").arg(i + 1, 3, 10, QChar(u'0'));
            // 16 topics times 8 forms give 128 names, and the number at the end keeps repeats
            // apart. Index 200 takes topic 8, form 12 % 8 = 4 and number 2: "Music Notes 2", with
            // the id "gen-201".
            s.title = QStringLiteral("%1 %2 %3")
                          .arg(QLatin1String(kTopics[i % 16]), QLatin1String(kForms[(i / 16) % 8]))
                          .arg(i / 128 + 1);
            // 8 names and 5 numbers share no factor, so the pair repeats only after 40 shows. The
            // number and the genre both come from i % 5, so an author's shows all lie in one
            // genre.
            s.author = QStringLiteral("%1 %2").arg(QLatin1String(kAuthors[i % 8])).arg(i % 5 + 1);
            s.level = QLatin1String(kLevels[(i / 3) % 6]);
            s.genre = QLatin1String(kGenres[i % 5]);
            // Indexes 4, 13, 22 and so on are explicit, 36 shows in all.
            s.explicitness = i % 9 == 4 ? QStringLiteral("explicit") : QStringLiteral("clean");
            s.collectionId = 3000000 + i;
            list << s;
        }
        return list;
    }();
    return shows;
}

// Returns null for an unknown id, which callers test before use.
const GeneratedShow *find(const QString &id)
{
    for (const GeneratedShow &s : catalogue())
        if (s.id == id)
            return &s;
    return nullptr;
}

// An author's shows are 40 indexes apart, and index % 4 alone would give them all the same cover.
// Adding index / 8 moves the choice on by one each time: index 0 takes cover 0, index 40 takes 45
// % 4 = 1. The "v" value gives each show a cover address of its own although the pictures repeat.
QString coverOf(const StandinServer &server, const GeneratedShow &s)
{
    return server.baseUrl() + QStringLiteral("/files/images/%1.png?v=%2")
                                  .arg(QLatin1String(kCovers[(s.index + s.index / 8) % 4]))
                                  .arg(s.index);
}

// The path has to fit the feed route registered below, which reads the id back out of it.
QString feedOf(const StandinServer &server, const GeneratedShow &s)
{
    return server.baseUrl() + QStringLiteral("/catalogue-feeds/%1.xml").arg(s.id);
}

// Episode 0 is the newest, and each further one is three days older. For index 20 the newest is at
// 14:00 UTC on 27 June 2024, three days before the base date, and episode 1 falls on 24 June. The
// dates don't depend on the clock.
QDateTime episodeTime(const GeneratedShow &s, int episode)
{
    // Shows update on different days, so a merged timeline interleaves them.
    const QDateTime newest(QDate(2024, 6, 30), QTime(6 + s.index % 12, 0), Qt::UTC);
    return newest.addDays(-(s.index % 17) - episode * 3);
}

// Feeds and picked lists both take their guids from here, so a picked episode can be found again
// in its show's feed. The first show's newest episode is "gen-001-e01".
QString guidOf(const GeneratedShow &s, int episode)
{
    return QStringLiteral("%1-e%2").arg(s.id).arg(episode + 1, 2, 10, QChar(u'0'));
}

// Part numbers run against the episode index: the newest episode, 0, is part 12 and the oldest,
// 11, is part 1.
QString episodeTitle(const GeneratedShow &s, int episode)
{
    return QStringLiteral("%1: part %2").arg(s.title).arg(kEpisodesPerShow - episode);
}

// Keeps catalogue order, and gives an empty list for an unknown genre.
QList<const GeneratedShow *> ofGenre(const QString &genre)
{
    QList<const GeneratedShow *> out;
    for (const GeneratedShow &s : catalogue())
        if (s.genre == genre)
            out << &s;
    return out;
}

// Writes the feed as text, newest episode first. Titles, the author and the cover address are
// escaped because they land inside XML.
QByteArray feedXml(const StandinServer &server, const GeneratedShow &s)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                                 "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>");
    out += QStringLiteral("<title>%1</title><link>%2</link><description>%1 by %3.</description>")
               .arg(s.title.toHtmlEscaped(), server.baseUrl(), s.author.toHtmlEscaped());
    out += QStringLiteral("<itunes:image href=\"%1\"/>").arg(coverOf(server, s).toHtmlEscaped());
    for (int e = 0; e < kEpisodesPerShow; ++e) {
        out += QStringLiteral("<item><title>%1</title><guid isPermaLink=\"false\">%2</guid>")
                   .arg(episodeTitle(s, e).toHtmlEscaped(), guidOf(s, e));
        // The paragraph tags are written escaped, so an XML reader hands them on as HTML text
        // instead of taking them for feed elements. The topic moves on by one per episode, so the
        // twelve notes of a show all differ.
        out += QStringLiteral("<description>&lt;p&gt;Notes for %1, about %2.&lt;/p&gt;</description>")
                   .arg(episodeTitle(s, e).toHtmlEscaped(),
                        QLatin1String(kTopics[(s.index + e) % 16]).toString().toLower());
        out += QStringLiteral("<pubDate>%1</pubDate>").arg(episodeTime(s, e).toString(Qt::RFC2822Date));
        // In seconds, from 600 to 2399. For episode 0 this is 600 + index % 1800, the same length
        // generatedPicked() reports in milliseconds, so the two formulas must change together.
        out += QStringLiteral("<itunes:duration>%1</itunes:duration>").arg(600 + (e * 97 + s.index) % 1800);
        // Clean shows get no such element at all, rather than one that says "no".
        if (s.explicitness == u"explicit")
            out += QStringLiteral("<itunes:explicit>yes</itunes:explicit>");
        out += QStringLiteral("<enclosure url=\"%1/files/audio/ses-001.mp3\" length=\"1000\" "
                              "type=\"audio/mpeg\"/></item>")
                   .arg(server.baseUrl());
    }
    out += QStringLiteral("</channel></rss>\n");
    return out.toUtf8();
}

// Storefronts overlap: "us" lists two of every three shows, any other storefront a shifted two of
// three, so every show is in at least one and most are in both.
bool inStorefront(const GeneratedShow &s, const QString &country)
{
    // The remainder decides: 0 is listed only in "us", 1 in both, 2 only elsewhere. An empty
    // country counts as elsewhere.
    return country.compare(u"us", Qt::CaseInsensitive) == 0 ? s.index % 3 != 2 : s.index % 3 != 0;
}

// Every string contains the empty one, so without the first test an empty term would match the
// whole catalogue.
bool matches(const GeneratedShow &s, const QString &term)
{
    return !term.isEmpty() &&
           (s.title.contains(term, Qt::CaseInsensitive) || s.author.contains(term, Qt::CaseInsensitive));
}

} // namespace

// Ranks up to 40 of a genre's 64 shows, in catalogue order. An unknown genre yields an empty
// array.
Json standin::generatedChart(const StandinServer &server, const QString &genre, const QString &storefront)
{
    Json items = Json::array();
    QList<const GeneratedShow *> shows = ofGenre(genre);
    // Another storefront ranks the same shows the other way round.
    if (storefront == u"cn")
        std::reverse(shows.begin(), shows.end());
    // The reversal came before the cut to 40, so "cn" starts from the genre's last show and the
    // two charts have just 16 shows in common. Ranks count from 1 in either case.
    int rank = 1;
    for (const GeneratedShow *s : shows.mid(0, 40))
        items.push_back(Json{{"rank", rank++},
                             {"show_id", toStd(s->id)},
                             {"title", toStd(s->title)},
                             {"author", toStd(s->author)},
                             {"cover_url", toStd(coverOf(server, *s))},
                             {"cefr_level", toStd(s->level)},
                             {"explicitness", toStd(s->explicitness)},
                             {"summary", toStd(s->title + QStringLiteral(" by ") + s->author)},
                             {"language", "en"}});
    return items;
}

// Lists the newest episode of selected shows, as many as kPicked holds for the genre; an unknown
// genre gives an empty array.
Json standin::generatedPicked(const StandinServer &server, const QString &genre)
{
    Json items = Json::array();
    for (int g = 0; g < 5; ++g) {
        if (genre != QLatin1String(kGenres[g]))
            continue;
        const QList<const GeneratedShow *> shows = ofGenre(genre);
        for (int i = 0; i < kPicked[g] && i < shows.size(); ++i) {
            // Takes every third show of the genre. For "2001" the positions are 0, 3, 6 up to 18,
            // which are catalogue indexes 0, 15, 30 up to 90. The remainder keeps the position
            // inside the list.
            const GeneratedShow &s = *shows[i * 3 % shows.size()];
            items.push_back(
                Json{{"show_id", toStd(s.id)},
                     {"rss_guid", toStd(guidOf(s, 0))},
                     {"title", toStd(episodeTitle(s, 0))},
                     {"audio_url", toStd(server.baseUrl() + QStringLiteral("/files/audio/ses-001.mp3"))},
                     {"show_title", toStd(s.title)},
                     {"author", toStd(s.author)},
                     {"cover_url", toStd(coverOf(server, s))},
                     {"duration_ms", (600 + s.index % 1800) * 1000},
                     {"published_at", toStd(episodeTime(s, 0).toString(Qt::ISODateWithMs))},
                     {"explicitness", toStd(s.explicitness)},
                     {"cefr_level", toStd(s.level)}});
        }
    }
    return items;
}

// The name must match exactly, case included. A generated author has eight shows, and there is no
// cap.
Json standin::generatedAuthorShows(const StandinServer &server, const QString &author)
{
    Json items = Json::array();
    for (const GeneratedShow &s : catalogue())
        if (s.author == author)
            items.push_back(Json{{"show_id", toStd(s.id)},
                                 {"title", toStd(s.title)},
                                 {"cover_url", toStd(coverOf(server, s))},
                                 {"explicitness", toStd(s.explicitness)}});
    return items;
}

// Stops at 50 results in catalogue order, without ranking. "english" fits three of the 16 topics,
// so 60 titles match and the last ten are dropped.
Json standin::generatedSearch(const StandinServer &server, const QString &query)
{
    Json shows = Json::array();
    for (const GeneratedShow &s : catalogue()) {
        if (shows.size() >= 50)
            break;
        if (matches(s, query))
            shows.push_back(Json{{"show_id", toStd(s.id)},
                                 {"title", toStd(s.title)},
                                 {"author", toStd(s.author)},
                                 {"cover_url", toStd(coverOf(server, s))},
                                 {"cefr_level", toStd(s.level)},
                                 {"explicitness", toStd(s.explicitness)}});
    }
    return shows;
}

// An unknown id gives nullopt instead of an empty object, so the caller can tell that the show
// isn't a generated one. The favourite flag is the one member that depends on who is asking.
std::optional<Json> standin::generatedShowJson(const StandinServer &server, const MiniRequest &request,
                                               const QString &id)
{
    const GeneratedShow *s = find(id);
    if (!s)
        return std::nullopt;
    return Json{{"id", toStd(s->id)},
                {"title", toStd(s->title)},
                {"author", toStd(s->author)},
                {"cover_url", toStd(coverOf(server, *s))},
                {"summary", toStd(QStringLiteral("%1, a show by %2.").arg(s->title, s->author))},
                {"feed_url", toStd(feedOf(server, *s))},
                {"cefr_level", toStd(s->level)},
                {"is_faved", isShowFaved(request, id)},
                {"transcribable", true},
                {"reachability", 0},
                {"language", "en"},
                {"explicitness", toStd(s->explicitness)}};
}

// Leads from a catalogue search result back to the show's own id: 3000200 gives "gen-201".
std::optional<QString> standin::generatedShowForCollection(qint64 collectionId)
{
    for (const GeneratedShow &s : catalogue())
        if (s.collectionId == collectionId)
            return s.id;
    return std::nullopt;
}

// The handlers hold the server by reference and read its base address on each request, so the
// server must outlive its routes.
void registerDiscoverRoutes(StandinServer &server)
{
    server.addRoute("GET", QStringLiteral("/catalogue-feeds/([^/]+)\\.xml"),
                    [&server](const MiniRequest &, const QRegularExpressionMatch &m) {
                        const GeneratedShow *s = find(segment(m, 1));
                        if (!s)
                            return fail(404, 404, QStringLiteral("No such feed"));
                        MiniResponse r;
                        r.setHeader("Content-Type", "application/rss+xml; charset=utf-8");
                        r.body = feedXml(server, *s);
                        return r;
                    });
    // The public catalogue's search: no envelope, the catalogue's own member names.
    server.addRoute(
        "GET", QStringLiteral("/catalog/search"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
            const QString term = r.queryValue(QStringLiteral("term")).trimmed();
            const QString country = r.queryValue(QStringLiteral("country"));
            bool limitOk = false;
            // A missing, unreadable, zero or negative limit becomes 50. A larger one is taken as
            // given, so it can return every match.
            int limit = r.queryValue(QStringLiteral("limit")).toInt(&limitOk);
            if (!limitOk || limit <= 0)
                limit = 50;
            Json results = Json::array();
            for (const GeneratedShow &s : catalogue()) {
                if (int(results.size()) >= limit)
                    break;
                // Shows that are filtered out don't count towards the limit. The term was trimmed
                // above, so one made of spaces finds nothing.
                if (!matches(s, term) || !inStorefront(s, country))
                    continue;
                // The address already carries a "v" query, which is why the sizes below are joined
                // with "&".
                const QString cover = coverOf(server, s);
                results.push_back(Json{
                    {"wrapperType", "track"},
                    {"kind", "podcast"},
                    {"collectionId", s.collectionId},
                    {"trackId", s.collectionId},
                    {"artistName", toStd(s.author)},
                    {"collectionName", toStd(s.title)},
                    {"trackName", toStd(s.title)},
                    {"feedUrl", toStd(feedOf(server, s))},
                    {"artworkUrl30", toStd(cover + QStringLiteral("&size=30"))},
                    {"artworkUrl60", toStd(cover + QStringLiteral("&size=60"))},
                    {"artworkUrl100", toStd(cover + QStringLiteral("&size=100"))},
                    {"artworkUrl600", toStd(cover + QStringLiteral("&size=600"))},
                    {"collectionExplicitness", s.explicitness == u"explicit" ? "explicit" : "notExplicit"},
                    {"country", toStd(country.toUpper())},
                    {"primaryGenreName", "Podcasts"}});
            }
            // "resultCount" is the number of shows returned after the limit, not the number that
            // matched.
            MiniResponse response = MiniResponse::json(
                200, QByteArray::fromStdString(
                         Json{{"resultCount", results.size()}, {"results", results}}.dump()));
            return response;
        });
}
