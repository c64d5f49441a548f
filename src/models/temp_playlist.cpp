/*
 * Copies the temporary playlist with changes and converts it to and from JSON text. What toJson
 * writes is read back by fromJson, which refuses a record without show id, feed address or current
 * guid. Neither copyWith nor toJson checks these, so a playlist saved with an empty one can't be
 * loaded again.
 */
#include "models/temp_playlist.h"

#include "models/json_read.h"

TempPlaylist TempPlaylist::copyWith(std::optional<QString> newCurrentGuid, std::optional<bool> newNewestFirst,
                                    std::optional<bool> newParked) const
{
    TempPlaylist p = *this;
    if (newCurrentGuid)
        p.currentGuid = std::move(*newCurrentGuid);
    if (newNewestFirst)
        p.newestFirst = *newNewestFirst;
    if (newParked)
        p.parked = *newParked;
    return p;
}

QString TempPlaylist::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["show_id"] = wire::toStd(showId);
    o["feed_url"] = wire::toStd(feedUrl);
    if (showTitle)
        o["show_title"] = wire::toStd(*showTitle);
    if (coverUrl)
        o["cover_url"] = wire::toStd(*coverUrl);
    o["newest_first"] = newestFirst;
    o["current_guid"] = wire::toStd(currentGuid);
    o["parked"] = parked;
    return QString::fromStdString(o.dump());
}

std::optional<TempPlaylist> TempPlaylist::fromJson(const QString &text)
{
    const std::string utf8 = text.toStdString();
    const wire::Json o = wire::Json::parse(utf8, nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    TempPlaylist p;
    p.showId = wire::textOf(o, "show_id");
    p.feedUrl = wire::textOf(o, "feed_url");
    p.currentGuid = wire::textOf(o, "current_guid");
    if (p.showId.isEmpty() || p.feedUrl.isEmpty() || p.currentGuid.isEmpty())
        return std::nullopt;
    // A null counts as absent. The contains test must come first, because operator[] on a const
    // object requires the key to exist.
    if (o.contains("show_title") && !o["show_title"].is_null())
        p.showTitle = wire::textOf(o, "show_title");
    if (o.contains("cover_url") && !o["cover_url"].is_null())
        p.coverUrl = wire::textOf(o, "cover_url");
    const auto newest = o.find("newest_first");
    // Only the boolean false turns this off; a missing member, null, 0 or the string "false" all
    // leave it true.
    p.newestFirst = !(newest != o.end() && newest->is_boolean() && !newest->get<bool>());
    p.parked = wire::exactlyTrue(o, "parked");
    return p;
}
