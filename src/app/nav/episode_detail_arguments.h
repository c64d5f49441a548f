// The arguments of the episode page "/episode": the episode, its show, and how the page opens.
#pragma once

#include "models/rss_episode.h"

#include <QMetaType>
#include <QString>

#include <optional>

struct EpisodeDetailArguments
{
    RssEpisode episode;
    QString showId;
    std::optional<QString> showTitle;
    std::optional<QString> showAuthor;
    std::optional<QString> coverUrl;
    // Opened to play (the mini player, "now playing") rather than to read about the episode.
    bool openedAsPlayer = false;
    bool autoplay = false;
    std::optional<qint64> startAtMs;
    std::optional<int> initialSection;

    // The arguments a route carries, when they are episode arguments.
    static std::optional<EpisodeDetailArguments> from(const QVariant &arguments);
};

Q_DECLARE_METATYPE(EpisodeDetailArguments)

inline std::optional<EpisodeDetailArguments> EpisodeDetailArguments::from(const QVariant &arguments)
{
    if (arguments.metaType() == QMetaType::fromType<EpisodeDetailArguments>())
        return arguments.value<EpisodeDetailArguments>();
    return std::nullopt;
}
