#include "features/downloads/download_surfaces.h"

#include "features/downloads/episode_cache_button.h"
#include "features/episode_detail/episode_page_seams.h"
#include "features/show_detail/show_episode_row.h"
#include "services/download/episode_download_service.h"

void installDownloadSurfaces()
{
    EpisodeRowSeams::instance().downloadButton = [](const RssEpisode &episode, const QString &showId,
                                                    const std::optional<QString> &showTitle,
                                                    const QString &coverUrl) -> QWidget * {
        if (!EpisodeDownloadService::to())
            return nullptr;
        return new EpisodeCacheButton(episode, showId, showTitle,
                                      coverUrl.isEmpty() ? std::nullopt : std::optional<QString>(coverUrl),
                                      40, 15);
    };
    EpisodePageSeams::instance().cacheButton = [](const EpisodeDetailArguments &a) -> QWidget * {
        if (!EpisodeDownloadService::to())
            return nullptr;
        return new EpisodeCacheButton(a.episode, a.showId, a.showTitle, a.coverUrl, 56, 22);
    };
}
