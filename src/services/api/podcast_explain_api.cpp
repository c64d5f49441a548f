/*
 * Sends one explanation request as a POST, feeds the reply's bytes to an event parser as they
 * arrive and reports how the exchange ended. What a stream knows lives in a shared State that the
 * callbacks hold only weakly, so late callbacks do nothing once the stream is dropped. Bytes pass
 * through chunk() to the parser, which calls the event handler; the reply's completion picks one
 * outcome and hands it to finish(). Cancelling, a parse failure and destruction abort through the
 * same internal token.
 */
#include "services/api/podcast_explain_api.h"

#include "models/json_read.h"
#include "services/api/api_client.h"
#include "services/api/sse_reader.h"

#include <QPointer>

namespace {
// An answer may pause while the assistant thinks; this bounds only a silent connection.
constexpr int kStreamInactivityMs = 120'000;
// An error envelope in place of the events is small; a longer body is no envelope.
constexpr qsizetype kEnvelopeLimit = 64 * 1024;
} // namespace

struct ExplainStream::State
{
    std::shared_ptr<ApiClient> client;
    ExplainRequest request;
    std::shared_ptr<CancelToken> external;
    // The request carries this token rather than external, so a parse failure or a dropped stream
    // stops the exchange without cancelling the caller's own token.
    std::shared_ptr<CancelToken> abort = CancelToken::create();
    QMetaObject::Connection externalLink;
    std::unique_ptr<ExplainSseParser> parser;
    EventHandler onEvent;
    DoneHandler onDone;
    bool listening = false;
    bool done = false;
    bool cancelled = false;
    qint64 bodyBytes = 0;
    int events = 0;
    // The start of a body that made no event, read as the reply envelope when the body ends.
    QByteArray head;
    std::exception_ptr readFailure;

    // Ends the stream at most once: done is set before the handler runs, so a nested or later call
    // returns at the top. The handler is moved to a local first, which keeps it alive while it
    // runs even though State lets go of it.
    void finish(std::exception_ptr failure)
    {
        if (done)
            return;
        done = true;
        if (parser)
            parser->cancel();
        QObject::disconnect(externalLink);
        // Handlers may drop the last reference to the stream.
        DoneHandler handler = std::move(onDone);
        onEvent = nullptr;
        if (handler)
            handler(failure);
    }

    void chunk(const QByteArray &bytes)
    {
        if (done || readFailure)
            return;
        bodyBytes += bytes.size();
        // Runs before feed(), so the chunk that makes the first event is still kept. The cap cuts
        // the last piece: with 60 KiB held and a 10 KiB chunk, only 4 KiB are added.
        if (events == 0 && head.size() < kEnvelopeLimit)
            head += bytes.left(kEnvelopeLimit - head.size());
        try {
            parser->feed(bytes);
        } catch (...) {
            // Stop reading at once; the exchange ends with this failure.
            readFailure = std::current_exception();
            abort->cancel();
        }
    }
};

ExplainStream::ExplainStream(std::shared_ptr<ApiClient> client, ExplainRequest request,
                             std::shared_ptr<CancelToken> cancelToken)
    : m_state(std::make_shared<State>())
{
    m_state->client = std::move(client);
    m_state->request = std::move(request);
    m_state->external = std::move(cancelToken);
}

ExplainStream::~ExplainStream()
{
    // Nobody listens any more: stop the exchange without calling back.
    m_state->onDone = nullptr;
    m_state->onEvent = nullptr;
    if (m_state->listening && !m_state->done) {
        // Set before the abort, so a completion that arrives during or after cancel() finds the
        // stream closed.
        m_state->done = true;
        m_state->abort->cancel();
    }
}

bool ExplainStream::isDone() const
{
    return m_state->done;
}

void ExplainStream::cancel()
{
    // The done handler may drop the last reference to this stream: work on the state only.
    const std::shared_ptr<State> s = m_state;
    if (s->done)
        return;
    s->cancelled = true;
    if (s->parser)
        s->parser->cancel();
    s->abort->cancel();
    // Without a running exchange no completion will come, so the end is recorded here; once
    // listening, the reply handler calls finish().
    if (!s->listening)
        s->finish(std::make_exception_ptr(RequestCancelledException()));
}

