// The server's list of shows, episodes and catalogue collections that must not be offered. The API
// layer reads it from the takedowns endpoint; this record and its JSON form are shared with it.
#pragma once

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

struct TakedownList
{
    // Empty when none.
    QString version;
    QSet<QString> showIds;
    QSet<int64_t> appleCollectionIds;
    // Show id, one U+0000, RSS guid.
    QSet<QString> episodeKeys;

    static QString episodeKey(const QString &showId, const QString &rssGuid);

    bool isEmpty() const
    {
        return version.isEmpty() && showIds.isEmpty() && appleCollectionIds.isEmpty() &&
               episodeKeys.isEmpty();
    }
    friend bool operator==(const TakedownList &a, const TakedownList &b) = default;

    // Lenient: unusable entries are skipped, missing members are empty.
    static TakedownList fromJson(const nlohmann::json &object);
    // "version", "show_ids", "apple_collection_ids", "episodes" ({"show_id", "rss_guid"}), sorted so
    // that the same list always writes the same text.
    nlohmann::ordered_json toJson() const;
};
