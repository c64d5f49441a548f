/*
 * Turns JSON from the catalogue endpoints and the runtime extras into plain records, and writes
 * the takedown list back to JSON. The fromJson functions read field by field through the wire
 * helpers, while fromApple, TakedownList::fromJson and parseRemote also reject input that breaks
 * their rules, by an empty optional or an exception. Takedown episodes are held as joined keys, so
 * episodeKey and the splitting in toJson must agree on the separator. Category names are chosen at
 * display time by localizedName, which goes through localeKey first.
 */
#include "models/podcast_records.h"

#include "models/iso_time.h"
#include "models/json_read.h"

#include <algorithm>
#include <stdexcept>

using wire::Json;

Show Show::fromJson(const Json &o)
{
    Show s;
    s.id = wire::textOf(o, "id");
    s.title = wire::textOf(o, "title");
    s.author = wire::textOf(o, "author");
    s.coverUrl = wire::textOf(o, "cover_url");
    s.summary = wire::textOf(o, "summary");
    s.feedUrl = wire::textOf(o, "feed_url");
    s.cefrLevel = wire::nullableTextOf(o, "cefr_level");
    s.isFaved = wire::exactlyTrue(o, "is_faved");
    const Json *t = wire::member(o, "transcribable");
    // Only a JSON false turns this off; a missing member, null or a value of another type leaves
    // the show transcribable.
    s.transcribable = !(t && t->is_boolean() && !t->get<bool>());
    const Json *r = wire::member(o, "reachability");
    if (r && r->is_number_integer())
        s.reachability = r->get<qint64>();
    return s;
}

ChartItem ChartItem::fromJson(const Json &o)
{
    ChartItem c;
    c.showId = wire::textOf(o, "show_id");
    c.title = wire::textOf(o, "title");
    c.author = wire::textOf(o, "author");
    c.coverUrl = wire::textOf(o, "cover_url");
    c.cefrLevel = wire::nullableTextOf(o, "cefr_level");
    c.explicitness = wire::nullableTextOf(o, "explicitness");
    return c;
}

CategoryEpisodeItem CategoryEpisodeItem::fromJson(const Json &o)
{
    CategoryEpisodeItem e;
    e.showId = wire::textOf(o, "show_id");
    e.rssGuid = wire::textOf(o, "rss_guid");
    e.title = wire::textOf(o, "title");
    e.audioUrl = wire::textOf(o, "audio_url");
    e.showTitle = wire::textOf(o, "show_title");
    e.author = wire::textOf(o, "author");
    e.coverUrl = wire::textOf(o, "cover_url");
    if (const Json *d = wire::member(o, "duration_ms"))
        e.durationMs = wire::intOrTextInt(*d);
    const QString published = wire::textOf(o, "published_at");
    // An absent time must not reach the parser as empty text; publishedAt then simply stays unset.
    if (!published.isEmpty())
        e.publishedAt = iso8601::parseToUtcMicros(published);
    e.explicitness = wire::nullableTextOf(o, "explicitness");
    e.cefrLevel = wire::nullableTextOf(o, "cefr_level");
    return e;
}

SearchShowItem SearchShowItem::fromJson(const Json &o)
{
    SearchShowItem s;
    s.showId = wire::textOf(o, "show_id");
    s.title = wire::textOf(o, "title");
    s.author = wire::textOf(o, "author");
    s.coverUrl = wire::textOf(o, "cover_url");
    s.cefrLevel = wire::nullableTextOf(o, "cefr_level");
    s.explicitness = wire::nullableTextOf(o, "explicitness");
    return s;
}

