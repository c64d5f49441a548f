/*
 * Takes a request through the interceptors' request steps, the transport and the response steps;
 * an HttpFailure at any of these stages goes to the error steps, one of which may still resolve
 * the call. All three kinds of step run in the same interceptor order. The transport spreads
 * requests over a growing pool of network managers and turns the way each reply ended into either
 * a response or one kind of HttpFailure. Redirects are walked on top of that, one complete request
 * per hop. The request travels inside responses and failures, so later steps can read what earlier
 * ones stored in its extras.
 */
#include "services/api/http_client.h"

#include "platform/clock.h"
#include "platform/http_redirects.h"
#include "services/api/cancel_token.h"
#include "services/logger/app_logger.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>

#include <stdexcept>

qk::Future<HttpRequest> HttpInterceptor::onRequest(HttpRequest request)
{
    return qk::Future<HttpRequest>::ready(std::move(request));
}

qk::Future<HttpResponse> HttpInterceptor::onResponse(HttpResponse response)
{
    return qk::Future<HttpResponse>::ready(std::move(response));
}

qk::Future<HttpResponse> HttpInterceptor::onError(HttpFailure failure)
{
    return qk::Future<HttpResponse>::failed(std::make_exception_ptr(std::move(failure)));
}

QueuedInterceptor::QueuedInterceptor(RequestStep requestStep, ErrorStep errorStep, ErrorOrder errorOrder)
    : m_requestStep(std::move(requestStep))
    , m_errorStep(std::move(errorStep))
    , m_errorOrder(errorOrder)
{}

qk::Future<HttpRequest> QueuedInterceptor::onRequest(HttpRequest request)
{
    // The lambda runs once, after the earlier request steps have settled, failed ones included, so
    // it may move the request out. It holds a bare this: the interceptor must live until then,
    // which HttpClient::run ensures with its own shared pointers.
    return m_requests.run<HttpRequest>(
        [this, request = std::move(request)]() mutable { return m_requestStep(std::move(request)); });
}

qk::Future<HttpResponse> QueuedInterceptor::onError(HttpFailure failure)
{
    // Concurrent mode enters the step at once, so several failures can be inside it together. A
    // step that throws instead of returning a future throws straight out of here, while the queue
    // would turn that into a failed future.
    if (m_errorOrder == ErrorOrder::concurrent)
        return m_errorStep(std::move(failure));
    return m_errors.run<HttpResponse>(
        [this, failure = std::move(failure)]() { return m_errorStep(failure); });
}

// ---------------------------------------------------------------------------------------------

namespace {
QString statusText(const std::optional<HttpResponse> &response)
{
    return response ? QString::number(response->statusCode) : QStringLiteral("null");
}
} // namespace

QString HttpLoggingInterceptor::addressOf(const HttpRequest &request)
{
    // HttpClient::send stores the full address under this key; a request that did not pass through
    // it shows its bare path.
    const QUrl url = request.extras.value(QStringLiteral("quokka.url")).toUrl();
    return url.isEmpty() ? request.path : url.toString(QUrl::FullyEncoded);
}

qint64 HttpLoggingInterceptor::requestDurationMilliseconds(const HttpRequest &request)
{
    const auto it = request.extras.constFind(kStartedAtExtra);
    // Accepts only the LongLong that onRequest stores. A start of 5000 read at 5230 gives 230; if
    // the clock was set back to 4900 meanwhile, the result is 0 and not -100.
    if (it == request.extras.cend() || it->typeId() != QMetaType::LongLong)
        return 0;
    const qint64 elapsed = qk::Clock::instance().nowMs() - it->toLongLong();
    return elapsed < 0 ? 0 : elapsed;
}

qk::Future<HttpRequest> HttpLoggingInterceptor::onRequest(HttpRequest request)
{
    // The stamp travels with the request into the response or failure. With this interceptor last,
    // time spent in the other request steps is left out, but time in their response or error steps
    // is counted.
    request.extras.insert(kStartedAtExtra, QVariant::fromValue<qlonglong>(qk::Clock::instance().nowMs()));
    AppLogger::instance().d(m_name + u" request " + QString::fromLatin1(request.method.toUpper()) + u' ' +
                            addressOf(request));
    return qk::Future<HttpRequest>::ready(std::move(request));
}

