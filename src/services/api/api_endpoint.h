// The shape every endpoint operation shares: build the request (which may refuse bad input), send
// it through the client, read the reply, all inside the guard so that callers see only ApiException.
#pragma once

#include "services/api/api_client.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace api {

using Query = QList<QPair<QString, QString>>;

HttpRequest request(const QByteArray &method, const QString &path, Query query = {});
HttpRequest jsonRequest(const QByteArray &method, const QString &path, const nlohmann::ordered_json &body,
                        Query query = {});

// A path from a fixed prefix and segments that each become exactly one percent-encoded segment;
// throws for an empty segment, "." and "..".
QString path(const QString &prefix, std::initializer_list<QString> segments, const QString &suffix = {});

template<typename T>
QCoro::Task<T> runEndpoint(std::shared_ptr<ApiClient> client, std::function<HttpRequest()> build,
                           std::function<T(const HttpResponse &)> read)
{
    HttpRequest r = build();
    const HttpResponse reply = co_await client->http->send(std::move(r));
    if constexpr (std::is_void_v<T>) {
        read(reply);
        co_return;
    } else {
        co_return read(reply);
    }
}

template<typename T>
qk::Future<T> endpoint(const std::shared_ptr<ApiClient> &client, std::function<HttpRequest()> build,
                       std::function<T(const HttpResponse &)> read)
{
    return qk::toFuture(guarded(*client, runEndpoint<T>(client, std::move(build), std::move(read))));
}

// Reads nothing but still fails on a refused envelope.
inline void checkEnvelope(const HttpResponse &reply)
{
    (void)unwrapData(reply);
}

} // namespace api