void ExplainStream::listen(EventHandler onEvent, DoneHandler onDone)
{
    if (m_state->listening || m_state->done)
        return;
    const std::shared_ptr<State> s = m_state;
    s->listening = true;
    s->onEvent = std::move(onEvent);
    s->onDone = std::move(onDone);
    const std::weak_ptr<State> weak = s;
    // State owns the parser and the parser holds this callback, so a strong capture would keep
    // both alive for good.
    s->parser = std::make_unique<ExplainSseParser>([weak](const ExplainEventPtr &event) {
        auto st = weak.lock();
        if (!st || st->done)
            return;
        ++st->events;
        if (st->onEvent)
            st->onEvent(event);
    });
    if (s->external) {
        // A token cancelled before listen() is checked directly, since the link below reports only
        // a later cancel.
        if (s->external->isCancelled())
            s->cancelled = true;
        s->externalLink =
            QObject::connect(s->external.get(), &CancelToken::cancelled, s->abort.get(), [weak] {
                if (auto st = weak.lock()) {
                    st->cancelled = true;
                    if (st->parser)
                        st->parser->cancel();
                    st->abort->cancel();
                }
            });
    }
    if (s->cancelled)
        s->abort->cancel();

    HttpRequest r;
    r.method = "POST";
    r.path = QStringLiteral("/api/v1/podcast/explanations");
    r.setJsonBody(s->request.toJson());
    r.setHeader("Accept", "text/event-stream");
    // Compressed bodies are held back by the decoder until a block fills; identity keeps deltas live.
    r.setHeader("Accept-Encoding", "identity");
    r.transferTimeoutMs = kStreamInactivityMs;
    r.cancelToken = s->abort;
    r.onBodyChunk = [weak](const QByteArray &bytes) {
        if (auto st = weak.lock())
            st->chunk(bytes);
    };

    qk::Future<HttpResponse> reply = s->client->http->send(std::move(r));
    reply.onFinished([weak, reply, clientAlive = s->client->aliveToken()] {
        const auto st = weak.lock();
        if (!st || st->done)
            return;
        // The client went away with the exchange in flight (the application is ending).
        if (clientAlive.expired()) {
            st->finish(std::make_exception_ptr(RequestCancelledException()));
            return;
        }
        // Checked before the reply's own error: chunk() aborts the exchange after a parse failure,
        // and that abort would otherwise hide the cause. chunk() leaves cancelled unset, so this
        // is not taken for a cancel by the caller.
        if (st->readFailure) {
            st->finish(std::make_exception_ptr(st->client->normalizeError(st->readFailure)));
            return;
        }
        if (st->cancelled) {
            st->finish(std::make_exception_ptr(RequestCancelledException()));
            return;
        }
        if (reply.hasError()) {
            st->finish(std::make_exception_ptr(PodcastExplainApi::normalize(*st->client, reply.error())));
            return;
        }
        if (st->bodyBytes == 0) {
            st->finish(std::make_exception_ptr(ApiException(st->client->serviceUnavailableMessage())));
            return;
        }
        try {
            // Runs before events is tested, so an event delivered only now still rules out the
            // envelope.
            st->parser->finish();
            // A reply envelope with an error code in place of the events ends with that error.
            if (st->events == 0 && !st->done) {
                HttpResponse envelope = reply.result();
                // With exceptions off, invalid JSON, such as an object cut at the limit, gives a
                // discarded value that fails is_object().
                const auto json =
                    nlohmann::json::parse(st->head.constBegin(), st->head.constEnd(), nullptr, false);
                if (json.is_object()) {
                    envelope.json = std::make_shared<const nlohmann::json>(json);
                    unwrapData(envelope);
                }
            }
        } catch (...) {
            st->finish(std::make_exception_ptr(st->client->normalizeError(std::current_exception())));
            return;
        }
        st->finish(nullptr);
    });
}

PodcastExplainApi::PodcastExplainApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

std::shared_ptr<ExplainStream> PodcastExplainApi::explain(const ExplainRequest &request,
                                                          std::shared_ptr<CancelToken> cancelToken)
{
    return std::make_shared<ExplainStream>(m_client, request, std::move(cancelToken));
}

// Rethrows the failure to sort it by type. An HTTP failure with a response takes its code and
// message from the body: {"code":7} with status 500 gives "Request failed", 500 and 7. A failure
// of another type, or one without a response, goes to the client's normalizeError().
ApiException PodcastExplainApi::normalize(const ApiClient &client, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        return e;
    } catch (const HttpFailure &f) {
        if (f.kind() == HttpFailure::Kind::cancelled)
            return RequestCancelledException();
        if (const auto &response = f.response()) {
            std::optional<qint64> code;
            std::optional<QString> message;
            const auto json =
                nlohmann::json::parse(response->body.constBegin(), response->body.constEnd(), nullptr, false);
            if (json.is_object()) {
                if (const auto *c = wire::member(json, "code"); c && c->is_number_integer())
                    code = c->get<qint64>();
                if (const auto *m = wire::member(json, "message"))
                    message = wire::textForm(*m);
            }
            // Status 503 replaces whatever message the body had, while a code found in it is kept.
            if (response->statusCode == 503)
                message = client.serviceUnavailableMessage();
            return ApiException(message.value_or(QStringLiteral("Request failed")), response->statusCode,
                                code);
        }
    } catch (...) {
    }
    return client.normalizeError(failure);
}
