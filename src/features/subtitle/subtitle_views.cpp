#include "features/subtitle/subtitle_views.h"

#include "features/episode_detail/episode_page_seams.h"
#include "features/player/pane_control_bar.h"
#include "features/player/subtitle_controller.h"
#include "features/show_detail/transcript_status_seam.h"
#include "features/subtitle/subtitle_settings_sheet.h"
#include "features/subtitle/subtitle_stage.h"
#include "services/audio/audio_player_service.h"
#include "services/transcription/transcript_status_store.h"
#include "services/transcription/transcription_controller.h"

void installSubtitleViews()
{
    auto &seams = EpisodePageSeams::instance();
    seams.subtitleStage = [](const QString &, bool, bool) -> QWidget * {
        // The fold state never reports a hinge here, so the book and one-sentence faces never apply.
        auto *player = AudioPlayerService::to();
        return new SubtitleStage(player ? &player->nowPlaying : nullptr, SubtitleController::maybe());
    };
    seams.aligningChip = [] { return new AligningChip; };
    seams.setPlayerActive = [](bool active) {
        if (auto *transcriptions = TranscriptionController::maybe())
            transcriptions->setPlayerActive(active);
    };
    if (!seams.subtitleLoading)
        seams.subtitleLoading = []() -> qk::Rx<bool> * {
            auto *c = SubtitleController::maybe();
            return c ? &c->isLoading : nullptr;
        };
    if (!seams.subtitleAligning)
        seams.subtitleAligning = []() -> qk::Rx<bool> * {
            auto *c = SubtitleController::maybe();
            return c ? &c->aligning : nullptr;
        };
    PaneControlBar::subtitleSettingsHook() = [](QWidget *context) {
        (void)showSubtitleSettingsSheet(context);
    };

    if (auto *store = TranscriptStatusStore::maybe()) {
        auto &seam = TranscriptStatusSeam::instance();
        seam.requestStatus = [store](const QString &showId, const QString &guid) {
            store->requestStatus(showId, guid);
        };
        seam.status = [store](const QString &showId, const QString &guid) {
            return store->statusOf(showId, guid);
        };
        seam.isOriginalOnly = [store](const QString &showId, const QString &guid, const QString &lang) {
            return store->isOriginalOnly(showId, guid, lang);
        };
        auto bump = [] {
            auto &s = TranscriptStatusSeam::instance();
            s.revision.set(s.revision.value() + 1);
        };
        store->statuses.listen(store, bump);
        store->translationLangs.listen(store, bump);
    }
}
