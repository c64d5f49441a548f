// The shape every endpoint operation shares: build the request (which may refuse bad input), send
// it through the client, read the reply, all inside the guard so that callers see only ApiException.
#pragma once

#include "platform/worker.h"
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

// The same with the reply's bytes read on a worker thread, for replies large enough that reading
// them would hold up the UI thread. parse runs there and must use nothing but the reply (no logger,
// no service); finish runs on the UI thread with the reply and what parse gave.
template<typename P, typename T>
QCoro::Task<T> runEndpointParsedInWorker(std::shared_ptr<ApiClient> client,
                                         std::function<HttpRequest()> build,
                                         std::function<P(const HttpResponse &)> parse,
                                         std::function<T(const HttpResponse &, P)> finish)
{
    HttpRequest r = build();
    const HttpResponse reply = co_await client->http->send(std::move(r));
    // Awaited by name: GCC 12 mishandles a temporary awaited inside a coroutine.
    const qk::Future<P> parsing = qk::runInWorker([parse = std::move(parse), reply] { return parse(reply); });
    P parsed = co_await parsing;
    co_return finish(reply, std::move(parsed));
}

template<typename P, typename T>
qk::Future<T> endpointParsedInWorker(const std::shared_ptr<ApiClient> &client,
                                     std::function<HttpRequest()> build,
                                     std::function<P(const HttpResponse &)> parse,
                                     std::function<T(const HttpResponse &, P)> finish)
{
    return qk::toFuture(guarded(*client, runEndpointParsedInWorker<P, T>(
                                             client, std::move(build), std::move(parse), std::move(finish))));
}

// Reads nothing but still fails on a refused envelope.
inline void checkEnvelope(const HttpResponse &reply)
{
    (void)unwrapData(reply);
}

} // namespace api
