/*
 * Turns a word and its lookup options into one GET on the dictionary endpoint and reads the reply
 * as a DictEntry.
 */
#include "services/api/podcast_dict_api.h"

#include "services/api/api_endpoint.h"

PodcastDictApi::PodcastDictApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<DictEntry> PodcastDictApi::lookup(const QString &lang, DictSource source, const QString &word,
                                             DictLookupOptions options)
{
    // The offline and online ecdict sources are the same to the server; any other source is sent
    // as "llm".
    const bool ecdict = source == DictSource::ecdictOffline || source == DictSource::ecdictOnline;
    api::Query query{{QStringLiteral("lang"), lang},
                     {QStringLiteral("source"), ecdict ? QStringLiteral("ecdict") : QStringLiteral("llm")}};
    if (options.cachedOnly)
        query.append({QStringLiteral("cached_only"), QStringLiteral("true")});
    // Options that do not apply are dropped without an error: exact counts only with enhanced, and
    // both only for ecdict. So exact alone adds nothing to the query, and an llm lookup sends
    // neither.
    if (ecdict && options.enhanced) {
        query.append({QStringLiteral("enhanced"), QStringLiteral("1")});
        if (options.exact)
            query.append({QStringLiteral("exact"), QStringLiteral("1")});
    }
    return api::endpoint<DictEntry>(
        m_client,
        [word, query] {
            return api::request("GET", api::path(QStringLiteral("/api/v1/podcast/dict/"), {word}), query);
        },
        [](const HttpResponse &reply) { return DictEntry::fromJson(unwrapData(reply)); });
}
