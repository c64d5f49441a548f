// A small HTTP client over QNetworkAccessManager with interceptors, in the style the server client
// needs: request steps, response steps and error steps that may resolve a failed call.
#pragma once

#include "platform/future.h"
#include "services/api/http_types.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

// Runs asynchronous steps one at a time, in the order they were queued; a failing step does not
// stop the ones behind it.
class SerialQueue
{
public:
    template<typename T>
    qk::Future<T> run(std::function<qk::Future<T>()> step)
    {
        qk::Promise<T> out;
        qk::Promise<void> done;
        qk::Future<void> previous = m_tail;
        m_tail = done.future();
        previous.onFinished([step = std::move(step), out, done] {
            qk::Future<T> f;
            try {
                f = step();
            } catch (...) {
                f = qk::Future<T>::failed(std::current_exception());
            }
            f.onFinished([f, out, done] {
                if (f.hasError())
                    out.setException(f.error());
                else if constexpr (std::is_void_v<T>)
                    out.setValue();
                else
                    out.setValue(f.result());
                done.setValue();
            });
        });
        return out.future();
    }

    bool idle() const { return m_tail.isReady(); }

private:
    qk::Future<void> m_tail = qk::Future<void>::ready();
};

class HttpInterceptor
{
public:
    virtual ~HttpInterceptor() = default;
    // The request to pass on; a failure ends the call and goes to the error steps.
    virtual qk::Future<HttpRequest> onRequest(HttpRequest request);
    virtual qk::Future<HttpResponse> onResponse(HttpResponse response);
    // Resolving ends the call with that reply, skipping the later interceptors; failing passes the
    // (possibly replaced) failure on.
    virtual qk::Future<HttpResponse> onError(HttpFailure failure);
};

// Request steps run one at a time in request order; error steps likewise in a queue of their own,
// unless the error step orders its own work (ErrorOrder::concurrent). Replies that succeed pass
// untouched.
class QueuedInterceptor : public HttpInterceptor
{
public:
    using RequestStep = std::function<qk::Future<HttpRequest>(HttpRequest)>;
    using ErrorStep = std::function<qk::Future<HttpResponse>(HttpFailure)>;
    enum class ErrorOrder
    {
        serial,
        concurrent
    };

    QueuedInterceptor(RequestStep requestStep, ErrorStep errorStep,
                      ErrorOrder errorOrder = ErrorOrder::serial);
    qk::Future<HttpRequest> onRequest(HttpRequest request) override;
    qk::Future<HttpResponse> onError(HttpFailure failure) override;

private:
    RequestStep m_requestStep;
    ErrorStep m_errorStep;
    ErrorOrder m_errorOrder;
    SerialQueue m_requests;
    SerialQueue m_errors;
};

// Writes one line per request, reply and failure to the application logger; never changes the outcome.
class HttpLoggingInterceptor : public HttpInterceptor
{
public:
    static inline const QString kStartedAtExtra = QStringLiteral("quokka.requestStartedAtMilliseconds");

    explicit HttpLoggingInterceptor(QString name)
        : m_name(std::move(name))
    {}
    const QString &name() const { return m_name; }

    qk::Future<HttpRequest> onRequest(HttpRequest request) override;
    qk::Future<HttpResponse> onResponse(HttpResponse response) override;
    qk::Future<HttpResponse> onError(HttpFailure failure) override;

    // Now minus the stored start time; 0 when it is missing, not an integer, or in the future.
    static qint64 requestDurationMilliseconds(const HttpRequest &request);
    static QString addressOf(const HttpRequest &request);

private:
    QString m_name;
};

struct HttpClientOptions
{
    // Time from starting a new connection to the first sign of the exchange (the request written,
    // the TLS handshake done, reply headers or bytes); 0 = unbounded.
    int connectTimeoutMs = 0;
    // Longest stretch without any byte moving in either direction; 0 = unbounded.
    int transferTimeoutMs = 0;
    // Upper bound of the whole call, from sending to the last byte; 0 = unbounded.
    int totalTimeoutMs = 0;
    // Follows redirects hop by hop (qk::redirects: at most five, never from https down to http).
    bool followRedirects = false;
    HttpHeaders defaultHeaders;
    // QNetworkAccessManager opens at most six connections per host; the pool adds managers as
    // requests pile up so that many slow requests still run side by side.
    int maxManagers = 48;
};

// Sends requests over a pool of network managers. Lives on the UI thread.
class HttpTransport : public QObject
{
    Q_OBJECT
public:
    explicit HttpTransport(HttpClientOptions options, QObject *parent = nullptr);
    ~HttpTransport() override;

    qk::Future<HttpResponse> perform(const HttpRequest &request, const QUrl &url);
    // Aborts every running request and drops idle connections.
    void closeAll();
    int managerCount() const { return int(m_managers.size()); }

private:
    QNetworkAccessManager *pickManager();
    qk::Future<HttpResponse> performHop(const HttpRequest &request, const QUrl &url);
    static QCoro::Task<HttpResponse> follow(QPointer<HttpTransport> self, HttpRequest request, QUrl url);

    HttpClientOptions m_options;
    std::vector<QNetworkAccessManager *> m_managers;
    QHash<QNetworkAccessManager *, int> m_inFlight;
};

class HttpClient : public QObject
{
    Q_OBJECT
public:
    HttpClient(QString name, std::optional<QString> baseUrl,
               std::vector<std::shared_ptr<HttpInterceptor>> interceptors, HttpClientOptions options = {},
               QObject *parent = nullptr);
    ~HttpClient() override;

    const QString &name() const { return m_name; }
    const std::optional<QString> &baseUrl() const { return m_baseUrl; }

    qk::Future<HttpResponse> send(HttpRequest request);
    qk::Future<HttpResponse> get(const QString &path, QList<QPair<QString, QString>> query = {},
                                 QVariantMap extras = {});
    qk::Future<HttpResponse> post(const QString &path, const nlohmann::ordered_json &body,
                                  QVariantMap extras = {});

    // The full address of a request: the base URL joined with its path, then its query.
    QUrl urlFor(const HttpRequest &request) const;
    void close() { m_transport->closeAll(); }

private:
    QCoro::Task<HttpResponse> run(HttpRequest request);

    QString m_name;
    std::optional<QString> m_baseUrl;
    std::vector<std::shared_ptr<HttpInterceptor>> m_interceptors;
    HttpTransport *m_transport;
};

namespace HttpClientFactory {
// An instance with the base URL and the given interceptors; a logging interceptor with the
// instance's name always comes last.
std::shared_ptr<HttpClient> createClient(const QString &name, const std::optional<QString> &baseUrl = {},
                                         std::vector<std::shared_ptr<HttpInterceptor>> interceptors = {},
                                         HttpClientOptions options = {});
} // namespace HttpClientFactory

// Percent-encodes text as exactly one path segment; throws std::invalid_argument for an empty
// text, "." and "..", which would name another path.
QString encodePathSegment(const QString &segment);
