// One user's listening state of one episode, as stored in the playback database and exchanged by
// queue sync.
#pragma once

#include "models/rss_episode.h"

#include <QString>

#include <optional>

struct PlaybackRecord
{
    QString showId;
    QString rssGuid;
    QString title;
    QString audioUrl;
    std::optional<QString> showTitle;
    std::optional<QString> coverUrl;
    std::optional<qint64> durationMs;
    bool isExplicit = false;
    // Queue position; absent when the episode is not queued.
    std::optional<double> sortKey;
    qint64 positionMs = 0;
    bool played = false;
    // Milliseconds since the epoch, UTC.
    std::optional<qint64> playedAtMs;
    qint64 updatedAtMs = 0;
    bool deleted = false;

    // Position over duration clamped to 0..1; absent without a positive duration.
    std::optional<double> progress() const;
    bool finished() const;
    bool sameEpisode(const QString &otherShowId, const QString &otherGuid) const
    {
        return showId == otherShowId && rssGuid == otherGuid;
    }
    RssEpisode toEpisode() const;
    static PlaybackRecord fromEpisode(const RssEpisode &episode, const QString &showId,
                                      const std::optional<QString> &showTitle,
                                      const std::optional<QString> &coverUrl, qint64 updatedAtMs);

    bool operator==(const PlaybackRecord &) const = default;
};