qk::Future<HttpResponse> HttpLoggingInterceptor::onResponse(HttpResponse response)
{
    const HttpRequest &r = response.request;
    AppLogger::instance().d(m_name + u" response " + QString::fromLatin1(r.method.toUpper()) + u' ' +
                            addressOf(r) + u" status=" + QString::number(response.statusCode) +
                            u" duration_ms=" + QString::number(requestDurationMilliseconds(r)));
    return qk::Future<HttpResponse>::ready(std::move(response));
}

qk::Future<HttpResponse> HttpLoggingInterceptor::onError(HttpFailure failure)
{
    const HttpRequest &r = failure.request();
    const QString message = failure.message().isEmpty() ? QStringLiteral("null") : failure.message();
    AppLogger::instance().w(m_name + u" failed " + QString::fromLatin1(r.method.toUpper()) + u' ' +
                                addressOf(r) + u" status=" + statusText(failure.response()) +
                                u" duration_ms=" + QString::number(requestDurationMilliseconds(r)) +
                                u" message=" + message,
                            failure.toString());
    return qk::Future<HttpResponse>::failed(std::make_exception_ptr(std::move(failure)));
}

// ---------------------------------------------------------------------------------------------

HttpTransport::HttpTransport(HttpClientOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{}

HttpTransport::~HttpTransport()
{
    // Aborting in the destructor body lets the finished handlers still use m_inFlight; by the time
    // QObject deletes the child replies, the members are gone.
    closeAll();
}

// Takes the least loaded manager, the earliest one on a tie, and adds another only when even that
// one has six requests and the pool is below maxManagers. Loads of 6 and 4 pick the second, 6 and
// 6 create a third. At the limit, requests pile up on the least loaded manager. An empty pool gets
// its first manager whatever the limit says.
QNetworkAccessManager *HttpTransport::pickManager()
{
    QNetworkAccessManager *best = nullptr;
    int bestLoad = 0;
    for (auto *nam : m_managers) {
        const int load = m_inFlight.value(nam);
        if (!best || load < bestLoad) {
            best = nam;
            bestLoad = load;
        }
    }
    // Six is the per-host connection limit of one manager.
    if (!best || (bestLoad >= 6 && int(m_managers.size()) < m_options.maxManagers)) {
        best = new QNetworkAccessManager(this);
        // A 3xx has to come back as a reply of its own, for follow() to judge or, with redirects
        // off, for the caller to see.
        best->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_managers.push_back(best);
    }
    return best;
}

void HttpTransport::closeAll()
{
    // The list is a copy, so handlers that run during abort() cannot disturb the loop.
    const auto replies = findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        // Marked before abort(), which can run the finished handler at once; without the mark that
        // handler would report an inactivity timeout instead of a cancellation.
        reply->setProperty("quokka.cancelled", true);
        reply->abort();
    }
    for (auto *nam : m_managers)
        nam->clearConnectionCache();
}

qk::Future<HttpResponse> HttpTransport::perform(const HttpRequest &request, const QUrl &url)
{
    if (!m_options.followRedirects)
        return performHop(request, url);
    return qk::toFuture(follow(QPointer<HttpTransport>(this), request, url));
}

