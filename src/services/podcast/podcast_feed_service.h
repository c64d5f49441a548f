// Reading shows' RSS feeds: the cached episodes at once, then a revalidation that fetches and parses
// the feed in a short-lived worker thread of its own and reports a changed list.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

class RssFeedCacheStore;

// The failure of a feed fetch or parse: the feed's address and what ended it.
class PodcastFeedException : public std::exception
{
public:
    PodcastFeedException(QString feedUrl, QString cause);
    QString feedUrl;
    QString cause;
    // "PodcastFeedException(<address>, <cause>)"
    QString toString() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

struct SwrFeedRead
{
    // What the cache held for the show when asked, read off the UI thread; resolves before any
    // update and never fails (an empty list when nothing usable is cached).
    qk::Future<QList<RssEpisode>> cached;
    // Completes when the revalidation is over, also after a failed fetch; fails only when one of
    // the caller's callbacks threw.
    qk::Future<void> revalidate;
};

// Plain values handed into the worker.
struct FeedRequest
{
    QString feedUrl;
    // Connect timeout, and the longest time without a received byte before the fetch fails.
    std::chrono::milliseconds timeout{20000};
    QString userAgent;
    // Upper bound of the reply body.
    int64_t maxBodyBytes = 50ll * 1024 * 1024;
    int maxRedirects = 5;
};

struct ParsedFeed
{
    // In the feed's item order; items without a usable audio address are left out.
    QList<RssEpisode> episodes;
    QString channelDescription;
};

class PodcastFeedService
{
public:
    using EpisodesCallback = std::function<void(const QList<RssEpisode> &)>;
    using DescriptionCallback = std::function<void(const QString &)>;
    using ErrorCallback = std::function<void(const PodcastFeedException &)>;

    virtual ~PodcastFeedService() = default;

    // Returns at once with the read of the cached list; callbacks run later on the UI thread, in
    // this order: channel description, then (only when the list changed and after the cache write)
    // onUpdate. cached is a read of the show's cache started earlier by readCached (while the feed's
    // address was still being asked), taken instead of a new one.
    virtual SwrFeedRead readEpisodes(const QString &showId, const QString &feedUrl, EpisodesCallback onUpdate,
                                     DescriptionCallback onChannelDescription = {},
                                     ErrorCallback onError = {},
                                     std::optional<qk::Future<QList<RssEpisode>>> cached = {}) = 0;
    // The cached list alone, read off the UI thread; never fails.
    virtual qk::Future<QList<RssEpisode>> readCached(const QString &showId) = 0;
    // A plain fetch without the cache; fails with PodcastFeedException.
    virtual qk::Future<QList<RssEpisode>> loadEpisodes(const QString &feedUrl) = 0;
};

class CachedRssFeedService final : public PodcastFeedService
{
public:
    // cache must outlive the service (both are registered for the whole process).
    CachedRssFeedService(RssFeedCacheStore *cache,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         QString userAgent = QStringLiteral("quokka/1.0"));

    SwrFeedRead readEpisodes(const QString &showId, const QString &feedUrl, EpisodesCallback onUpdate,
                             DescriptionCallback onChannelDescription = {}, ErrorCallback onError = {},
                             std::optional<qk::Future<QList<RssEpisode>>> cached = {}) override;
    qk::Future<QList<RssEpisode>> readCached(const QString &showId) override;
    qk::Future<QList<RssEpisode>> loadEpisodes(const QString &feedUrl) override;

    std::chrono::milliseconds timeout() const { return m_timeout; }
    const QString &userAgent() const { return m_userAgent; }

private:
    qk::Future<ParsedFeed> loadFeed(const QString &feedUrl);

    RssFeedCacheStore *m_cache;
    std::chrono::milliseconds m_timeout;
    QString m_userAgent;
};

// ---- The steps, exposed for tests and benchmarks ----

// Fetches and parses in a new worker thread with its own network client; resolves on the UI thread.
qk::Future<ParsedFeed> loadAndParseFeed(const FeedRequest &request);
// The blocking body of the worker: fetch, decode as UTF-8, parse. Throws std::runtime_error.
ParsedFeed fetchAndParseFeed(const FeedRequest &request);
// Throws std::runtime_error on a document that is not well-formed or has no channel.
ParsedFeed parseFeed(const QString &text);
// How a large body is parsed: runs of its items side by side on up to threads threads (0: as many as
// the machine runs at once, at most 8) once it holds minParallelBytes; the result is the same.
struct FeedParseOptions
{
    int threads = 0;
    qsizetype minParallelBytes = qsizetype(1) << 20;
};
// The same for the reply body: decoded as UTF-8 whatever it declares, bad sequences as U+FFFD.
ParsedFeed parseFeedBytes(const QByteArray &body, const FeedParseOptions &options = {});
std::optional<QDateTime> parseRfc822Date(const std::optional<QString> &text);
// The same to the microsecond (ISO times may carry them): microseconds since the epoch, UTC.
std::optional<qint64> parseRfc822DateMicros(const std::optional<QString> &text);
// Minutes east of UTC.
int zoneOffsetMinutes(const std::optional<QString> &text);
// None for a negative duration ("-1:00"): no length is known then.
std::optional<int64_t> parseDurationMs(const QString &text);
bool sameEpisodes(const QList<RssEpisode> &fetched, const QList<RssEpisode> &cached);
std::optional<QString> nullableText(const std::optional<QString> &text);
// Plain text of show-note HTML: its paragraph and list-item blocks, trimmed, joined by "\n".
QString showNotePlainText(const QString &html);
// Only http and https addresses are fetched or kept.
bool isWebAddress(const QString &url);
