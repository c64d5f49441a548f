/*
 * Carries calls through a main client whose interceptor prepares requests and examines failures,
 * and turns what goes wrong into ApiException. prepareRequest stamps the headers; a failure goes
 * to handleError, which queues examineFailure and, if that yields a token, sends the request again
 * on the retry client. The retry client has no interceptors, so a failed replay can't start
 * another one. Code that resumes after a wait and needs members first checks a weak reference to
 * m_context, which expires with the client. The free functions at the end check the envelope of
 * replies that succeeded.
 */
#include "services/api/api_client.h"

#include "models/json_read.h"
#include "services/logger/app_logger.h"

#include <limits>

#include <QTimer>

namespace {
const QByteArray kAuthorization = "Authorization";
constexpr char kBearer[] = "Bearer ";
} // namespace

// tokenProvider is declared ahead of m_config, so it is copied out of config before the move
// empties it.
ApiClient::ApiClient(ApiClientConfig config, std::function<QString()> netStateHeader)
    : http(nullptr)
    , tokenProvider(config.tokenProvider)
    , retryHttp(nullptr)
    , m_config(std::move(config))
    , m_netStateHeader(std::move(netStateHeader))
    , m_context(std::make_shared<QObject>())
{
    HttpClientOptions options;
    options.connectTimeoutMs = m_config.connectTimeoutMs;
    options.transferTimeoutMs = m_config.transferTimeoutMs;
    // The instances are const members built here; the cast sets each exactly once.
    const_cast<std::shared_ptr<HttpClient> &>(retryHttp) =
        HttpClientFactory::createClient(QStringLiteral("API-retry"), m_config.apiBaseUrl, {}, options);
    // Calls may end after this client is gone (aborted with it): the steps then only pass through.
    const std::weak_ptr<QObject> alive = m_context;
    // Both steps capture the raw this and may touch it only after the alive check. Errors run
    // concurrently here because handleError does its own queueing, and only for the examination.
    auto queued = std::make_shared<QueuedInterceptor>(
        [this, alive](HttpRequest r) {
            if (alive.expired())
                return qk::Future<HttpRequest>::ready(std::move(r));
            return qk::toFuture(prepareRequest(std::move(r)));
        },
        [this, alive](HttpFailure f) {
            if (alive.expired())
                return qk::Future<HttpResponse>::failed(std::make_exception_ptr(std::move(f)));
            return qk::toFuture(handleError(std::move(f)));
        },
        QueuedInterceptor::ErrorOrder::concurrent);
    const_cast<std::shared_ptr<HttpClient> &>(http) =
        HttpClientFactory::createClient(QStringLiteral("API"), m_config.apiBaseUrl, {queued}, options);
}

ApiClient::~ApiClient()
{
    // Members still exist while the clients close, so steps that run during the close see a live
    // client. m_context is declared last and so destroyed first, which expires the weak references
    // before the other members go.
    http->close();
    retryHttp->close();
}

QString ApiClient::localeHeaderValue() const
{
    const QString tag = m_config.localeHeaderValue ? m_config.localeHeaderValue() : QString();
    return tag.isEmpty() ? QStringLiteral("zh-CN") : tag;
}

QString ApiClient::serviceUnavailableMessage() const
{
    return m_config.serviceUnavailableMessage
               ? m_config.serviceUnavailableMessage()
               : QStringLiteral("Service temporarily unavailable. Please try again later.");
}

// Races the token against the time limit. A token that fails counts as no token with timedOut
// false, so callers can tell "none" from "not in time".
qk::Future<ApiClient::TokenAnswer> ApiClient::bounded(qk::Future<std::optional<QString>> token) const
{
    qk::Promise<TokenAnswer> answer;
    token.onFinished([token, answer] {
        answer.setValue(TokenAnswer{token.hasError() ? std::nullopt : token.result(), false});
    });
    // A token that is already there needs no timer, and a limit of 0 or less means waiting without
    // bound. With m_context as its context, the timer can't fire after the client is destroyed.
    if (!answer.isFinished() && m_config.tokenTimeoutMs > 0) {
        QTimer::singleShot(m_config.tokenTimeoutMs, m_context.get(), [answer] {
            answer.setValue(TokenAnswer{std::nullopt, true});
        });
    }
    return answer.future();
}

