/*
 * Requests the start-up payload through the shared endpoint helper, whose reply handler turns the
 * raw body into the result.
 */
#include "services/api/app_version_api.h"

#include "services/api/api_endpoint.h"

AppVersionApi::AppVersionApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

// The result of unwrapData is dropped: the payload is built from the second, order-keeping parse.
qk::Future<AppBootstrapPayload> AppVersionApi::bootstrap()
{
    return api::endpoint<AppBootstrapPayload>(
        m_client, [] { return api::request("GET", QStringLiteral("/api/v1/app/bootstrap")); },
        [](const HttpResponse &reply) {
            (void)unwrapData(reply);
            // Read again keeping member order, so unknown configuration members round-trip as sent.
            const auto body =
                nlohmann::ordered_json::parse(reply.body.constBegin(), reply.body.constEnd(), nullptr, false);
            const auto data = body.is_object() ? body.find("data") : body.end();
            if (body.is_object() && data != body.end() && data->is_object())
                return AppBootstrapPayload::fromJson(*data);
            // A missing or non-object data member gives a payload read from an empty object.
            return AppBootstrapPayload::fromJson(nlohmann::ordered_json::object());
        });
}
