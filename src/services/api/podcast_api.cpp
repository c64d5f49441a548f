/*
 * Calls the podcast endpoints and turns their replies into typed records. Each request runs in a
 * coroutine that awaits the HTTP client, passes the reply through unwrapData and parses what comes
 * out. The coroutines, except the one for probe targets, are wrapped in guarded before they become
 * a qk::Future. List replies share readList, and the two catalogue listings share catalogueQuery.
 * Transcript states are the one case where a single call may post several times and then join the
 * answers.
 */
#include "services/api/podcast_api.h"

#include "models/json_read.h"
#include "services/api/api_client.h"

#include <QHash>

using wire::Json;
using Query = QList<QPair<QString, QString>>;

namespace {

// Reads the array under key into records. A missing key or a value that is not an array gives an
// empty list, not an error, and elements that are not objects are dropped, so the result can be
// shorter than the array sent.
template<typename Item>
QList<Item> readList(const Json &data, const char *key)
{
    QList<Item> items;
    const Json *list = wire::member(data, key);
    if (!list || !list->is_array())
        return items;
    for (const Json &item : *list) {
        if (item.is_object())
            items.append(Item::fromJson(item));
    }
    return items;
}

// Builds the query shared by the episode and chart listings. Category is always sent, even when
// empty; an empty storefront, or a native language that is unset or empty, is left out instead of
// being sent as a blank value.
Query catalogueQuery(const QString &category, const std::optional<QString> &nativeLang,
                     const QString &storefront)
{
    Query q{{QStringLiteral("category"), category}};
    if (!storefront.isEmpty())
        q.append({QStringLiteral("storefront"), storefront});
    if (nativeLang && !nativeLang->isEmpty())
        q.append({QStringLiteral("native_lang"), *nativeLang});
    return q;
}

} // namespace

PodcastApi::PodcastApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<std::optional<TakedownList>> PodcastApi::getTakedowns(const QString &version)
{
    // The lambda captures nothing and takes its inputs as by-value parameters, as the others here
    // do. Parameters are copied into the coroutine frame, whereas captures would live in the local
    // lambda object, which is gone once this method returns while the request may still be
    // pending. The shared pointer also keeps the client alive until the reply is handled.
    auto op = [](std::shared_ptr<ApiClient> c, QString version) -> QCoro::Task<std::optional<TakedownList>> {
        Query q;
        if (!version.isEmpty())
            q.append({QStringLiteral("version"), version});
        const HttpResponse reply = co_await c->http->get(QStringLiteral("/api/v1/podcast/takedowns"), q);
        const Json data = unwrapData(reply);
        // Only a true "unchanged" gives nullopt, which keeps "your version is current" apart from
        // a list that came back empty.
        if (wire::exactlyTrue(data, "unchanged"))
            co_return std::nullopt;
        co_return TakedownList::fromJson(data);
    };
    return qk::toFuture(guarded(*m_client, op(m_client, version)));
}

qk::Future<QStringList> PodcastApi::listNetProbeTargets()
{
    auto op = [](std::shared_ptr<ApiClient> c) -> QCoro::Task<QStringList> {
        const HttpResponse reply = co_await c->http->get(QStringLiteral("/api/v1/podcast/net-probe"));
        const Json data = unwrapData(reply);
        QStringList targets;
        if (const Json *list = wire::member(data, "targets"); list && list->is_array()) {
            for (const Json &item : *list) {
                // Entries with no text form, and those whose text is empty, are skipped without
                // failing the whole list.
                const QString text = wire::textForm(item).value_or(QString());
                if (!text.isEmpty())
                    targets.append(text);
            }
        }
        co_return targets;
    };
    return qk::toFuture(op(m_client));
}

qk::Future<QList<EpisodeTranscriptStatus>> PodcastApi::getTranscriptStatuses(const QList<TranscriptRef> &refs)
{
    // With no refs the future is ready at once and no request is made.
    if (refs.isEmpty())
        return qk::Future<QList<EpisodeTranscriptStatus>>::ready({});
    return qk::toFuture(guarded(*m_client, transcriptStatuses(refs)));
}

// Takes refs by value because the coroutine outlives the caller's reference; the list is needed
// again after the last reply to order the result.
QCoro::Task<QList<EpisodeTranscriptStatus>> PodcastApi::transcriptStatuses(QList<TranscriptRef> refs)
{
    // Copied before the first co_await, so that the loop does not read m_client from an object
    // that may have been destroyed while a post was pending.
    const std::shared_ptr<ApiClient> client = m_client;
    QHash<TranscriptRef, EpisodeTranscriptStatus> byRef;
    // For 450 refs this posts indexes 0-199, 200-399 and 400-449 in turn. A failure in one batch
    // ends the coroutine, so results of earlier batches are not returned.
    for (qsizetype start = 0; start < refs.size(); start += kTranscriptBatchSize) {
        Json items = Json::array();
        const qsizetype end = std::min(refs.size(), start + kTranscriptBatchSize);
        for (qsizetype i = start; i < end; ++i)
            items.push_back(refs[i].toJson());
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["items"] = std::move(items);
        const HttpResponse reply =
            co_await client->http->post(QStringLiteral("/api/v1/podcast/transcripts/batch"), body);
        const Json data = unwrapData(reply);
        if (const Json *list = wire::member(data, "items"); list && list->is_array()) {
            for (const Json &item : *list) {
                if (!item.is_object())
                    continue;
                EpisodeTranscriptStatus status = EpisodeTranscriptStatus::fromJson(item);
                if (status.rssGuid.isEmpty())
                    continue;
                // The key must be copied out before status is moved into the hash on the next
                // line. If the same episode comes back twice, the later entry replaces the earlier
                // one.
                const TranscriptRef key{status.showId, status.rssGuid};
                byRef.insert(key, std::move(status));
            }
        }
    }
    QList<EpisodeTranscriptStatus> result;
    result.reserve(refs.size());
    // Walking the input instead of the hash gives one result per ref in the caller's order. A
    // repeated ref gets its status each time, and a ref the server did not answer gets a "none"
    // status, so callers may pair the two lists by index.
    for (const TranscriptRef &ref : refs) {
        const auto it = byRef.constFind(ref);
        result.append(it != byRef.cend() ? *it : EpisodeTranscriptStatus::none(ref.showId, ref.rssGuid));
    }
    co_return result;
}

