// The fields of a feed episode that playback needs. Fields carry the names of the feed record so
// that callers holding one can fill this field by field.
#pragma once

#include <QString>

#include <optional>

struct PlayableEpisode
{
    QString guid;
    bool guidIsFallback = false;
    QString title;
    std::optional<qint64> durationMs;
    QString audioUrl;
    std::optional<QString> imageUrl;
    bool isExplicit = false;

    bool operator==(const PlayableEpisode &) const = default;
};

// The episode a stored record (a listening record or a download) describes; every such record
// carries rssGuid, title, audioUrl, durationMs, coverUrl and isExplicit.
template<typename Record>
PlayableEpisode playableEpisodeOf(const Record &r)
{
    PlayableEpisode e;
    e.guid = r.rssGuid;
    e.title = r.title;
    e.audioUrl = r.audioUrl;
    e.durationMs = r.durationMs;
    e.imageUrl = r.coverUrl;
    e.isExplicit = r.isExplicit;
    return e;
}
