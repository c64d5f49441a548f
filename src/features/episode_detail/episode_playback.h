// The one place the pages start an episode in the playback service.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"
#include "services/audio/audio_player_service.h"

#include <optional>

inline qk::Future<void> playFeedEpisode(AudioPlayerService &player, const RssEpisode &episode,
                                        const std::optional<QString> &coverUrl, const QString &showId,
                                        const std::optional<QString> &showTitle,
                                        std::optional<qint64> startAtMs = std::nullopt)
{
    return player.playEpisode(episode, coverUrl, showId, showTitle, startAtMs);
}
