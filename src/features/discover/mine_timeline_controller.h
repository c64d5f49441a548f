// The library's state: the signed-in user's followed shows, one timeline of their newest episodes
// merged from the shows' feeds, and the saved episodes. Follows and saved episodes are favourites on
// the server; the timeline's episodes come from the feed service (cache first, then the network).
// Both controllers stay registered for the process and start afresh when the signed-in user changes.
#pragma once

#include "models/note_records.h"
#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class PodcastFaveApi;
class PodcastFeedService;

struct TimelineEntry
{
    RssEpisode episode;
    FaveItem show;
};

class MineTimelineController : public QObject
{
    Q_OBJECT
public:
    static constexpr int perShowLimit = 100;
    static constexpr int workerCount = 4;
    static constexpr int pageSize = 30;

    MineTimelineController(PodcastFaveApi *faves, PodcastFeedService *feeds, QObject *parent = nullptr);
    ~MineTimelineController() override;

    // The registered controller, created with the registered favourites API and feed service when
    // there is none.
    static MineTimelineController *ensure();
    static MineTimelineController *to();

    qk::Rx<int> subTab{0};
    qk::Rx<std::optional<QString>> filterShowId;
    qk::Rx<bool> loading{false};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<QList<FaveItem>> follows;
    qk::Rx<QList<TimelineEntry>> timeline;
    qk::Rx<int> visibleCount{0};
    qk::Rx<int> pendingFeeds{0};

    bool loaded() const { return m_loaded; }
    int generation() const { return m_generation; }

    // Fetches the follows (skipped while one runs, and after a success unless forced) and starts the
    // feed queue, which goes on after the returned future finished.
    qk::Future<void> load(bool force = false);
    int selectSubTab(int index);
    void toggleShowFilter(const QString &showId);
    void showMore();
    QList<TimelineEntry> filteredTimeline() const;
    std::optional<QDateTime> lastUpdatedAt(const QString &showId) const;

    // Newest first; absent times last.
    static bool compareDesc(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b);
    static bool byPublishedAtDesc(const RssEpisode &a, const RssEpisode &b);

    // One show's fresh or cached episodes for the load of generation g.
    void merge(const QString &showId, const QList<RssEpisode> &episodes, int generation);

private:
    struct FeedQueue;
    QCoro::Task<> loadTask(int generation);
    QCoro::Task<> feedWorker(std::shared_ptr<FeedQueue> queue, int generation);
    void runFeedQueue(const QList<FaveItem> &shows, int generation);
    void rebuild();
    // Empties everything when the signed-in user is another one than the state belongs to.
    void syncUser();
    void reset();

    PodcastFaveApi *m_faves;
    PodcastFeedService *m_feeds;
    // Show id to its kept episodes, in first-insertion order.
    std::vector<std::pair<QString, QList<RssEpisode>>> m_episodesByShow;
    bool m_loaded = false;
    int m_generation = 0;
    QString m_userId;
    qk::Worker m_sessionWorker;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class FavedEpisodesController : public QObject
{
    Q_OBJECT
public:
    explicit FavedEpisodesController(PodcastFaveApi *faves, QObject *parent = nullptr);
    ~FavedEpisodesController() override;

    // The registered controller, created with the registered favourites API when there is none.
    static FavedEpisodesController *ensure();
    static FavedEpisodesController *to();

    qk::Rx<bool> loading{false};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<QList<FaveItem>> items;

    // Fetches again whenever none runs; the most recently saved first.
    qk::Future<void> load();

private:
    QCoro::Task<> loadTask(int generation);
    void syncUser();

    PodcastFaveApi *m_faves;
    int m_generation = 0;
    QString m_userId;
    qk::Worker m_sessionWorker;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The signed-in user's id, empty for a guest or without the sign-in service.
QString mineCurrentUserId();
