#include "services/podcast/podcast_feed_service.h"

#include "services/logger/app_logger.h"
#include "services/podcast/feed_stall_watch.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <QCoroTask>

#include <stdexcept>
#include <system_error>
#include <thread>

// ---- PodcastFeedException ----

PodcastFeedException::PodcastFeedException(QString feedUrl_, QString cause_)
    : feedUrl(std::move(feedUrl_))
    , cause(std::move(cause_))
    , m_what(toString().toStdString())
{}

QString PodcastFeedException::toString() const
{
    return QStringLiteral("PodcastFeedException(") + feedUrl + QStringLiteral(", ") + cause +
           QStringLiteral(")");
}

namespace {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PodcastFeedException &e) {
        return e.toString();
    } catch (...) {
        return AppLogger::describe(std::current_exception());
    }
}

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// ---- Worker threads ----

// Fetch threads still running when the application object goes away are stopped and joined, so
// none outlives the objects it posts its result to.
class FeedWorkerTracker : public QObject
{
public:
    explicit FeedWorkerTracker(QObject *parent)
        : QObject(parent)
    {}
    ~FeedWorkerTracker() override
    {
        QSet<QThread *> running;
        {
            QMutexLocker lock(&m_mutex);
            running = m_threads;
        }
        for (QThread *t : running) {
            t->quit();
            t->wait();
        }
    }
    void add(QThread *t)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.insert(t);
    }
    void remove(QThread *t)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.remove(t);
    }

    static FeedWorkerTracker *instance()
    {
        static QPointer<FeedWorkerTracker> tracker;
        if (!tracker)
            tracker = new FeedWorkerTracker(QCoreApplication::instance());
        return tracker;
    }

private:
    QMutex m_mutex;
    QSet<QThread *> m_threads;
};

} // namespace

