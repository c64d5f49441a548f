/*
 * Puts a factory for episode download buttons into the registry, where pages find it by its
 * interface; it yields a new EpisodeCacheButton, or null while there is no download service.
 */
#include "features/downloads/download_surfaces.h"

#include "features/downloads/episode_cache_button.h"
#include "features/downloads/episode_download_buttons.h"
#include "platform/registry.h"
#include "services/download/episode_download_service.h"

namespace {
class CacheButtons final : public EpisodeDownloadButtons
{
public:
    QWidget *create(const RssEpisode &episode, const QString &showId, const std::optional<QString> &showTitle,
                    const std::optional<QString> &coverUrl, int size, int iconSize) override
    {
        if (!EpisodeDownloadService::to())
            return nullptr;
        // No parent is passed, so the caller has to place the button.
        return new EpisodeCacheButton(episode, showId, showTitle, coverUrl, size, iconSize);
    }
};
} // namespace

void installDownloadSurfaces()
{
    qk::Registry::instance().put<EpisodeDownloadButtons>(std::make_unique<CacheButtons>());
}