std::optional<SearchShowItem> SearchShowItem::fromApple(const Json &result, const QString &country)
{
    const Json *id = wire::member(result, "collectionId");
    // The type is tested before conversion, so an id given as text or as a fraction drops the
    // result.
    if (!id || !(id->is_number_integer() || id->is_number_unsigned()))
        return std::nullopt;
    const auto collectionId = wire::asInt(*id);
    if (!collectionId || *collectionId <= 0)
        return std::nullopt;
    // The feed address only decides whether the result is kept; its value is not stored in the
    // item.
    if (!wire::nullableTextOf(result, "feedUrl"))
        return std::nullopt;
    SearchShowItem s;
    s.title = wire::textOf(result, "collectionName").trimmed();
    s.author = wire::textOf(result, "artistName").trimmed();
    // The keys are tried in this order and the first that yields a text ends the search; with none
    // of them coverUrl stays empty.
    for (const char *key : {"artworkUrl600", "artworkUrl100", "artworkUrl60", "artworkUrl30"}) {
        if (auto cover = wire::nullableTextOf(result, key)) {
            s.coverUrl = *cover;
            break;
        }
    }
    s.explicitness = wire::nullableTextOf(result, "collectionExplicitness");
    // The track's marking is consulted only when the collection carries none, so the collection's
    // value wins if both are present.
    if (!s.explicitness)
        s.explicitness = wire::nullableTextOf(result, "trackExplicitness");
    // showId is left empty for these results; the collection id together with the country is what
    // identifies them.
    s.collectionId = collectionId;
    s.country = country;
    return s;
}

AuthorShowItem AuthorShowItem::fromJson(const Json &o)
{
    AuthorShowItem a;
    a.showId = wire::textOf(o, "show_id");
    a.title = wire::textOf(o, "title");
    a.coverUrl = wire::textOf(o, "cover_url");
    a.explicitness = wire::nullableTextOf(o, "explicitness");
    return a;
}

// The separator keeps pairs apart that would otherwise join to the same text: "ab" with "c" and
// "a" with "bc" give different keys. Lookups in episodeKeys have to build their key the same way.
QString TakedownList::episodeKey(const QString &showId, const QString &rssGuid)
{
    return showId + QChar(u'\0') + rssGuid;
}

nlohmann::ordered_json TakedownList::toJson() const
{
    using Ordered = nlohmann::ordered_json;
    // A QSet iterates in no fixed order, so the ids are copied into a list and sorted before
    // writing.
    QStringList shows(showIds.begin(), showIds.end());
    shows.sort();
    Ordered showList = Ordered::array();
    for (const QString &id : shows)
        showList.push_back(wire::toStd(id));
    std::vector<qint64> collections(appleCollectionIds.begin(), appleCollectionIds.end());
    std::sort(collections.begin(), collections.end());
    QStringList keys(episodeKeys.begin(), episodeKeys.end());
    keys.sort();
    Ordered episodes = Ordered::array();
    for (const QString &key : keys) {
        // Splits at the first NUL, undoing episodeKey: "s1", NUL, "g2" gives show_id "s1" and
        // rss_guid "g2". A key without a NUL goes whole into show_id, with an empty rss_guid.
        const qsizetype nul = key.indexOf(QChar(u'\0'));
        Ordered e = Ordered::object();
        e["show_id"] = wire::toStd(nul < 0 ? key : key.left(nul));
        e["rss_guid"] = wire::toStd(nul < 0 ? QString() : key.mid(nul + 1));
        episodes.push_back(std::move(e));
    }
    // The ordered object keeps insertion order, so the order of these assignments is the order in
    // the written text.
    Ordered o = Ordered::object();
    o["version"] = wire::toStd(version);
    o["show_ids"] = std::move(showList);
    o["apple_collection_ids"] = collections;
    o["episodes"] = std::move(episodes);
    return o;
}

TakedownList TakedownList::fromJson(const Json &o)
{
    TakedownList t;
    t.version = wire::textOf(o, "version");
    // A missing or null member means an empty set, while any other value that is not an array
    // throws.
    if (const Json *ids = wire::member(o, "show_ids"); ids && !ids->is_null()) {
        if (!ids->is_array())
            throw std::invalid_argument("show_ids is not a list");
        for (const Json &item : *ids) {
            // Items without a text form become empty here and are skipped, as are empty ids; one
            // bad item does not reject the list.
            const QString text = wire::textForm(item).value_or(QString());
            if (!text.isEmpty())
                t.showIds.insert(text);
        }
    }
    if (const Json *ids = wire::member(o, "apple_collection_ids"); ids && !ids->is_null()) {
        if (!ids->is_array())
            throw std::invalid_argument("apple_collection_ids is not a list");
        for (const Json &item : *ids) {
            // Only integer items count; an id written as text is passed over, as is one that asInt
            // cannot convert.
            if (item.is_number_integer() || item.is_number_unsigned()) {
                if (auto id = wire::asInt(item))
                    t.appleCollectionIds.insert(*id);
            }
        }
    }
    // Unlike the two id lists, a value of another type is ignored here rather than thrown on, and
    // items that are not objects are skipped.
    if (const Json *eps = wire::member(o, "episodes"); eps && eps->is_array()) {
        for (const Json &item : *eps) {
            if (item.is_object())
                t.episodeKeys.insert(
                    episodeKey(wire::textOf(item, "show_id"), wire::textOf(item, "rss_guid")));
        }
    }
    return t;
}

