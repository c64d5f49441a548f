// Share links for shows and episodes, and opening such links when they come back: the link the
// program was started with, links a second start hands over, and links delivered while running.
// Only the newest link counts; it opens 300 ms after it arrived, once start-up has finished, and
// links to taken-down content are refused with a toast.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class PodcastApi;
class PodcastFeedService;
class QTimer;

namespace qk {
class AppLinks;
}

struct ShowLinkTarget
{
    QString showId;
    bool operator==(const ShowLinkTarget &) const = default;
};

struct EpisodeLinkTarget
{
    QString showId;
    QString guid;
    bool operator==(const EpisodeLinkTarget &) const = default;
};

using PodcastLinkTarget = std::variant<ShowLinkTarget, EpisodeLinkTarget>;
// "ShowLinkTarget(<id>)" or "EpisodeLinkTarget(<id>, <guid>)".
QString linkTargetText(const PodcastLinkTarget &target);

// What a consumed link opens: a show, an episode in the player, or nothing but the notice that the
// content was taken down. A new object for each link, so the same target twice is two openings.
struct LinkOpening
{
    enum class Kind
    {
        show,
        episode,
        unavailable
    };
    Kind kind = Kind::show;
    QString showId;
    // An episode as its feed lists it, with its show's details for the player.
    RssEpisode episode;
    std::optional<QString> coverUrl;
    QString showTitle;
    QString showAuthor;
};
using LinkOpeningPtr = std::shared_ptr<const LinkOpening>;

class PodcastLinkService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kConsumeDelayMs = 300;
    static constexpr int kRetryDelayMs = 500;
    static constexpr int kMaxTitleUnits = 100;

    // The name of the current top-level route, none before there is one.
    using RouteName = std::function<std::optional<QString>()>;

    // shareBaseUrl: an https address whose path is exactly "/quokka" (no slash at the end).
    PodcastLinkService(PodcastApi *api, PodcastFeedService *feedService, QString shareBaseUrl,
                       qk::AppLinks *appLinks, RouteName currentRouteName, QObject *parent = nullptr);
    ~PodcastLinkService() override;

    // The share base address of the build setting, or the built-in one when it is not usable.
    static QString configuredShareBaseUrl();
    static bool isValidShareBase(const QString &url);

    // What the newest consumed link asks the screens to open; none before the first.
    qk::Rx<LinkOpeningPtr> opening;

    qk::Future<void> init();
    std::optional<PodcastLinkTarget> tryParse(const QUrl &uri) const;
    std::optional<PodcastLinkTarget> tryParse(const QString &uri) const { return tryParse(QUrl(uri)); }
    QString buildShowLink(const QString &showId) const;
    QString buildEpisodeLink(const QString &showId, const QString &guid,
                             const std::optional<QString> &title = {}, std::optional<qint64> durationMs = {},
                             const std::optional<QDateTime> &publishedAt = {}) const;
    QString wechatUniversalLink() const { return m_shareBaseUrl + QStringLiteral("/links/"); }
    const QString &shareBaseUrl() const { return m_shareBaseUrl; }

    void markBootstrapStarted() { m_bootstrapping = true; }
    void scheduleConsumeAfterBootstrap();
    void scheduleConsume();
    qk::Future<void> consumePendingTarget();
    void openShow(const QString &showId);
    qk::Future<void> openEpisode(const QString &showId, const QString &guid);
    // Handles a link as it arrives; exposed for the host's hand-over and tests.
    void handleUri(const QString &uri, bool coldStart = false);
    void onClose();

    bool bootstrapping() const { return m_bootstrapping; }
    const std::optional<PodcastLinkTarget> &pendingTarget() const { return m_pending; }
    bool consumeScheduled() const;
    int consumeInterval() const;

    static QString clipTitle(const QString &title);

private:
    QCoro::Task<> initOnce();
    QCoro::Task<> consumeTask();
    QCoro::Task<> openEpisodeTask(QString showId, QString guid);
    void startTimer(int ms);

    PodcastApi *m_api;
    PodcastFeedService *m_feeds;
    QString m_shareBaseUrl;
    QUrl m_base;
    qk::AppLinks *m_appLinks;
    RouteName m_currentRouteName;
    QTimer *m_timer;
    qk::Worker m_linkSubscription;
    std::optional<PodcastLinkTarget> m_pending;
    std::optional<qk::Future<void>> m_initFuture;
    bool m_bootstrapping = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
