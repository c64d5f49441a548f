/*
 * Turns what the link service publishes into a navigation step or a snackbar. Installing attaches
 * a listener to the service's opening value, and a non-null opening is then handled according to
 * its kind. The service has to be registered before installation, otherwise nothing is attached.
 */
#include "features/main/link_openings.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/main/shell_navigation.h"
#include "platform/registry.h"
#include "services/deeplink/podcast_link_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

namespace {

void open(const LinkOpening &opening)
{
    switch (opening.kind) {
    case LinkOpening::Kind::show:
        // The tab is switched before the push, so the show page lands in the tab that is in front.
        // Without a registered shell navigation the push still goes ahead.
        if (auto *shell = qk::Registry::instance().require<ShellNavigation>())
            shell->switchTab(AppNav::kDiscoverNav);
        (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, opening.showId, true);
        return;
    case LinkOpening::Kind::episode: {
        AppNav::EpisodePlayerOptions options;
        options.showAuthor = opening.showAuthor;
        options.replaceStack = true;
        options.autoplay = true;
        (void)AppNav::openEpisodePlayer(opening.episode, opening.coverUrl, opening.showId, opening.showTitle,
                                        options);
        return;
    }
    case LinkOpening::Kind::unavailable: {
        SnackbarOptions options;
        options.closePrevious = true;
        showAppSnackbar(OverlayHost::paneContext(), trKey(QStringLiteral("takedown.unavailable")), options);
        return;
    }
    }
}

} // namespace

void installLinkOpenings()
{
    auto *links = qk::Registry::instance().require<PodcastLinkService>();
    if (!links)
        return;
    // The service owns the worker: it ends with the service.
    (void)links->opening.listen(links, [](const LinkOpeningPtr &opening) {
        // The value is a pointer that may be empty, and an empty one opens nothing.
        if (opening)
            open(*opening);
    });
}
