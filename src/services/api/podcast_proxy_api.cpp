/*
 * Posts one audio address to the server and reads the proxied address back from the reply.
 */
#include "services/api/podcast_proxy_api.h"

#include "models/json_read.h"
#include "services/api/api_endpoint.h"

using wire::Json;

PodcastProxyApi::PodcastProxyApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<QString> PodcastProxyApi::resolveAudioUrl(const QString &url)
{
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["url"] = wire::toStd(url);
    item["type"] = "audio";
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // The request takes a list, so the single item is wrapped in an array and only the first reply
    // entry is read.
    body["items"] = nlohmann::ordered_json::array({item});
    return api::endpoint<QString>(
        m_client,
        [body] { return api::jsonRequest("POST", QStringLiteral("/api/v1/podcast/proxy-urls"), body); },
        [](const HttpResponse &reply) {
            const Json data = unwrapData(reply);
            const Json *items = wire::member(data, "items");
            // The emptiness test must precede front(), which is undefined on an empty array. An
            // empty or non-string proxy_url falls through to the throw below.
            if (items && items->is_array() && !items->empty()) {
                const Json *proxy = wire::member(items->front(), "proxy_url");
                if (proxy && proxy->is_string() && !proxy->get_ref<const std::string &>().empty())
                    return wire::toQString(proxy->get<std::string>());
            }
            throw ApiException(QStringLiteral("proxy_url missing"), reply.statusCode);
        });
}
