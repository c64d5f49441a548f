/*
 * Downloads a transcript and an optional translation, and turns them into sentences on a worker
 * thread. Text and fingerprint requests share one byte fetch that checks the address and sets the
 * size cap; they differ in how they treat failure. A transcript error reaches the caller of
 * load(), a translation error moves on to the next candidate, and a fingerprint error becomes an
 * empty result. load() uses the loader between its requests, so the loader must outlive them.
 */
#include "services/subtitle/transcript_loader.h"

#include "models/sentence_list.h"
#include "platform/worker.h"
#include "services/api/http_client.h"

#include <QCoroTask>
#include <QUrl>

#include <stdexcept>

qk::Future<std::optional<FetchedText>> fetchFirstText(QStringList urls, TextFetch fetch)
{
    // The lambda captures nothing and takes its data as parameters. Parameters are moved into the
    // coroutine frame, whereas captures would die with the temporary closure while the coroutine
    // is still suspended.
    return qk::toFuture([](QStringList urls, TextFetch fetch) -> QCoro::Task<std::optional<FetchedText>> {
        for (const QString &url : urls) {
            if (url.isEmpty())
                continue;
            try {
                // Both the call and the await are inside the try, so a fetch that throws at once
                // and one that fails later are passed over alike. An empty body counts as an
                // answer and ends the search.
                const qk::Future<QString> answer = fetch(url);
                QString body = co_await answer;
                co_return FetchedText{std::move(body), url};
            } catch (...) {
                // The next candidate may answer.
            }
        }
        co_return std::nullopt;
    }(std::move(urls), std::move(fetch)));
}

TranscriptLoader::TranscriptLoader(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{}

std::shared_ptr<HttpClient> TranscriptLoader::defaultHttpClient()
{
    HttpClientOptions options;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.transferTimeoutMs = kReceiveTimeoutMs;
    options.followRedirects = true;
    return std::make_shared<HttpClient>(QStringLiteral("transcripts"), std::nullopt,
                                        std::vector<std::shared_ptr<HttpInterceptor>>{}, options);
}

bool TranscriptLoader::isWebAddress(const QString &url)
{
    // Strict mode rejects malformed text that Qt's tolerant mode would repair. A relative path has
    // no scheme, and a local file address has the wrong one, so both are refused.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

qk::Future<QByteArray> TranscriptLoader::fetchBytes(const QString &url, qint64 maxBytes)
{
    // A refused address comes back as a failed future rather than a throw, so callers handle it on
    // the same path as a network error.
    if (!isWebAddress(url)) {
        return qk::Future<QByteArray>::failed(std::make_exception_ptr(
            std::invalid_argument("not an http or https address: " + url.toStdString())));
    }
    HttpRequest request;
    request.method = "GET";
    request.path = url;
    request.maxBodyBytes = maxBytes;
    // The body must arrive as raw bytes: fetchText() decodes it as UTF-8 and loadFingerprint()
    // hands it on unchanged.
    request.decodeJson = false;
    return qk::toFuture(
        [](std::shared_ptr<HttpClient> client, HttpRequest request) -> QCoro::Task<QByteArray> {
            // The coroutine holds its own shared pointer, so the client stays alive for this
            // request even if the loader goes away.
            const qk::Future<HttpResponse> reply = client->send(std::move(request));
            const HttpResponse response = co_await reply;
            co_return response.body;
        }(m_client, std::move(request)));
}

qk::Future<QString> TranscriptLoader::fetchText(QString url)
{
    return qk::toFuture([](qk::Future<QByteArray> bytes) -> QCoro::Task<QString> {
        const QByteArray body = co_await bytes;
        // Invalid UTF-8 does not fail here; Qt puts replacement characters in its place.
        co_return QString::fromUtf8(body);
    }(fetchBytes(url, kMaxTextBytes)));
}

qk::Future<std::optional<QByteArray>> TranscriptLoader::loadFingerprint(QString url)
{
    return qk::toFuture([](qk::Future<QByteArray> bytes) -> QCoro::Task<std::optional<QByteArray>> {
        try {
            // The fetch was started when the argument was evaluated, but its error only surfaces
            // at this await, inside the try.
            co_return co_await bytes;
        } catch (...) {
            co_return std::nullopt;
        }
    }(fetchBytes(url, kMaxFingerprintBytes)));
}

qk::Future<LoadedSubtitles> TranscriptLoader::load(QString transcriptUrl, QStringList translationFallbackUrls,
                                                   std::optional<QString> translationUrl)
{
    QStringList candidates;
    // An empty preferred address does no harm, since fetchFirstText() skips it and goes on to the
    // fallbacks.
    if (translationUrl)
        candidates.append(*translationUrl);
    candidates.append(translationFallbackUrls);
    return qk::toFuture([](TranscriptLoader *self, QString transcriptUrl,
                           QStringList candidates) -> QCoro::Task<LoadedSubtitles> {
        // Every awaited future is named first: g++ 12 mishandles temporaries inside co_await.
        const qk::Future<QString> transcriptBody = self->fetchText(transcriptUrl);
        // Awaited before any translation is requested, so a missing transcript ends the load
        // without further requests.
        const QString transcript = co_await transcriptBody;
        const TextFetch fetch = [self](const QString &url) { return self->fetchText(url); };
        const qk::Future<std::optional<FetchedText>> first = fetchFirstText(candidates, fetch);
        const std::optional<FetchedText> translation = co_await first;
        std::optional<QByteArray> translationJson;
        if (translation)
            translationJson = translation->body.toUtf8();
        // Long transcripts take a while to read; the UI thread keeps drawing meanwhile.
        const qk::Future<QList<Sentence>> parsed = qk::runInWorker(
            [json = transcript.toUtf8(), translationJson] { return parseSentences(json, translationJson); });
        QList<Sentence> sentences = co_await parsed;
        // The address is that of the candidate that answered, which may be a fallback rather than
        // the preferred one.
        co_return LoadedSubtitles{std::move(sentences),
                                  translation ? std::optional<QString>(translation->url) : std::nullopt};
    }(this, std::move(transcriptUrl), std::move(candidates)));
}
