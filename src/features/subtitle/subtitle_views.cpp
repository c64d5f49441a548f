/*
 * Connects the episode page's subtitle interface to the concrete widgets and registers that
 * connection. The widgets are created without a parent, so the caller has to place them in a
 * widget tree or delete them.
 */
#include "features/subtitle/subtitle_views.h"

#include "features/episode_detail/episode_page_parts.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/subtitle_settings_sheet.h"
#include "features/subtitle/subtitle_stage.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"

namespace {
class SubtitleViews final : public EpisodeSubtitleViews
{
public:
    QWidget *subtitleStage(const QString &, bool, bool) override
    {
        // The fold state never reports a hinge here, so the book and one-sentence faces never apply.
        auto *player = AudioPlayerService::to();
        // The stage keeps this address, so the player service must outlive it.
        return new SubtitleStage(player ? &player->nowPlaying : nullptr, SubtitleController::maybe());
    }
    QWidget *aligningChip() override { return new AligningChip; }
    void showSettings(QWidget *context) override { (void)showSubtitleSettingsSheet(context); }
};
} // namespace

void installSubtitleViews()
{
    qk::Registry::instance().put<EpisodeSubtitleViews>(std::make_unique<SubtitleViews>());
}
