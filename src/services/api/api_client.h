// The one way to the application server: a main client instance "API" whose queued interceptor
// stamps identity headers, the network state and the bearer token on every request and reacts to
// the server's forced-update, deleted-account and expired-token answers, and a replay instance
// "API-retry" that sends a request once more after a refused token.
#pragma once

#include "services/api/api_exception.h"
#include "services/api/cancel_token.h"
#include "services/api/http_client.h"
#include "services/auth/auth_token_provider.h"

#include <functional>
#include <memory>

struct ApiClientConfig
{
    // The API base URL of the selected server environment; read once.
    QString apiBaseUrl;
    // The application's identity headers in order, ending with Accept-Language set to the given
    // value (the application information service builds them).
    std::function<HttpHeaders(const QString &acceptLanguage)> identityHeaders;
    // The interface locale as a language tag; empty or unset gives "zh-CN".
    std::function<QString()> localeHeaderValue;
    // The translated "error.serviceUnavailable" text used for every 503.
    std::function<QString()> serviceUnavailableMessage;
    std::shared_ptr<AuthTokenProvider> tokenProvider;

    // Bounds so that one hung connection or token refresh never holds the queues for long.
    int connectTimeoutMs = 10'000;
    int transferTimeoutMs = 30'000;
    int tokenTimeoutMs = 15'000;
};

class ApiClient
{
public:
    static inline const QString kAccountDeletionRequest = QStringLiteral("accountDeletionRequest");

    ApiClient(ApiClientConfig config, std::function<QString()> netStateHeader);
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    const std::shared_ptr<HttpClient> http;
    const std::shared_ptr<AuthTokenProvider> tokenProvider;
    const std::shared_ptr<HttpClient> retryHttp;
    std::function<void(const nlohmann::json &policy)> onUpgradeRequired;
    std::function<void()> onAccountDeleted;
    std::function<void()> onSessionExpired;

    // Any failure as an ApiException; an ApiException stays as it is.
    ApiException normalizeError(std::exception_ptr failure) const;
    QString localeHeaderValue() const;
    // The translated "error.serviceUnavailable" text.
    QString serviceUnavailableMessage() const;
    // Expires when this client is destroyed; calls it aborted then end after it is gone.
    std::weak_ptr<const void> aliveToken() const { return m_context; }

private:
    struct TokenAnswer
    {
        std::optional<QString> token;
        bool timedOut = false;
    };
    qk::Future<TokenAnswer> bounded(qk::Future<std::optional<QString>> token) const;
    QCoro::Task<HttpRequest> prepareRequest(HttpRequest request);
    QCoro::Task<HttpResponse> handleError(HttpFailure failure);
    // The token to replay the failed request with, or none to give the failure back.
    QCoro::Task<std::optional<QString>> examineFailure(HttpFailure failure);
    QCoro::Task<std::optional<QString>> replayTokenFor(HttpFailure failure);

    ApiClientConfig m_config;
    SerialQueue m_errorQueue;
    std::function<QString()> m_netStateHeader;
    std::shared_ptr<QObject> m_context;
};

// The reply envelope {code, message, data}: the data object, an empty object when its data is no
// object (null included) or when the reply is a 204; an integer code other than 0 fails with
// ApiException, and so does a reply that is no envelope at all (requireEnvelope).
nlohmann::json unwrapData(const HttpResponse &response);
// Fails with ApiException::kNotEnvelope, logged once with the address, when a successful reply's
// body is not a JSON object holding "code"; a 204 (no content by definition) passes.
void requireEnvelope(const HttpResponse &response);
ApiException notEnvelope(const HttpResponse &response);
// The envelope's refusal: fails with ApiException when its code is an integer other than 0.
void throwIfRefused(const nlohmann::json *code, const nlohmann::json *message, int statusCode);

// Runs an endpoint operation so that its callers see only ApiException.
template<typename T>
QCoro::Task<T> guarded(const ApiClient &client, QCoro::Task<T> operation)
{
    const std::weak_ptr<const void> alive = client.aliveToken();
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return;
        } else {
            co_return co_await std::move(operation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The client went away with the call in flight (the application is ending): a cancellation.
    if (alive.expired())
        throw RequestCancelledException();
    throw client.normalizeError(failure);
}
