// The discover tab's state: the selected position of the category bar (0 the library, i the i-th
// visible category) and, per opened category, its chart and picked episodes from the server. It
// decides when each list is fetched, kept or fetched again, and throws the lists away when the
// network state, the native language or the chart storefront changes.
#pragma once

#include "models/podcast_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>

class PodcastApi;

struct ChartSection
{
    qk::Rx<bool> loading{false};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<QList<ChartItem>> items;
    bool loaded = false;
};

struct EpisodeSection
{
    qk::Rx<QList<CategoryEpisodeItem>> items;
    bool loading = false;
    bool loaded = false;
};

class DiscoverController : public QObject
{
    Q_OBJECT
public:
    explicit DiscoverController(PodcastApi *api, QObject *parent = nullptr);
    ~DiscoverController() override;

    static DiscoverController *to();
    // The registered controller, registered first (not for the whole process) when there is none.
    static DiscoverController *ensureRegistered();

    void onInit();
    void onClose();

    qk::Rx<int> selectedTab{1};

    QList<PodcastCategory> categories() const;
    std::optional<QString> genreIdForTab(int tab) const;
    void selectTab(int tab);
    void syncTabAfterPrefsChange(int tab);
    ChartSection &sectionFor(const QString &genreId);
    EpisodeSection &episodeSectionFor(const QString &genreId);
    qk::Future<void> loadChart(const QString &genreId, bool force = false);
    qk::Future<void> loadCategoryEpisodes(const QString &genreId, bool force = false);
    void invalidateCharts();

    // The storefront and native language the next request carries.
    static QString currentStorefront();
    static std::optional<QString> currentNativeLang();

    // The route scope the controller is registered under when a page registers it.
    static constexpr int kRegistryScope = 0x7a05;

private:
    void ensureLoadedForTab(int tab);
    QCoro::Task<> chartTask(QString genreId);
    QCoro::Task<> episodesTask(QString genreId);
    // Invalidation while a request ran: its lists are kept but not marked loaded, and the selected
    // category is asked for again.
    void afterStaleRequest();

    PodcastApi *m_api;
    std::map<QString, std::unique_ptr<ChartSection>> m_charts;
    std::map<QString, std::unique_ptr<EpisodeSection>> m_episodes;
    qk::Worker m_netWorker, m_langWorker;
    bool m_hasNetWorker = false, m_hasLangWorker = false;
    // Raised by every invalidation; a request started under an older value is stale when it ends.
    quint64 m_epoch = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