ParsedFeed fetchAndParseFeed(const FeedRequest &request)
{
    const QUrl url(request.feedUrl.trimmed());
    if (!url.isValid() || !isWebAddress(request.feedUrl))
        fail(QStringLiteral("only http and https feed addresses are fetched"));

    QNetworkAccessManager network;
    QNetworkRequest http(url);
    http.setRawHeader("User-Agent", request.userAgent.toUtf8());
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    http.setMaximumRedirectsAllowed(request.maxRedirects);
    // No transfer time-out of Qt's own: the stall watch below keeps the limit exactly.
    http.setTransferTimeout(0);

    QNetworkReply *reply = network.get(http);
    QByteArray body;
    QString failure;
    QEventLoop loop;
    auto stop = [&](const QString &why) {
        if (failure.isEmpty())
            failure = why;
        reply->abort();
    };
    // Restarted by every sign of the exchange: a stalled server fails the fetch, a slow one does not.
    FeedStallWatch stall(request.timeout, [&] {
        stop(QStringLiteral("no data received for %1 ms").arg(request.timeout.count()));
    });
    stall.touch();
    for (const auto progress : {&QNetworkReply::downloadProgress, &QNetworkReply::uploadProgress})
        QObject::connect(reply, progress, reply, [&stall](qint64, qint64) { stall.touch(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&stall] { stall.touch(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&stall] { stall.touch(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&stall] { stall.stop(); });
    // Qt follows redirects itself (never from https to http, never to other schemes); this only
    // keeps the rule in one place should a redirect ever reach another scheme.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl &to) {
        if (!isWebAddress(to.toString()))
            stop(QStringLiteral("redirect to a non-web address refused: %1").arg(to.toString()));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > request.maxBodyBytes)
            stop(QStringLiteral("feed larger than %1 bytes").arg(request.maxBodyBytes));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (!failure.isEmpty())
            return;
        body += reply->readAll();
        if (body.size() > request.maxBodyBytes)
            stop(QStringLiteral("feed larger than %1 bytes").arg(request.maxBodyBytes));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // The thread was asked to stop (application exit).
        reply->abort();
        delete reply;
        fail(QStringLiteral("fetch cancelled"));
    }
    if (failure.isEmpty())
        body += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    const QString errorString = reply->errorString();
    delete reply;

    if (!failure.isEmpty())
        fail(failure);
    if (error == QNetworkReply::TooManyRedirectsError)
        fail(QStringLiteral("more than %1 redirects").arg(request.maxRedirects));
    if (error == QNetworkReply::InsecureRedirectError)
        fail(QStringLiteral("redirect from https to http refused"));
    if (status.isValid() && status.toInt() >= 300 && status.toInt() <= 399)
        fail(QStringLiteral("redirect not followed (HTTP status %1)").arg(status.toInt()));
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        fail(QStringLiteral("HTTP status %1").arg(status.toInt()));
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        fail(QStringLiteral("no data received for %1 ms").arg(request.timeout.count()));
    if (error != QNetworkReply::NoError)
        fail(QStringLiteral("network error %1: %2").arg(int(error)).arg(errorString));
    if (!status.isValid())
        fail(QStringLiteral("no HTTP status"));

    return parseFeedBytes(body);
}

qk::Future<ParsedFeed> loadAndParseFeed(const FeedRequest &request)
{
    qk::Promise<ParsedFeed> promise;
    QObject *target = QCoreApplication::instance();
    FeedWorkerTracker *tracker = FeedWorkerTracker::instance();
    QThread *thread = QThread::create([request, promise, target]() {
        std::exception_ptr error;
        std::optional<ParsedFeed> value;
        try {
            value = fetchAndParseFeed(request);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            target,
            [promise, error, value = std::move(value)]() mutable {
                if (error)
                    promise.setException(error);
                else
                    promise.setValue(std::move(*value));
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("feed-fetch"));
    tracker->add(thread);
    QObject::connect(thread, &QThread::finished, thread, [tracker = QPointer(tracker), thread] {
        if (tracker)
            tracker->remove(thread);
        thread->deleteLater();
    });
    thread->start();
    return promise.future();
}

// ---- CachedRssFeedService ----

namespace {

QCoro::Task<ParsedFeed> loadFeedTask(FeedRequest request)
{
    std::exception_ptr error;
    try {
        co_return co_await loadAndParseFeed(request);
    } catch (...) {
        error = std::current_exception();
    }
    const QString cause = describe(error);
    AppLogger::instance().w(QStringLiteral("RSS feed load failed: ") + request.feedUrl, cause);
    throw PodcastFeedException(request.feedUrl, cause);
}

QCoro::Task<void> revalidateTask(qk::Future<ParsedFeed> load, RssFeedCacheStore *cache, QString showId,
                                 qk::Future<QList<RssEpisode>> cachedRead,
                                 PodcastFeedService::EpisodesCallback onUpdate,
                                 PodcastFeedService::DescriptionCallback onChannelDescription,
                                 PodcastFeedService::ErrorCallback onError)
{
    // The cached list reaches the caller first; a fetch is compared with it.
    const QList<RssEpisode> cached = co_await cachedRead;
    ParsedFeed parsed;
    std::optional<PodcastFeedException> failure;
    try {
        parsed = co_await load;
    } catch (const PodcastFeedException &e) {
        failure = e;
    }
    if (failure) {
        if (onError)
            onError(*failure);
        co_return;
    }
    if (!parsed.channelDescription.isEmpty() && onChannelDescription)
        onChannelDescription(parsed.channelDescription);
    if (sameEpisodes(parsed.episodes, cached))
        co_return;
    co_await cache->write(showId, parsed.episodes);
    if (onUpdate)
        onUpdate(parsed.episodes);
}

} // namespace

CachedRssFeedService::CachedRssFeedService(RssFeedCacheStore *cache, std::chrono::milliseconds timeout,
                                           QString userAgent)
    : m_cache(cache)
    , m_timeout(timeout)
    , m_userAgent(std::move(userAgent))
{}

qk::Future<ParsedFeed> CachedRssFeedService::loadFeed(const QString &feedUrl)
{
    FeedRequest request;
    request.feedUrl = feedUrl;
    request.timeout = m_timeout;
    request.userAgent = m_userAgent;
    return qk::toFuture(loadFeedTask(std::move(request)));
}

SwrFeedRead CachedRssFeedService::readEpisodes(const QString &showId, const QString &feedUrl,
                                               EpisodesCallback onUpdate,
                                               DescriptionCallback onChannelDescription,
                                               ErrorCallback onError,
                                               std::optional<qk::Future<QList<RssEpisode>>> cached)
{
    SwrFeedRead result;
    result.cached = cached ? *cached : m_cache->readAsync(showId);
    result.revalidate =
        qk::toFuture(revalidateTask(loadFeed(feedUrl), m_cache, showId, result.cached, std::move(onUpdate),
                                    std::move(onChannelDescription), std::move(onError)));
    return result;
}

qk::Future<QList<RssEpisode>> CachedRssFeedService::readCached(const QString &showId)
{
    return m_cache->readAsync(showId);
}

qk::Future<QList<RssEpisode>> CachedRssFeedService::loadEpisodes(const QString &feedUrl)
{
    return qk::toFuture([](qk::Future<ParsedFeed> load) -> QCoro::Task<QList<RssEpisode>> {
        ParsedFeed parsed = co_await load;
        co_return parsed.episodes;
    }(loadFeed(feedUrl)));
}
