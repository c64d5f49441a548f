/*
 * Derives progress from a playback record and converts between records and feed episodes;
 * fromEpisode leaves queue position, listening position and played state at their defaults.
 */
#include "models/playback_record.h"

#include "models/record_episode.h"

#include <algorithm>

std::optional<double> PlaybackRecord::progress() const
{
    if (!durationMs || *durationMs <= 0)
        return std::nullopt;
    return std::clamp(double(positionMs) / double(*durationMs), 0.0, 1.0);
}

bool PlaybackRecord::finished() const
{
    // An unknown duration gives no progress, so such a record never counts as finished; 57 of 60
    // minutes (0.95) does.
    const auto p = progress();
    return p && *p >= 0.95;
}

RssEpisode PlaybackRecord::toEpisode() const
{
    return episodeOfRecord(*this);
}

PlaybackRecord PlaybackRecord::fromEpisode(const RssEpisode &episode, const QString &showId,
                                           const std::optional<QString> &showTitle,
                                           const std::optional<QString> &coverUrl, qint64 updatedAtMs)
{
    PlaybackRecord r;
    r.showId = showId;
    r.rssGuid = episode.guid;
    r.title = episode.title;
    r.audioUrl = episode.audioUrl;
    r.showTitle = showTitle;
    // The episode's own image wins; the passed cover fills in only when it has none.
    r.coverUrl = episode.imageUrl ? episode.imageUrl : coverUrl;
    r.durationMs = episode.durationMs;
    r.isExplicit = episode.isExplicit;
    r.updatedAtMs = updatedAtMs;
    return r;
}
