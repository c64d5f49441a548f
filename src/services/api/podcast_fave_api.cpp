/*
 * Lists, adds and removes the user's favourites through one address, told apart by the HTTP
 * method. Adding and removing share body() for the request and favedOr() for the reply. Each call
 * copies its query or body into the request builder, so nothing refers to the caller's arguments
 * afterwards.
 */
#include "services/api/podcast_fave_api.h"

#include "models/json_read.h"
#include "services/api/api_endpoint.h"

using wire::Json;

namespace {
const QString kBase = QStringLiteral("/api/v1/podcast/faves");

// Makes a reply reader that falls back to the state the call was meant to reach. Only a JSON
// boolean counts: for {"faved":1} addFave() still gives true and removeFave() false.
std::function<bool(const HttpResponse &)> favedOr(bool fallback)
{
    return [fallback](const HttpResponse &reply) {
        const Json data = unwrapData(reply);
        const Json *faved = wire::member(data, "faved");
        return faved && faved->is_boolean() ? faved->get<bool>() : fallback;
    };
}
} // namespace

PodcastFaveApi::PodcastFaveApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

nlohmann::ordered_json PodcastFaveApi::body(const QString &showId, FaveTargetType type,
                                            const std::optional<QString> &rssGuid,
                                            const std::optional<EpisodeSnapshot> &snapshot)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["target_type"] = wire::toStd(FaveTargetTypes::wireText(type));
    o["show_id"] = wire::toStd(showId);
    if (type == FaveTargetType::episode) {
        // A guid that is present but empty is still sent; only a missing one leaves the key out.
        if (rssGuid)
            o["rss_guid"] = wire::toStd(*rssGuid);
        if (snapshot)
            o["snapshot"] = snapshot->toJson();
    }
    return o;
}

qk::Future<QList<FaveItem>> PodcastFaveApi::listFaves(FaveTargetType type)
{
    const api::Query q{{QStringLiteral("type"), FaveTargetTypes::wireText(type)}};
    return api::endpoint<QList<FaveItem>>(
        m_client, [q] { return api::request("GET", kBase, q); },
        [](const HttpResponse &reply) {
            QList<FaveItem> out;
            const Json data = unwrapData(reply);
            if (const Json *items = wire::member(data, "items"); items && items->is_array()) {
                for (const Json &item : *items) {
                    // Entries that are no objects are skipped, so one bad entry does not cost the
                    // rest; without an items array the list stays empty.
                    if (item.is_object())
                        out.append(FaveItem::fromJson(item));
                }
            }
            return out;
        });
}

qk::Future<bool> PodcastFaveApi::addFave(const QString &showId, FaveTargetType type,
                                         const std::optional<QString> &rssGuid,
                                         const std::optional<EpisodeSnapshot> &snapshot)
{
    const nlohmann::ordered_json b = body(showId, type, rssGuid, snapshot);
    return api::endpoint<bool>(
        m_client, [b] { return api::jsonRequest("POST", kBase, b); }, favedOr(true));
}

qk::Future<bool> PodcastFaveApi::removeFave(const QString &showId, FaveTargetType type,
                                            const std::optional<QString> &rssGuid)
{
    const nlohmann::ordered_json b = body(showId, type, rssGuid, std::nullopt);
    // The DELETE names its target in the body, as no id appears in the address.
    return api::endpoint<bool>(
        m_client, [b] { return api::jsonRequest("DELETE", kBase, b); }, favedOr(false));
}
