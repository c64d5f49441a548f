/*
 * Keeps a chart section and an episode section per category and fetches them when a tab is opened.
 * A tab position is turned into a genre id, and loadChart() and loadCategoryEpisodes() then start
 * a coroutine unless the section is busy or already loaded. An epoch counter ties requests to the
 * settings they were sent with: invalidateCharts() raises it, and a coroutine that ends under a
 * newer epoch leaves its section unloaded and asks for the selected tab again. A shared flag tells
 * a resumed coroutine whether the controller still exists.
 */
#include "features/discover/discover_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/api/podcast_api.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/network/net_state_service.h"

DiscoverController::DiscoverController(PodcastApi *api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{}

DiscoverController::~DiscoverController()
{
    *m_alive = false;
}

DiscoverController *DiscoverController::to()
{
    return qk::Registry::instance().tryFind<DiscoverController>();
}

DiscoverController *DiscoverController::ensureRegistered()
{
    auto &registry = qk::Registry::instance();
    if (auto *existing = registry.tryFind<DiscoverController>())
        return existing;
    // The API pointer may be null here; a load then throws inside its task and ends like a failed
    // request.
    return registry.put<DiscoverController>(
        std::make_unique<DiscoverController>(registry.tryFind<PodcastApi>()), {}, kRegistryScope);
}

void DiscoverController::onInit()
{
    ensureLoadedForTab(selectedTab());
    auto &registry = qk::Registry::instance();
    if (auto *net = registry.tryFind<NetStateService>()) {
        m_netWorker = qk::ever(net->state, this, [this] { invalidateCharts(); });
        m_hasNetWorker = true;
    }
    if (auto *language = registry.tryFind<LanguageSettingsService>()) {
        m_langWorker = qk::ever(language->nativeLang, this, [this] { invalidateCharts(); });
        m_hasLangWorker = true;
    }
}

void DiscoverController::onClose()
{
    if (m_hasNetWorker)
        m_netWorker.cancel();
    if (m_hasLangWorker)
        m_langWorker.cancel();
    m_hasNetWorker = m_hasLangWorker = false;
}

QList<PodcastCategory> DiscoverController::categories() const
{
    if (auto *prefs = DiscoverNavPrefsService::to())
        return prefs->visibleCategories();
    auto *provider = PodcastCategoriesProvider::to();
    return provider ? provider->categories() : PodcastCategoriesProvider::builtIn();
}

std::optional<QString> DiscoverController::genreIdForTab(int tab) const
{
    if (tab <= 0)
        return std::nullopt;
    const QList<PodcastCategory> list = categories();
    // Position 1 is list[0]: with five categories, tab 5 gives list[4] and tab 6 gives nothing,
    // which can happen when the list has shrunk.
    if (tab - 1 >= list.size())
        return std::nullopt;
    return list[tab - 1].genreId;
}

void DiscoverController::selectTab(int tab)
{
    if (tab == selectedTab())
        return;
    selectedTab.set(tab);
    ensureLoadedForTab(tab);
}

void DiscoverController::syncTabAfterPrefsChange(int tab)
{
    // No early return for an equal position, unlike selectTab(): after a change of the visible
    // categories the same number can stand for another genre.
    selectedTab.set(tab);
    ensureLoadedForTab(tab);
}

void DiscoverController::ensureLoadedForTab(int tab)
{
    const auto genre = genreIdForTab(tab);
    if (!genre)
        return;
    (void)loadChart(*genre);
    (void)loadCategoryEpisodes(*genre);
}

ChartSection &DiscoverController::sectionFor(const QString &genreId)
{
    // The sections are heap objects that stay in the map, so a coroutine can hold a reference
    // across its wait while other genres are added.
    auto &slot = m_charts[genreId];
    if (!slot)
        slot = std::make_unique<ChartSection>();
    return *slot;
}

EpisodeSection &DiscoverController::episodeSectionFor(const QString &genreId)
{
    auto &slot = m_episodes[genreId];
    if (!slot)
        slot = std::make_unique<EpisodeSection>();
    return *slot;
}

QString DiscoverController::currentStorefront()
{
    auto *dev = qk::Registry::instance().tryFind<DevModeService>();
    return dev ? dev->chartStorefront() : QStringLiteral("us");
}

std::optional<QString> DiscoverController::currentNativeLang()
{
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    if (!language)
        return std::nullopt;
    return language->nativeLang();
}

qk::Future<void> DiscoverController::loadChart(const QString &genreId, bool force)
{
    ChartSection &section = sectionFor(genreId);
    // A caller that comes while a request runs gets a finished future, not one that waits for that
    // request.
    if (section.loading())
        return qk::Future<void>::ready();
    // A section can be loaded and in error at once, when a forced reload fails after an earlier
    // success; the error makes the next call fetch again.
    if (section.loaded && !force && !section.error())
        return qk::Future<void>::ready();
    return qk::toFuture(chartTask(genreId));
}

// The id is taken by value because the coroutine still uses it after the wait, when the caller's
// string may be gone.
QCoro::Task<> DiscoverController::chartTask(QString genreId)
{
    ChartSection &section = sectionFor(genreId);
    section.error.set(std::nullopt);
    section.loading.set(true);
    const quint64 epoch = m_epoch;
    // The copied pointer keeps the flag itself readable after the controller is destroyed; section
    // and the members must not be touched then.
    auto alive = m_alive;
    try {
        if (!m_api)
            throw std::runtime_error("podcast API not registered");
        const qk::Future<QList<ChartItem>> request =
            m_api->listChart(genreId, currentNativeLang(), currentStorefront());
        const QList<ChartItem> items = co_await request;
        if (!*alive)
            co_return;
        section.items.set(items);
        section.loaded = epoch == m_epoch;
        AppLogger::instance().i(
            QStringLiteral("Discover chart loaded genre=%1 count=%2").arg(genreId).arg(items.size()));
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load discover chart failed genre=") + genreId,
                                AppLogger::describe(std::current_exception()));
        section.error.set(trKey(QStringLiteral("discover.chart.error")));
    }
    // Cleared before afterStaleRequest(), whose call of loadChart() would otherwise return at once
    // for this genre.
    section.loading.set(false);
    if (epoch != m_epoch)
        afterStaleRequest();
}

