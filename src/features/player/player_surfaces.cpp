/*
 * Hands the player's widgets and the window raising to the registry as implementations of
 * interfaces, so their users need no knowledge of the concrete classes. The registry takes
 * ownership of each object, and installPlayerSurfaces() has to run before the first lookup of one.
 * The toast helper stands apart from this and goes straight to the snackbar.
 */
#include "features/player/player_surfaces.h"

#include "features/episode_detail/episode_page_parts.h"
#include "features/main/shell_bars.h"
#include "features/player/mini_player.h"
#include "features/player/pane_control_bar.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "platform/system_media_controls.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QVBoxLayout>

namespace {
class ControlBars final : public EpisodeControlBars
{
public:
    QWidget *create(const QString &showId, const QString &guid, QWidget *trailing) override
    {
        // The page names its slot; the bar keeps its own name inside it.
        auto *slot = new QWidget;
        // The layout makes the bar a child of the slot, so deleting the slot deletes the bar. The
        // slot itself has no parent yet; the caller has to place it.
        auto *column = new QVBoxLayout(slot);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new PaneControlBar(showId, guid, trailing));
        return slot;
    }
};

// The desktop's Raise brings the main window forward.
class RaiseMainWindow final : public qk::MediaControlsRaise
{
public:
    void raise() override
    {
        if (QWidget *main = OverlayHost::mainWindow()) {
            QWidget *window = main->window();
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
    }
};

class MiniPlayers final : public MiniPlayerViews
{
public:
    QWidget *create() override { return new MiniPlayer; }
};
} // namespace

void installPlayerSurfaces()
{
    qk::Registry::instance().put<qk::MediaControlsRaise>(std::make_unique<RaiseMainWindow>());
    qk::Registry::instance().put<MiniPlayerViews>(std::make_unique<MiniPlayers>());
    qk::Registry::instance().put<EpisodeControlBars>(std::make_unique<ControlBars>());
}

void showPlaybackToast(const QString &key, const QString &title, int durationMs)
{
    SnackbarOptions options;
    options.title = title;
    options.durationMs = durationMs;
    options.closePrevious = true;
    // Only the message is looked up as a translation key; the title is shown as given.
    showAppSnackbar(nullptr, trKey(key), options);
}