QCoro::Task<HttpRequest> ApiClient::prepareRequest(HttpRequest request)
{
    const QString language = localeHeaderValue();
    HttpHeaders identity = m_config.identityHeaders ? m_config.identityHeaders(language) : HttpHeaders{};
    // Without the callback, Accept-Language is the only identity header; with it, the callback is
    // expected to supply that header itself.
    if (!m_config.identityHeaders)
        identity.append({"Accept-Language", language.toUtf8()});
    for (const auto &[name, value] : identity)
        request.setHeader(name, value);
    request.setHeader("X-Net-State",
                      (m_netStateHeader ? m_netStateHeader() : QStringLiteral("restricted")).toUtf8());

    // A request marked as an account deletion gets no token here, and examineFailure starts no
    // replay for it.
    if (!request.extraIsTrue(kAccountDeletionRequest) && tokenProvider) {
        const TokenAnswer answer = co_await bounded(tokenProvider->accessToken());
        if (answer.timedOut) {
            AppLogger::instance().w(
                QStringLiteral("[Api] Access token not available in time; request not sent"));
            // Running out of time stops the request, whereas an answer without a token lets it go
            // out with no Authorization header.
            throw HttpFailure(HttpFailure::Kind::timeout,
                              QStringLiteral("Timed out waiting for the access token"), request);
        }
        if (answer.token && !answer.token->isEmpty())
            request.setHeader(kAuthorization, (kBearer + *answer.token).toUtf8());
    }
    co_return request;
}

QCoro::Task<HttpResponse> ApiClient::handleError(HttpFailure failure)
{
    const std::weak_ptr<QObject> alive = m_context;
    // Failures are examined one at a time (one token refresh for a burst of 401s); the replay then
    // runs outside the queue, so a long replay holds up no other failing call.
    // Made outside the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    const qk::Future<std::optional<QString>> examined =
        m_errorQueue.run<std::optional<QString>>([this, alive, failure] {
            // The job may wait behind others in the queue, so the client can be gone by the time
            // it starts.
            if (alive.expired())
                return qk::Future<std::optional<QString>>::ready(std::nullopt);
            return qk::toFuture(examineFailure(failure));
        });
    const std::optional<QString> replayToken = co_await examined;
    if (!replayToken || alive.expired())
        throw failure;

    // Works on a copy, so the failure thrown at the end still holds the first request with its old
    // token.
    HttpRequest replay = failure.request();
    replay.setHeader(kAuthorization, (kBearer + *replayToken).toUtf8());
    std::optional<int> replayStatus;
    try {
        HttpResponse response = co_await retryHttp->send(std::move(replay));
        co_return response;
    } catch (const HttpFailure &f) {
        // A replay the caller cancelled ends as a cancellation, not as the first 401.
        if (f.kind() == HttpFailure::Kind::cancelled)
            throw;
        // Only the status of a failed replay is kept, as the caller gets the first failure. If the
        // replay ends in 500, the caller still sees the 401 and the session is not reported as
        // expired; a second 401, this time for the newer token, does report it.
        replayStatus = f.statusCode();
    } catch (...) {
    }
    if (replayStatus == 401 && !alive.expired() && onSessionExpired)
        onSessionExpired();
    throw failure;
}

