/*
 * Runs show searches for a query field and publishes the results, error and progress as
 * observables. Typing passes through a debounce timer, while submit, retry and a recent query
 * search at once; all of them meet in search, which starts a coroutine under a new generation
 * number. The coroutine asks the server API or the Apple catalogue, the latter with the server as
 * fallback, and publishes only while its number is the latest and the controller lives. Resolving
 * a show id is a separate path with its own busy marker.
 */
#include "features/search/podcast_search_controller.h"

#include "app/localization/translator.h"
#include "models/runtime_config.h"
#include "platform/registry.h"
#include "services/api/podcast_api.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "services/search/apple_catalog_search.h"
#include "services/search/search_history_service.h"
#include "services/takedown/takedown_service.h"

#include <QTimer>

#include <stdexcept>

PodcastSearchController::PodcastSearchController(PodcastApi *api,
                                                 std::unique_ptr<AppleCatalogSearch> catalogue,
                                                 QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_catalogue(catalogue ? std::move(catalogue) : std::make_unique<AppleCatalogSearch>())
    , m_debounce(new QTimer(this))
{
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kDebounceMs);
    // A search started by typing is not recorded, so half-typed words stay out of the history.
    connect(m_debounce, &QTimer::timeout, this, [this] { search(query(), false); });
}

// Running coroutines hold their own copy of m_alive. One that resumes after this reads false there
// and leaves the members alone.
PodcastSearchController::~PodcastSearchController()
{
    *m_alive = false;
    m_debounce->stop();
}

bool PodcastSearchController::debouncePending() const
{
    return m_debounce->isActive();
}

// Each change stops the timer, so the delay counts from the last one. A trimmed text shorter than
// kMinQueryLength also empties the results and voids a running search through reset.
void PodcastSearchController::onQueryChanged(const QString &text, bool isComposing)
{
    query.set(text);
    m_debounce->stop();
    if (text.trimmed().size() < kMinQueryLength) {
        reset();
        return;
    }
    // While an input method composes, the earlier results stay; the field reports the committed text.
    if (!isComposing)
        m_debounce->start();
}

void PodcastSearchController::submit()
{
    m_debounce->stop();
    if (query().trimmed().size() >= kMinQueryLength)
        search(query(), true);
}

void PodcastSearchController::clearQuery()
{
    m_debounce->stop();
    query.set(QString());
    reset();
}

// Asks only for a query that is not blank, since searchRecent may have run one shorter than
// kMinQueryLength.
void PodcastSearchController::retry()
{
    if (!query().trimmed().isEmpty())
        search(query(), false);
}

void PodcastSearchController::searchRecent(const QString &text)
{
    query.set(text);
    m_debounce->stop();
    search(text, true);
}

QStringList PodcastSearchController::recentQueries() const
{
    auto *history = SearchHistoryService::to();
    if (!history)
        return {};
    (void)history->revision();
    return history->entries();
}

void PodcastSearchController::clearHistory()
{
    if (auto *history = SearchHistoryService::to())
        (void)history->clear();
}

void PodcastSearchController::rememberCurrentQuery()
{
    if (auto *history = SearchHistoryService::to())
        (void)history->record(query());
}

void PodcastSearchController::reset()
{
    // Makes the number of a search still under way stale, so its late answer cannot fill the
    // results cleared here.
    ++m_generation;
    results.set({});
    error.set(std::nullopt);
    loading.set(false);
    searched.set(false);
}

// The earlier results are left in place: they stay visible during the search and also after a
// failure.
void PodcastSearchController::search(const QString &text, bool record)
{
    const int generation = ++m_generation;
    loading.set(true);
    error.set(std::nullopt);
    m_lastSearch = qk::toFuture(searchTask(text.trimmed(), record, generation));
}

// Without a language service the storefronts for zh-Hans are used.
QStringList PodcastSearchController::currentStorefronts()
{
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    return appleSearchStorefronts(language ? language->nativeLang() : QStringLiteral("zh-Hans"));
}

