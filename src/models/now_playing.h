// The episode the playback service holds. A new instance is made for every started episode; the
// service compares instances by identity to notice that a newer start has replaced its own.
#pragma once

#include <QString>

#include <memory>
#include <optional>

struct NowPlaying
{
    QString guid;
    QString showId;
    QString title;
    // The feed's address, never a proxied address or a local path.
    QString audioUrl;
    std::optional<QString> showTitle;
    std::optional<QString> coverUrl;
    std::optional<qint64> durationMs;
    bool isExplicit = false;
    bool guidIsFallback = false;

    bool sameEpisode(const QString &otherShowId, const QString &otherGuid) const
    {
        return showId == otherShowId && guid == otherGuid;
    }
};

using NowPlayingPtr = std::shared_ptr<const NowPlaying>;
