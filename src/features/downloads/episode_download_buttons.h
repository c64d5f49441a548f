// The download button that list rows and the episode page show beside an episode. The downloads
// feature registers it at its install; pages find it in the registry.
#pragma once

#include "models/rss_episode.h"

#include <QString>

#include <optional>

class QWidget;

class EpisodeDownloadButtons
{
public:
    virtual ~EpisodeDownloadButtons() = default;
    // The button for the episode, size wide with an icon of iconSize; null while downloads are
    // not available.
    virtual QWidget *create(const RssEpisode &episode, const QString &showId,
                            const std::optional<QString> &showTitle, const std::optional<QString> &coverUrl,
                            int size, int iconSize) = 0;
};
