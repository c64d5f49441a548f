// Everything one open show page needs: the show record, its feed's episodes (cached first, then
// revalidated), the follow state and the page's display choices. Each show page owns one.
#pragma once

#include "models/podcast_records.h"
#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <memory>
#include <optional>

class PodcastApi;
class PodcastFeedService;
class PodcastFaveApi;

enum class EpisodeFaveResult
{
    success,
    needsLogin,
    failed
};

class ShowDetailController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPageStep = 100;
    static constexpr int kCoverProbe = 8;

    ShowDetailController(QString showId, PodcastApi *api, PodcastFeedService *feeds, PodcastFaveApi *faves,
                         QObject *parent = nullptr);
    ~ShowDetailController() override;

    const QString showId;
    qk::Rx<std::optional<Show>> show;
    qk::Rx<bool> loading{true};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<QList<RssEpisode>> episodes;
    qk::Rx<bool> episodesLoading{false};
    qk::Rx<std::optional<QString>> episodesError;
    qk::Rx<bool> faved{false};
    qk::Rx<bool> faveBusy{false};
    qk::Rx<bool> summaryExpanded{false};
    qk::Rx<QString> channelDescription;
    qk::Rx<bool> newestFirst{true};
    qk::Rx<int> visibleCount{kPageStep};

    qk::Future<void> loadShow();
    qk::Future<void> retryEpisodes();
    QList<RssEpisode> displayEpisodes() const;
    bool showEpisodeCovers() const;
    QString displaySummary() const;
    qk::Future<void> toggleFave();
    qk::Future<EpisodeFaveResult> faveEpisode(const RssEpisode &episode);
    void showMoreEpisodes();
    void toggleSummary() { summaryExpanded.set(!summaryExpanded.value()); }
    void toggleSortOrder() { newestFirst.set(!newestFirst.value()); }
    // Asks the transcript status store once per episode.
    void requestStatus(const QString &guid);

    // The current revalidation, when one was started.
    std::optional<qk::Future<void>> feedFuture() const { return m_feedFuture; }

private:
    QCoro::Task<> loadShowTask();
    QCoro::Task<> toggleFaveTask();
    QCoro::Task<EpisodeFaveResult> faveEpisodeTask(RssEpisode episode);
    void startFeed(const QString &feedUrl);

    PodcastApi *m_api;
    PodcastFeedService *m_feeds;
    PodcastFaveApi *m_faves;
    std::optional<qk::Future<void>> m_feedFuture;
    // The cache read started with the show request, taken by the first feed read.
    std::optional<qk::Future<QList<RssEpisode>>> m_earlyCached;
    QSet<QString> m_statusAsked;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