// The 426 and 403 answers only notify their callbacks and then fall through to "no token", so the
// caller still gets the failure. A 401 alone can lead to a replay.
QCoro::Task<std::optional<QString>> ApiClient::examineFailure(HttpFailure failure)
{
    if (const auto &response = failure.response()) {
        const int status = response->statusCode;
        if (status == 426 && response->isJsonObject() && onUpgradeRequired) {
            const nlohmann::json *data = wire::member(*response->json, "data");
            if (data && data->is_object())
                onUpgradeRequired(*data);
        }
        if (status == 403 && response->isJsonObject() && onAccountDeleted) {
            const nlohmann::json *code = wire::member(*response->json, "code");
            // Compared as a double, so 1001 and 1001.0 both match, while the string "1001" does
            // not.
            if (code && code->is_number() && code->get<double>() == 1001.0)
                onAccountDeleted();
        }
        if (status == 401 && !failure.request().extraIsTrue(kAccountDeletionRequest)) {
            std::optional<QString> token = co_await replayTokenFor(failure);
            co_return token;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiClient::replayTokenFor(HttpFailure failure)
{
    const std::weak_ptr<QObject> alive = m_context;
    const QByteArray sent = failure.request().header(kAuthorization);
    // A request that went out without a token proves nothing about the session, so its 401 goes
    // straight back.
    if (sent.isEmpty() || !tokenProvider)
        co_return std::nullopt;

    TokenAnswer current = co_await bounded(tokenProvider->accessToken());
    if (current.timedOut || alive.expired())
        co_return std::nullopt;
    std::optional<QString> token = current.token;
    // Refreshes only if the current token is the one refused. Say A and B both fail with token t1:
    // A's examination refreshes to t2, then B finds t2 differs from what it sent and replays
    // without a refresh. This relies on the examinations running one at a time.
    if (!token || token->isEmpty() || (kBearer + *token).toUtf8() == sent) {
        const TokenAnswer refreshed = co_await bounded(tokenProvider->refreshedAccessToken());
        // A hung refresh is no proof that the session ended; the caller just gets the 401.
        if (refreshed.timedOut || alive.expired())
            co_return std::nullopt;
        token = refreshed.token;
    }
    if (!token || token->isEmpty()) {
        if (onSessionExpired)
            onSessionExpired();
        co_return std::nullopt;
    }
    // Stands after the refresh on purpose of order: a multipart request is not replayed, but its
    // 401 still renews the token or reports the session's end.
    if (failure.request().isMultipart())
        co_return std::nullopt;
    co_return token;
}

// Rethrows the failure to sort it by type. The specific handlers stand before std::exception so
// that status and code are not lost to a bare message.
ApiException ApiClient::normalizeError(std::exception_ptr failure) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        return e;
    } catch (const HttpFailure &f) {
        const auto &response = f.response();
        // Stays unset unless the body holds a whole-number code; 7.5 or "7" gives none.
        std::optional<qint64> code;
        if (response && response->isJsonObject()) {
            const nlohmann::json *c = wire::member(*response->json, "code");
            if (c && c->is_number_integer())
                code = c->get<qint64>();
            else if (c && c->is_number_unsigned() &&
                     c->get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
                code = qint64(c->get<quint64>());
        }
        // Checked before the body's message, so a 503 always shows the translated text, though it
        // keeps the server's code.
        if (response && response->statusCode == 503) {
            return ApiException(serviceUnavailableMessage(), 503, code);
        }
        if (response && response->isJsonObject()) {
            const nlohmann::json *m = wire::member(*response->json, "message");
            const auto message = m ? wire::textForm(*m) : std::nullopt;
            return ApiException(message.value_or(QStringLiteral("Request failed")), response->statusCode,
                                code);
        }
        // Reached when there is no JSON object to read. The status is passed on only if a reply
        // arrived at all, so a lost connection has none.
        const QString message = f.message().isEmpty() ? QStringLiteral("Network error") : f.message();
        return ApiException(message, response ? std::optional<int>(response->statusCode) : std::nullopt);
    } catch (const std::exception &e) {
        return ApiException(QString::fromUtf8(e.what()));
    } catch (...) {
        return ApiException(QStringLiteral("Unknown error"));
    }
}

ApiException notEnvelope(const HttpResponse &response)
{
    const QByteArray type = response.header("Content-Type");
    // Names what came instead for the log, such as "text/html that is not the server's envelope".
    const QString what =
        response.body.isEmpty() ? QStringLiteral("an empty body")
        : type.isEmpty()
            ? QStringLiteral("a body that is not the server's envelope")
            : QStringLiteral("%1 that is not the server's envelope").arg(QString::fromLatin1(type));
    AppLogger::instance().w(QStringLiteral("[Api] %1 %2 answered %3 with %4; the call failed")
                                .arg(QString::fromLatin1(response.request.method.toUpper()),
                                     HttpLoggingInterceptor::addressOf(response.request))
                                .arg(response.statusCode)
                                .arg(what));
    return ApiException(
        QStringLiteral("The reply was not the server's answer (HTTP %1)").arg(response.statusCode),
        response.statusCode, ApiException::kNotEnvelope);
}

void requireEnvelope(const HttpResponse &response)
{
    if (response.statusCode == 204)
        return;
    // Only the presence of "code" is required, not its type; judging its value is left to
    // throwIfRefused.
    if (!response.isJsonObject() || !response.json->contains("code"))
        throw notEnvelope(response);
}

nlohmann::json unwrapData(const HttpResponse &response)
{
    requireEnvelope(response);
    // Only a 204 gets here without a JSON object, since requireEnvelope threw for the rest.
    if (!response.isJsonObject())
        return nlohmann::json::object();
    const nlohmann::json &body = *response.json;
    // Refusal is judged before the data is read, so a reply with code 7 fails even if it carries a
    // data object.
    throwIfRefused(wire::member(body, "code"), wire::member(body, "message"), response.statusCode);
    const nlohmann::json *data = wire::member(body, "data");
    if (data && data->is_object())
        return *data;
    return nlohmann::json::object();
}

// Both pointers may be null: a missing code passes, and a missing message gets the fallback text.
// A code that is not an integer passes too. The exception carries both numbers, for example HTTP
// status 200 with code 7.
void throwIfRefused(const nlohmann::json *code, const nlohmann::json *m, int statusCode)
{
    if (code && (code->is_number_integer() || code->is_number_unsigned())) {
        const qint64 value = code->is_number_unsigned() ? qint64(code->get<quint64>()) : code->get<qint64>();
        if (value != 0) {
            const auto message = m ? wire::textForm(*m) : std::nullopt;
            throw ApiException(message.value_or(QStringLiteral("Request failed")), statusCode, value);
        }
    }
}
