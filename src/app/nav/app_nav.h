// The navigation helpers: the only way features open pages. In the wide layout pages open inside
// the right pane of a tab; in the compact layout they open as top-level pages over the shell.
// Everything is read at the moment of the call: the layout, the shell hooks, the tab navigators.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/navigator.h"
#include "widgets/layout/adaptive_dialogs.h"

#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

// The result of a route once it completes; nothing when no route was opened.
using NavResult = qk::Future<std::optional<QVariant>>;

class AppNav
{
public:
    static constexpr int kDiscoverNav = 1;
    static constexpr int kVocabularyNav = 2;
    static constexpr int kSettingsNav = 3;

    static NavResult pushInTab(const QString &name, int navId, const QVariant &arguments = {},
                               bool fromMaster = false);
    static NavResult pushModal(const QString &name, const QVariant &arguments = {});
    // The page of a modal route inside the adaptive content width; throws std::invalid_argument
    // "Unknown modal route: <name>" for a name outside the table or a page this build lacks.
    static QWidget *buildModalPage(const QString &name, const QVariant &arguments);

    struct EpisodePlayerOptions
    {
        bool autoplay = true;
        bool replaceStack = false;
        std::optional<QString> showAuthor;
        std::optional<qint64> startAtMs;
    };
    static NavResult openEpisodePlayer(const RssEpisode &episode, const std::optional<QString> &coverUrl,
                                       const QString &showId, const std::optional<QString> &showTitle,
                                       const EpisodePlayerOptions &options);
    static NavResult openEpisodePlayer(const RssEpisode &episode, const std::optional<QString> &coverUrl,
                                       const QString &showId, const std::optional<QString> &showTitle)
    {
        return openEpisodePlayer(episode, coverUrl, showId, showTitle, EpisodePlayerOptions{});
    }
    static NavResult openNowPlaying();
    static void applyPreferredPlayerMode();
    static NavResult openReview();
    static NavResult pushVocabDetail(const QVariant &arguments);
    static qk::Future<void> openFollowedShows();
    static qk::Future<void> clearTabPane();
    static NavResult openDictionarySettings();
    static qk::Future<QVariant> showGlobalDialog(OverlayBuilder builder, bool barrierDismissible = false);
    static qk::Future<void> openWebView(const QString &title, const QString &address);

    // The active tab navigator's widget, or null outside the shell.
    static QWidget *shellPaneContext();
    static bool isWide();
    // Pops the tab back to its root politely; false when a page refused.
    static qk::Future<bool> maybePopTabToRoot(int navId);
    // Pops the top-level navigator to its first route (dialogs and framed pages over the shell).
    static void dismissRootOverlays();
    static qk::Route *topRouteOf(qk::Navigator *navigator);

    // Opens an address in the system browser through the registered opener; true when it was
    // opened, false without an opener (a wiring fault the registry logs). May fail with the
    // opener's error.
    static qk::Future<bool> openExternalUrl(const QUrl &url);
    // Only these schemes are handed to the system.
    static bool isLaunchableUrl(const QUrl &url);
};