// Static, with a guarded pointer and its own copies of request and address, because the coroutine
// may still be waiting on a hop when the transport is destroyed. Only failed hops are examined for
// a redirect: a request whose acceptStatusBelow is 400 gets a 302 back as its result.
QCoro::Task<HttpResponse> HttpTransport::follow(QPointer<HttpTransport> self, HttpRequest request, QUrl url)
{
    for (int hops = 0;; ++hops) {
        if (!self)
            throw HttpFailure(HttpFailure::Kind::cancelled, QStringLiteral("Request cancelled"), request);
        const qk::Future<HttpResponse> hop = self->performHop(request, url);
        std::optional<HttpFailure> failure;
        try {
            co_return co_await hop;
        } catch (const HttpFailure &f) {
            failure = f;
        }
        // hops counts the redirects already followed: 0 when the first reply is judged, 1 after
        // one redirect. A failure without a reply, such as a timeout, has no Location to follow.
        const auto &reply = failure->response();
        const qk::redirects::Hop next =
            reply ? qk::redirects::next(url, reply->statusCode, reply->header("Location"), hops)
                  : qk::redirects::Hop{};
        if (!next.redirect)
            throw *failure;
        // A refused redirect ends the call with the refusal as its message, first letter in upper
        // case, and keeps the redirecting reply for the caller.
        if (!next.refused.isEmpty())
            throw HttpFailure(HttpFailure::Kind::badResponse,
                              next.refused.left(1).toUpper() + next.refused.mid(1), request, reply);
        url = next.to;
    }
}

