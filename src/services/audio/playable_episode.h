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
