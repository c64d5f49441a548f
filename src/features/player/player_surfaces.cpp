#include "features/player/player_surfaces.h"

#include "features/episode_detail/episode_page_seams.h"
#include "features/main/shell_bars.h"
#include "features/player/mini_player.h"
#include "features/player/pane_control_bar.h"
#include "features/player/play_queue_sheet.h"
#include "features/player/sleep_timer_sheet.h"

#include "platform/system_media_controls.h"
#include "widgets/overlay_host.h"

#include <QVBoxLayout>

void installPlayerSurfaces()
{
    // The desktop's Raise brings the main window forward.
    qk::SystemMediaControls::raiseHook() = [] {
        if (QWidget *main = OverlayHost::mainWindow()) {
            QWidget *window = main->window();
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
    };
    MiniPlayerSlot::contentFactory() = [] { return new MiniPlayer; };
    PaneControlBar::queueSheetHook() = [](QWidget *context) { (void)showPlayQueueSheet(context); };
    PaneControlBar::sleepTimerSheetHook() = [](QWidget *context) { (void)showSleepTimerSheet(context); };
    EpisodePageSeams::instance().controlBar = [](const QString &showId, const QString &guid,
                                                 QWidget *trailing) {
        // The page names its slot; the bar keeps its own name inside it.
        auto *slot = new QWidget;
        auto *column = new QVBoxLayout(slot);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new PaneControlBar(showId, guid, trailing));
        return slot;
    };
}