// The text is taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> PodcastSearchController::searchTask(QString text, bool record, int generation)
{
    auto alive = m_alive;
    auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    const std::optional<nlohmann::json> extras =
        config ? std::optional<nlohmann::json>(nlohmann::json(config->config().extras)) : std::nullopt;
    const PodcastSearchSource source = PodcastSearchSources::current(extras);
    try {
        QList<SearchShowItem> items;
        if (source == PodcastSearchSource::apple) {
            items = co_await searchAppleOrFallback(text);
        } else {
            if (!m_api)
                throw std::runtime_error("podcast API not registered");
            const qk::Future<QList<SearchShowItem>> request = m_api->searchShows(text);
            items = co_await request;
        }
        // The alive flag is tested first, as m_generation may be gone. If search 5 waits while
        // search 6 starts, answer 5 finds 5 != 6 and ends without touching results or loading,
        // which now belong to search 6.
        if (!*alive || generation != m_generation)
            co_return;
        results.set(items);
        searched.set(true);
        // Written only once an answer is in, so a search that failed leaves no entry.
        if (record) {
            if (auto *history = SearchHistoryService::to()) {
                const qk::Future<void> recorded = history->record(text);
                co_await recorded;
            }
        }
    } catch (...) {
        // A late failure is dropped like a late answer, with neither a log line nor a message.
        if (!*alive || generation != m_generation)
            co_return;
        AppLogger::instance().w(QStringLiteral("Search shows failed q=") + text,
                                AppLogger::describe(std::current_exception()));
        error.set(trKey(QStringLiteral("search.error")));
        searched.set(true);
    }
    // Tested again because a newer search may have started, or the controller gone, while the
    // history write was awaited.
    if (*alive && generation == m_generation)
        loading.set(false);
}

// Sends the requests for all storefronts before awaiting the first, then collects the answers in
// storefront order. A failure costs only its own list: with one of three failing, the other two
// are merged.
QCoro::Task<QList<SearchShowItem>> PodcastSearchController::searchAppleOrFallback(QString query)
{
    const QStringList storefronts = currentStorefronts();
    QList<qk::Future<QList<SearchShowItem>>> requests;
    for (const QString &storefront : storefronts)
        requests << m_catalogue->search(query, storefront);
    QList<QList<SearchShowItem>> answered;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const qk::Future<QList<SearchShowItem>> request = requests[i];
        try {
            QList<SearchShowItem> items = co_await request;
            answered << items;
        } catch (...) {
            AppLogger::instance().w(
                QStringLiteral("Apple search failed q=%1 storefront=%2").arg(query, storefronts[i]),
                AppLogger::describe(std::current_exception()));
        }
    }
    // True only when no storefront answered. An answer without shows still counts, so a search
    // with no hits does not go to the server.
    if (answered.isEmpty()) {
        AppLogger::instance().w(QStringLiteral("Apple search unavailable, fallback to server q=") + query);
        if (!m_api)
            throw std::runtime_error("podcast API not registered");
        const qk::Future<QList<SearchShowItem>> fallback = m_api->searchShows(query);
        QList<SearchShowItem> items = co_await fallback;
        co_return items;
    }
    QList<SearchShowItem> merged = mergeAppleSearchResults(answered);
    // Applies to the merged Apple results alone; the server fallback has returned above. Without
    // the takedown service the list stays as it is.
    if (auto *takedowns = qk::Registry::instance().tryFind<TakedownService>())
        merged.removeIf([takedowns](const SearchShowItem &item) {
            return takedowns->isAppleCollectionTakenDown(item.collectionId);
        });
    co_return merged;
}

// Resolves without a request when the item already has a show id, and fails when it lacks the
// collection id or country. An empty optional means the call was ignored, not that the show is
// unknown.
qk::Future<std::optional<QString>> PodcastSearchController::resolveShowId(const SearchShowItem &item)
{
    if (!item.showId.isEmpty())
        return qk::Future<std::optional<QString>>::ready(item.showId);
    if (!item.collectionId || !item.country)
        return qk::Future<std::optional<QString>>::failed(
            std::make_exception_ptr(std::logic_error("Apple search item without collection id")));
    // One resolution at a time: a second tap meanwhile is ignored.
    if (resolvingCollectionId())
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    return qk::toFuture(resolveTask(item));
}

QCoro::Task<std::optional<QString>> PodcastSearchController::resolveTask(SearchShowItem item)
{
    // Marks the resolution as running before the await. Both paths below clear it again, or later
    // calls would be ignored for good.
    resolvingCollectionId.set(item.collectionId);
    auto alive = m_alive;
    try {
        if (!m_api)
            throw std::runtime_error("podcast API not registered");
        const qk::Future<QString> request = m_api->resolveShow(*item.collectionId, *item.country);
        const QString showId = co_await request;
        if (*alive)
            resolvingCollectionId.set(std::nullopt);
        co_return showId;
    } catch (...) {
        AppLogger::instance().w(QStringLiteral("Resolve show failed collection=%1 storefront=%2")
                                    .arg(*item.collectionId)
                                    .arg(*item.country),
                                AppLogger::describe(std::current_exception()));
        if (*alive)
            resolvingCollectionId.set(std::nullopt);
        // Passed on so that the caller's future fails; here the error is only logged.
        throw;
    }
}