qk::Future<HttpResponse> HttpTransport::performHop(const HttpRequest &request, const QUrl &url)
{
    qk::Promise<HttpResponse> promise;
    // Problems found before sending are reported through the future, not thrown. A relative path
    // on a client without a base URL ends here, as it has neither scheme nor host. QUrl
    // lower-cases schemes, so the plain comparison is enough.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        promise.setException(std::make_exception_ptr(
            HttpFailure(HttpFailure::Kind::connectionError,
                        QStringLiteral("Invalid address: ") + url.toString(), request)));
        return promise.future();
    }

    // A cancelled token does not signal again, so connecting to it below would come too late. This
    // also stops a redirect chain whose token was cancelled between two hops.
    if (request.cancelToken && request.cancelToken->isCancelled()) {
        promise.setException(std::make_exception_ptr(
            HttpFailure(HttpFailure::Kind::cancelled, QStringLiteral("Request cancelled"), request)));
        return promise.future();
    }

    QNetworkRequest nr(url);
    // Defaults fill in only the headers the request lacks; the request's own value wins.
    for (const auto &h : m_options.defaultHeaders) {
        if (!request.hasHeader(h.first))
            nr.setRawHeader(h.first, h.second);
    }
    for (const auto &h : request.headers)
        nr.setRawHeader(h.first, h.second);
    // Redirects, when followed, are followed hop by hop in follow().
    qk::redirects::followByHand(nr);
    // Under HTTP/1.1 each running request occupies a connection, which is what the count of six in
    // pickManager() relies on; HTTP/2 would multiplex them over one.
    nr.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const int transferMs =
        request.transferTimeoutMs > 0 ? request.transferTimeoutMs : m_options.transferTimeoutMs;
    if (transferMs > 0)
        nr.setTransferTimeout(transferMs);

    QNetworkAccessManager *nam = pickManager();
    // Paired with the decrement in the finished handler, the one place where a manager's load goes
    // down.
    ++m_inFlight[nam];
    QNetworkReply *reply = nam->sendCustomRequest(nr, request.method, request.body);
    reply->setParent(this);

    if (request.cancelToken) {
        // With the reply as context the connection ends when the reply is deleted, so a token that
        // outlives many requests does not reach a dead one.
        connect(request.cancelToken.get(), &CancelToken::cancelled, reply, [reply] {
            if (reply->isFinished())
                return;
            reply->setProperty("quokka.cancelled", true);
            reply->abort();
        });
    }
    const bool streamed = bool(request.onBodyChunk);
    auto isSuccess = [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    if (streamed) {
        // Chunks are passed on for a 2xx status only. The body of an error reply stays buffered,
        // so that the finished handler can read and decode it.
        connect(reply, &QNetworkReply::readyRead, this, [reply, request, isSuccess] {
            if (isSuccess() && reply->error() == QNetworkReply::NoError) {
                const QByteArray chunk = reply->readAll();
                if (!chunk.isEmpty())
                    request.onBodyChunk(chunk);
            }
        });
    }

    // Shared with the finished handler, where a non-empty text marks the abort as a timeout. It is
    // written before abort(), because Qt reports every abort with the same cancellation error.
    auto timeoutMessage = std::make_shared<QString>();
    auto abortWith = [reply, timeoutMessage](const QString &message) {
        if (reply->isFinished())
            return;
        *timeoutMessage = message;
        reply->abort();
    };
    auto tooLarge = std::make_shared<QString>();
    if (request.maxBodyBytes > 0) {
        // A body of exactly the cap passes: with a cap of 1000, 1000 bytes are accepted and 1001
        // refused. Both checks below can fire for one reply; the first fills tooLarge and aborts,
        // and later calls return early.
        const qint64 cap = request.maxBodyBytes;
        auto refuse = [reply, tooLarge, cap] {
            if (reply->isFinished() || !tooLarge->isEmpty())
                return;
            *tooLarge = QStringLiteral("Reply body larger than %1 bytes").arg(cap);
            reply->abort();
        };
        // A declared length over the cap fails before any of the body is read.
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuse, cap] {
            bool known = false;
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && declared > cap)
                refuse();
        });
        // Catches replies that declare no length, such as chunked ones, by counting the bytes as
        // they arrive.
        connect(reply, &QNetworkReply::downloadProgress, reply, [refuse, cap](qint64 received, qint64) {
            if (received > cap)
                refuse();
        });
    }
    if (m_options.connectTimeoutMs > 0) {
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        const int ms = m_options.connectTimeoutMs;
        // Armed only when a socket starts connecting: a request that reuses an open connection, or
        // still waits for a free one, is not under this limit.
        connect(reply, &QNetworkReply::socketStartedConnecting, timer, [timer, ms] { timer->start(ms); });
        // A request without a body never reports requestSent in Qt 6.4: any sign of the exchange
        // having started ends the connect phase.
        connect(reply, &QNetworkReply::requestSent, timer, &QTimer::stop);
        connect(reply, &QNetworkReply::encrypted, timer, &QTimer::stop);
        connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
        connect(reply, &QNetworkReply::readyRead, timer, &QTimer::stop);
        connect(timer, &QTimer::timeout, reply,
                [abortWith, ms] { abortWith(QStringLiteral("Connection timed out after %1 ms").arg(ms)); });
    }
    if (m_options.totalTimeoutMs > 0) {
        const int ms = m_options.totalTimeoutMs;
        // The reply is the context, so the shot is dropped if the reply is deleted first.
        QTimer::singleShot(ms, reply, [abortWith, ms] {
            abortWith(QStringLiteral("Request timed out after %1 ms").arg(ms));
        });
    }

    // Settles the promise once, testing the causes in a fixed order: size, timeout, cancellation,
    // transport error, status. Size refusals and timeouts also end in OperationCanceledError, so
    // their texts must be looked at before that error, or they would pass for a cancellation or an
    // inactivity timeout.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, nam, request, promise, timeoutMessage, tooLarge, transferMs, streamed, isSuccess] {
                if (--m_inFlight[nam] < 0)
                    m_inFlight[nam] = 0;
                // Deferred, because the reply is still emitting finished and is read further down.
                reply->deleteLater();
                const QNetworkReply::NetworkError error = reply->error();
                const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);

                if (!tooLarge->isEmpty()) {
                    promise.setException(std::make_exception_ptr(
                        HttpFailure(HttpFailure::Kind::badResponse, *tooLarge, request)));
                    return;
                }

                if (!timeoutMessage->isEmpty()) {
                    promise.setException(std::make_exception_ptr(
                        HttpFailure(HttpFailure::Kind::timeout, *timeoutMessage, request)));
                    return;
                }
                if (error == QNetworkReply::OperationCanceledError) {
                    if (reply->property("quokka.cancelled").toBool()) {
                        // Our own abort runs inside a cancel() or a destructor: the caller resumes
                        // on a later turn of the event loop, once those have returned.
                        QTimer::singleShot(0, QCoreApplication::instance(), [promise, request] {
                            promise.setException(std::make_exception_ptr(HttpFailure(
                                HttpFailure::Kind::cancelled, QStringLiteral("Request cancelled"), request)));
                        });
                    } else {
                        // Qt reports its inactivity limit as a cancellation.
                        promise.setException(std::make_exception_ptr(HttpFailure(
                            HttpFailure::Kind::timeout,
                            QStringLiteral("No data received for %1 ms").arg(transferMs), request)));
                    }
                    return;
                }
                // Qt numbers network and proxy errors below 200 and errors derived from the
                // reply's status above it. A 404 (ContentNotFoundError, 203) therefore goes on as
                // an HTTP reply, while a connection closed in the middle of the body
                // (RemoteHostClosedError, 2) fails although a status had arrived.
                const bool transportError = error != QNetworkReply::NoError && int(error) < 200;
                if (!statusAttr.isValid() || transportError) {
                    promise.setException(std::make_exception_ptr(
                        HttpFailure(HttpFailure::Kind::connectionError, reply->errorString(), request)));
                    return;
                }

                HttpResponse response;
                response.statusCode = statusAttr.toInt();
                response.headers = reply->rawHeaderPairs();
                response.body = reply->readAll();
                response.request = request;
                // For a streamed reply readAll() returned only what readyRead had not yet passed
                // on. It goes out as the last chunk, and the response ends with an empty body.
                if (streamed && isSuccess()) {
                    if (!response.body.isEmpty())
                        request.onBodyChunk(response.body);
                    response.body.clear();
                }
                // Unset means 2xx only. With acceptStatusBelow at 500 a 404 becomes a normal
                // response, while a status under 200 still fails.
                const int acceptBelow = request.acceptStatusBelow > 0 ? request.acceptStatusBelow : 300;
                const bool accepted = response.statusCode >= 200 && response.statusCode < acceptBelow;
                // Turning decodeSuccessJson off skips accepted replies only; a failed one is still
                // decoded, so error steps can read its JSON.
                const bool decode = request.decodeJson && (request.decodeSuccessJson || !accepted);
                if (decode && !response.body.isEmpty()) {
                    // Exceptions are off, so malformed JSON gives a discarded value: json is left
                    // unset and the raw body stays available.
                    auto decoded = nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(),
                                                         nullptr, false);
                    if (!decoded.is_discarded())
                        response.json = std::make_shared<const nlohmann::json>(std::move(decoded));
                }
                if (accepted) {
                    promise.setValue(std::move(response));
                } else {
                    // Copied first, because the call below also moves the response away and the
                    // evaluation order of arguments is not fixed.
                    const int status = response.statusCode;
                    promise.setException(std::make_exception_ptr(
                        HttpFailure(HttpFailure::Kind::badResponse,
                                    QStringLiteral("The server replied with status %1").arg(status), request,
                                    std::move(response))));
                }
            });
    return promise.future();
}

