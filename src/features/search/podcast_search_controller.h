// One tab's show search: typing searches 600 ms after the last change (never while an input
// method composes), the search key at once; the public catalogue is asked in several storefronts
// together and the server's own search answers only when none of them does. Only the newest
// search changes the state.
#pragma once

#include "features/search/search_field_controller.h"
#include "models/podcast_records.h"
#include "platform/future.h"
#include "services/search/apple_catalog_search.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class PodcastApi;
class QTimer;

class PodcastSearchController : public QObject, public SearchFieldController
{
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 600;
    static constexpr int kMinQueryLength = 2;

    // A null catalogue makes one for the selected environment.
    explicit PodcastSearchController(PodcastApi *api, std::unique_ptr<AppleCatalogSearch> catalogue = {},
                                     QObject *parent = nullptr);
    ~PodcastSearchController() override;

    qk::Rx<QList<SearchShowItem>> results;
    qk::Rx<bool> loading{false};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<bool> searched{false};
    qk::Rx<std::optional<qint64>> resolvingCollectionId;

    void onQueryChanged(const QString &text, bool isComposing = false) override;
    void submit() override;
    void clearQuery() override;
    void retry();
    void searchRecent(const QString &text);
    QStringList recentQueries() const;
    void clearHistory();
    qk::Future<std::optional<QString>> resolveShowId(const SearchShowItem &item);
    void rememberCurrentQuery();

    bool debouncePending() const;
    // The storefronts the next catalogue search asks.
    static QStringList currentStorefronts();
    // Whether the state was last changed by the newest search (tests).
    int generation() const { return m_generation; }
    qk::Future<void> lastSearch() const { return m_lastSearch; }

private:
    void reset();
    void search(const QString &text, bool record);
    QCoro::Task<> searchTask(QString text, bool record, int generation);
    QCoro::Task<QList<SearchShowItem>> searchAppleOrFallback(QString query);
    QCoro::Task<std::optional<QString>> resolveTask(SearchShowItem item);

    PodcastApi *m_api;
    std::unique_ptr<AppleCatalogSearch> m_catalogue;
    QTimer *m_debounce;
    int m_generation = 0;
    qk::Future<void> m_lastSearch = qk::Future<void>::ready();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