PodcastSearchSource PodcastSearchSources::fromRuntimeExtras(const Json &extras)
{
    const Json *podcast = wire::member(extras, "podcast");
    const Json *source = podcast ? wire::member(*podcast, "search_source") : nullptr;
    // The comparison is exact and case-sensitive, and is_string must come first because get_ref
    // throws on another type. Anything but "server" selects apple.
    if (source && source->is_string() && source->get_ref<const std::string &>() == "server")
        return PodcastSearchSource::server;
    return PodcastSearchSource::apple;
}

PodcastSearchSource PodcastSearchSources::current(const std::optional<Json> &runtimeExtras)
{
    return runtimeExtras ? fromRuntimeExtras(*runtimeExtras) : PodcastSearchSource::apple;
}

std::optional<QList<PodcastCategory>> PodcastCategory::parseRemote(const Json &extras)
{
    const Json *podcast = wire::member(extras, "podcast");
    const Json *categories = podcast ? wire::member(*podcast, "categories") : nullptr;
    // An empty array counts as no configuration, so the caller does not end up with zero
    // categories.
    if (!categories || !categories->is_array() || categories->empty())
        return std::nullopt;
    QList<PodcastCategory> result;
    // One bad entry rejects the whole list: a half-used server list would hide categories silently.
    for (const Json &item : *categories) {
        if (!item.is_object())
            return std::nullopt;
        const Json *genreValue = wire::member(item, "genre_id");
        const auto genre = genreValue ? wire::textForm(*genreValue) : std::nullopt;
        const Json *name = wire::member(item, "name");
        if (!genre || genre->isEmpty() || !name || !name->is_object())
            return std::nullopt;
        PodcastCategory category;
        category.genreId = *genre;
        // The JSON object keeps its keys sorted, so "first" below means first in key order.
        for (auto it = name->begin(); it != name->end(); ++it) {
            const auto value = wire::textForm(it.value());
            // A name without a text form is dropped on its own; the list is rejected only if the
            // category ends up with no name at all.
            if (value)
                category.names.append({wire::toQString(it.key()), *value});
        }
        if (category.names.isEmpty())
            return std::nullopt;
        result.append(std::move(category));
    }
    return result;
}

QString PodcastCategory::localeKey(const QString &languageCode)
{
    // Keeps what stands before the first "-" or "_" and lowers its case, so "zh-Hant-TW" and
    // "ZH_tw" both become "zh", and "ja_JP" becomes "ja".
    const QString lang = languageCode.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    if (lang == u"zh")
        return QStringLiteral("zh-Hans");
    if (lang == u"ja")
        return QStringLiteral("ja");
    return QStringLiteral("en");
}

// Tries the locale's own key, then "en", then the first name, and last the genre id. An empty name
// under the first two keys counts as missing. With only "de" and "fr" names, a request for "ja"
// gets the "de" one.
QString PodcastCategory::localizedName(const QString &languageCode) const
{
    auto nameOf = [this](const QString &key) -> QString {
        for (const auto &[k, v] : names) {
            if (k == key)
                return v;
        }
        return {};
    };
    if (QString n = nameOf(localeKey(languageCode)); !n.isEmpty())
        return n;
    if (QString n = nameOf(QStringLiteral("en")); !n.isEmpty())
        return n;
    if (!names.isEmpty())
        return names.first().second;
    return genreId;
}