// ---------------------------------------------------------------------------------------------

HttpClient::HttpClient(QString name, std::optional<QString> baseUrl,
                       std::vector<std::shared_ptr<HttpInterceptor>> interceptors, HttpClientOptions options,
                       QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_baseUrl(std::move(baseUrl))
    , m_interceptors(std::move(interceptors))
    , m_transport(new HttpTransport(std::move(options), this))
{}

HttpClient::~HttpClient()
{
    // While the interceptors are still here; the callers resume later, with what run() holds.
    m_transport->closeAll();
}

// An address that is already absolute ignores the base. Otherwise exactly one slash joins the two:
// a base ending in "/api//" with path "v1" or "/v1" ends in "/api/v1", and an empty path leaves
// "/api".
QUrl HttpClient::urlFor(const HttpRequest &request) const
{
    QString address = request.path;
    const bool absolute = address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                          address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!absolute && m_baseUrl) {
        QString base = *m_baseUrl;
        while (base.endsWith(u'/'))
            base.chop(1);
        address = base + (address.startsWith(u'/') || address.isEmpty() ? address : u'/' + address);
    }
    if (!request.query.isEmpty()) {
        QByteArray query;
        for (const auto &[key, value] : request.query) {
            if (!query.isEmpty())
                query += '&';
            // Key and value are encoded separately, so a separator inside a value cannot split the
            // query: q with "a&b" becomes q=a%26b. A path that already has a question mark is
            // continued with an ampersand.
            query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        address += (address.contains(u'?') ? u'&' : u'?') + QString::fromLatin1(query);
    }
    // Already encoded: parsing keeps %2F and %25 as they are, so ids never gain path separators.
    return QUrl(address, QUrl::StrictMode);
}

qk::Future<HttpResponse> HttpClient::send(HttpRequest request)
{
    // Set before any interceptor runs, so this is the address as first asked for. run() works it
    // out again after the request steps, so a path or query they change does reach the transport.
    request.extras.insert(QStringLiteral("quokka.url"), urlFor(request));
    return qk::toFuture(run(std::move(request)));
}

qk::Future<HttpResponse> HttpClient::get(const QString &path, QList<QPair<QString, QString>> query,
                                         QVariantMap extras)
{
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.query = std::move(query);
    r.extras = std::move(extras);
    return send(std::move(r));
}

qk::Future<HttpResponse> HttpClient::post(const QString &path, const nlohmann::ordered_json &body,
                                          QVariantMap extras)
{
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.setJsonBody(body);
    r.extras = std::move(extras);
    return send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::run(HttpRequest request)
{
    // The call may outlive this client (it is aborted when the client goes): past the first wait
    // it uses only what it holds itself.
    const std::vector<std::shared_ptr<HttpInterceptor>> interceptors = m_interceptors;
    // A handler may not contain co_await, so the failure is kept here and dealt with after the try
    // blocks.
    std::exception_ptr failure;
    for (const auto &interceptor : interceptors) {
        try {
            // Each step gets the request as the one before left it; the first failure skips the
            // remaining steps and the transport.
            request = co_await interceptor->onRequest(std::move(request));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    HttpResponse response;
    if (!failure) {
        try {
            response = co_await m_transport->perform(request, urlFor(request));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        // A failing response step takes the same road as a failed transfer: the error steps then
        // start from the first interceptor, including those whose response step had succeeded.
        for (const auto &interceptor : interceptors) {
            try {
                response = co_await interceptor->onResponse(std::move(response));
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
        if (!failure)
            co_return response;
    }

    // Only failures of the client itself go through the error steps; any other failure is the
    // application's own and reaches the caller unchanged.
    std::optional<HttpFailure> current;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure &f) {
        current = f;
    } catch (...) {
    }
    if (!current)
        std::rethrow_exception(failure);

    // Each HttpFailure thrown by a step replaces the current one for the next step, and the last
    // one reaches the caller if none resolves it. Any other exception ends the call at once. If
    // the second of three interceptors resolves, the third is not asked, and the resolved reply
    // does not go through the response steps.
    for (const auto &interceptor : interceptors) {
        std::exception_ptr next;
        try {
            HttpResponse resolved = co_await interceptor->onError(*current);
            co_return resolved;
        } catch (const HttpFailure &f) {
            current = f;
        } catch (...) {
            next = std::current_exception();
        }
        if (next)
            std::rethrow_exception(next);
    }
    throw *current;
}

std::shared_ptr<HttpClient>
HttpClientFactory::createClient(const QString &name, const std::optional<QString> &baseUrl,
                                std::vector<std::shared_ptr<HttpInterceptor>> interceptors,
                                HttpClientOptions options)
{
    // Being last, the logger sees the request as the given interceptors left it, and only those
    // failures that none of them resolved.
    interceptors.push_back(std::make_shared<HttpLoggingInterceptor>(name));
    return std::make_shared<HttpClient>(name, baseUrl, std::move(interceptors), std::move(options));
}

QString encodePathSegment(const QString &segment)
{
    // The dot segments need a check of their own, because percent-encoding leaves dots as they
    // are. A slash needs none: "a/b" becomes a%2Fb and stays one segment.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        throw std::invalid_argument("not a usable path segment: " + segment.toStdString());
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}
