// Fetches the subtitle material an episode's transcript status points to: the transcript, the best
// translation of a ranked list, and the reference fingerprint. They live on a content host, not on
// the application server, so the loader has a bare client of its own: no base URL, no interceptors
// (no request logging, none of the server's headers). Only http and https addresses are fetched
// (local files are the download service's), at most 5 redirects and never from https to http, and
// bodies are capped.
#pragma once

#include "models/sentence.h"
#include "platform/future.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class HttpClient;

struct LoadedSubtitles
{
    QList<Sentence> sentences;
    // The address whose body gave the translation; none when no translation was loaded.
    std::optional<QString> translationUrl;
};

struct FetchedText
{
    QString body;
    QString url;
};

using TextFetch = std::function<qk::Future<QString>(const QString &url)>;

// The first address, in order, whose fetch succeeds; empty addresses are skipped without a request
// and failures are passed over. Strictly one after another. None when nothing answered.
qk::Future<std::optional<FetchedText>> fetchFirstText(QStringList urls, TextFetch fetch);

class TranscriptLoader
{
public:
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr int kReceiveTimeoutMs = 20000;
    static constexpr qint64 kMaxTextBytes = qint64(16) << 20;
    static constexpr qint64 kMaxFingerprintBytes = qint64(32) << 20;

    explicit TranscriptLoader(std::shared_ptr<HttpClient> client);

    static std::shared_ptr<HttpClient> defaultHttpClient();
    // Whether the loader fetches the address at all: an absolute http or https address with a host.
    static bool isWebAddress(const QString &url);

    // Fails when the transcript cannot be fetched; a translation that cannot be fetched only leaves
    // the lines without one. The preferred translation comes first, then the fallbacks in order.
    qk::Future<LoadedSubtitles> load(QString transcriptUrl, QStringList translationFallbackUrls = {},
                                     std::optional<QString> translationUrl = std::nullopt);
    // One GET; a status outside 200-299, a transport error or a time-out fails.
    qk::Future<QString> fetchText(QString url);
    // The reference bytes, or none on any failure; never fails and logs nothing.
    qk::Future<std::optional<QByteArray>> loadFingerprint(QString url);

private:
    qk::Future<QByteArray> fetchBytes(const QString &url, qint64 maxBytes);

    std::shared_ptr<HttpClient> m_client;
};