qk::Future<void> DiscoverController::loadCategoryEpisodes(const QString &genreId, bool force)
{
    EpisodeSection &section = episodeSectionFor(genreId);
    // Episodes have no error state: a failed first load is only logged and leaves loaded false, so
    // opening the tab again retries it.
    if (section.loading || (section.loaded && !force))
        return qk::Future<void>::ready();
    return qk::toFuture(episodesTask(genreId));
}

QCoro::Task<> DiscoverController::episodesTask(QString genreId)
{
    EpisodeSection &section = episodeSectionFor(genreId);
    section.loading = true;
    const quint64 epoch = m_epoch;
    auto alive = m_alive;
    try {
        if (!m_api)
            throw std::runtime_error("podcast API not registered");
        const qk::Future<QList<CategoryEpisodeItem>> request =
            m_api->listCategoryEpisodes(genreId, currentNativeLang(), currentStorefront());
        const QList<CategoryEpisodeItem> items = co_await request;
        if (!*alive)
            co_return;
        section.items.set(items);
        section.loaded = epoch == m_epoch;
        AppLogger::instance().i(
            QStringLiteral("Discover episodes loaded genre=%1 count=%2").arg(genreId).arg(items.size()));
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Load discover episodes failed genre=") + genreId,
                                AppLogger::describe(std::current_exception()));
    }
    section.loading = false;
    if (epoch != m_epoch)
        afterStaleRequest();
}

void DiscoverController::afterStaleRequest()
{
    ensureLoadedForTab(selectedTab());
}

void DiscoverController::invalidateCharts()
{
    // Raised before the reload below, so that new requests carry the new epoch. A section whose
    // request still runs is skipped there and, if its tab is selected, fetched again from
    // afterStaleRequest().
    ++m_epoch;
    for (auto &[id, section] : m_charts)
        section->loaded = false;
    for (auto &[id, section] : m_episodes) {
        section->loaded = false;
        // Old episodes vanish at once, while charts keep their items until a reply replaces them.
        section->items.set({});
    }
    ensureLoadedForTab(selectedTab());
}