qk::Future<QList<CategoryEpisodeItem>>
PodcastApi::listCategoryEpisodes(const QString &category, const std::optional<QString> &nativeLang,
                                 const QString &storefront)
{
    auto op = [](std::shared_ptr<ApiClient> c, Query q) -> QCoro::Task<QList<CategoryEpisodeItem>> {
        const HttpResponse reply = co_await c->http->get(QStringLiteral("/api/v1/podcast/episodes"), q);
        co_return readList<CategoryEpisodeItem>(unwrapData(reply), "items");
    };
    return qk::toFuture(guarded(*m_client, op(m_client, catalogueQuery(category, nativeLang, storefront))));
}

qk::Future<QList<ChartItem>> PodcastApi::listChart(const QString &category,
                                                   const std::optional<QString> &nativeLang,
                                                   const QString &storefront)
{
    auto op = [](std::shared_ptr<ApiClient> c, Query q) -> QCoro::Task<QList<ChartItem>> {
        const HttpResponse reply = co_await c->http->get(QStringLiteral("/api/v1/podcast/charts"), q);
        co_return readList<ChartItem>(unwrapData(reply), "items");
    };
    return qk::toFuture(guarded(*m_client, op(m_client, catalogueQuery(category, nativeLang, storefront))));
}

qk::Future<void> PodcastApi::reportSubtitleDrift(const SubtitleDriftReport &report)
{
    // The body is filled before the coroutine is created, so the caller's report need not outlive
    // this call.
    nlohmann::ordered_json body{{"episode_id", wire::toStd(report.episodeId)},
                                {"player_duration_ms", report.playerDurationMs},
                                {"transcript_duration_ms", report.transcriptDurationMs},
                                {"delta_ms", report.deltaMs},
                                {"applied", report.applied},
                                {"method", wire::toStd(report.method)},
                                {"coverage", report.coverage}};
    // An unset flag leaves the key out, which differs from sending false.
    if (report.dai)
        body["dai"] = *report.dai;
    auto op = [](std::shared_ptr<ApiClient> c, nlohmann::ordered_json body) -> QCoro::Task<void> {
        // The reply carries nothing the caller needs, but it is still unwrapped so that an error
        // in the envelope fails the future.
        const HttpResponse reply =
            co_await c->http->post(QStringLiteral("/api/v1/podcast/subtitle-drift"), body);
        (void)unwrapData(reply);
    };
    return qk::toFuture(guarded(*m_client, op(m_client, std::move(body))));
}

qk::Future<Show> PodcastApi::getShow(const QString &showId)
{
    auto op = [](std::shared_ptr<ApiClient> c, QString id) -> QCoro::Task<Show> {
        // The id becomes exactly one path segment; "/" or ".." in it cannot reach another route.
        const QString path = QStringLiteral("/api/v1/podcast/shows/") + encodePathSegment(id);
        const HttpResponse reply = co_await c->http->get(path);
        co_return Show::fromJson(unwrapData(reply));
    };
    return qk::toFuture(guarded(*m_client, op(m_client, showId)));
}

qk::Future<QList<AuthorShowItem>> PodcastApi::listShowsByAuthor(const QString &author)
{
    auto op = [](std::shared_ptr<ApiClient> c, QString author) -> QCoro::Task<QList<AuthorShowItem>> {
        const Query q{{QStringLiteral("author"), author}};
        const HttpResponse reply = co_await c->http->get(QStringLiteral("/api/v1/podcast/shows"), q);
        co_return readList<AuthorShowItem>(unwrapData(reply), "items");
    };
    return qk::toFuture(guarded(*m_client, op(m_client, author)));
}

qk::Future<QString> PodcastApi::resolveShow(qint64 collectionId, const QString &storefront)
{
    auto op = [](std::shared_ptr<ApiClient> c, qint64 id, QString storefront) -> QCoro::Task<QString> {
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["apple_collection_id"] = id;
        body["storefront"] = wire::toStd(storefront);
        const HttpResponse reply =
            co_await c->http->post(QStringLiteral("/api/v1/podcast/shows/resolve"), body);
        // An empty id becomes an exception inside the guarded coroutine, so a caller that receives
        // a value can rely on it being non-empty.
        const QString showId = wire::textOf(unwrapData(reply), "show_id");
        if (showId.isEmpty())
            throw ApiException(QStringLiteral("Bad state: resolve returned empty show_id"));
        co_return showId;
    };
    return qk::toFuture(guarded(*m_client, op(m_client, collectionId, storefront)));
}

qk::Future<QList<SearchShowItem>> PodcastApi::searchShows(const QString &query)
{
    auto op = [](std::shared_ptr<ApiClient> c, QString q) -> QCoro::Task<QList<SearchShowItem>> {
        const Query query{{QStringLiteral("q"), q}};
        const HttpResponse reply = co_await c->http->get(QStringLiteral("/api/v1/podcast/search"), query);
        // This endpoint's list is under "shows", not "items" as in the other listings.
        co_return readList<SearchShowItem>(unwrapData(reply), "shows");
    };
    return qk::toFuture(guarded(*m_client, op(m_client, query)));
}
