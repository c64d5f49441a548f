/*
 * Converts the list of taken-down items between JSON and sets held in memory. Reading is lenient:
 * parts of the wrong type are skipped or turned into text instead of failing the whole list.
 * Writing sorts every set first, so equal lists give equal JSON whatever order the sets iterate
 * in.
 */
#include "services/takedown/takedown_list.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// Null becomes empty text, and other non-strings become their JSON text, so the number 42 and the
// string "42" give the same id. Invalid UTF-8 met while dumping is replaced instead of throwing.
QString textOf(const nlohmann::json &v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString memberText(const nlohmann::json &object, const char *key)
{
    auto it = object.find(key);
    return it == object.end() ? QString() : textOf(*it);
}

} // namespace

QString TakedownList::episodeKey(const QString &showId, const QString &rssGuid)
{
    // The null character keeps the pair unambiguous: without it, "a" with "bc" and "ab" with "c"
    // would both be "abc". Lookups must build their key here too, in the same argument order.
    return showId + QChar(u'\0') + rssGuid;
}

TakedownList TakedownList::fromJson(const nlohmann::json &o)
{
    TakedownList list;
    if (!o.is_object())
        return list;
    list.version = memberText(o, "version");
    if (auto it = o.find("show_ids"); it != o.end() && it->is_array()) {
        for (const auto &v : *it) {
            const QString id = textOf(v);
            // Null and "" both arrive as empty text and name no show, so they are dropped.
            if (!id.isEmpty())
                list.showIds.insert(id);
        }
    }
    if (auto it = o.find("apple_collection_ids"); it != o.end() && it->is_array()) {
        for (const auto &v : *it) {
            // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative
            // in the conversion and is skipped, as are fractions and numeric strings.
            if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
                list.appleCollectionIds.insert(v.get<int64_t>());
        }
    }
    if (auto it = o.find("episodes"); it != o.end() && it->is_array()) {
        for (const auto &v : *it) {
            // Missing members become empty parts of the key; the entry is still added.
            if (v.is_object())
                list.episodeKeys.insert(episodeKey(memberText(v, "show_id"), memberText(v, "rss_guid")));
        }
    }
    return list;
}

nlohmann::ordered_json TakedownList::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["version"] = version.toStdString();
    QStringList shows(showIds.begin(), showIds.end());
    shows.sort();
    auto showArray = nlohmann::ordered_json::array();
    for (const QString &s : shows)
        showArray.push_back(s.toStdString());
    o["show_ids"] = std::move(showArray);
    std::vector<int64_t> collections(appleCollectionIds.begin(), appleCollectionIds.end());
    std::sort(collections.begin(), collections.end());
    o["apple_collection_ids"] = collections;
    QStringList keys(episodeKeys.begin(), episodeKeys.end());
    keys.sort();
    auto episodes = nlohmann::ordered_json::array();
    for (const QString &key : keys) {
        // Undoes episodeKey() by cutting at the first null character. A key without one becomes a
        // show_id with an empty rss_guid.
        const qsizetype cut = key.indexOf(QChar(u'\0'));
        nlohmann::ordered_json e = nlohmann::ordered_json::object();
        e["show_id"] = (cut < 0 ? key : key.left(cut)).toStdString();
        e["rss_guid"] = (cut < 0 ? QString() : key.mid(cut + 1)).toStdString();
        episodes.push_back(std::move(e));
    }
    o["episodes"] = std::move(episodes);
    return o;
}
