/*
 * Runs the clean-up of local data from timers, settings changes and the application's return to
 * the foreground. The thread that calls the service collects the inputs (folders, protected stem,
 * downloaded stems, limit), and the folder walks get copies of them in a worker. Trims are merged
 * through a shared state, so one loop runs at a time and repeats when asked again meanwhile. A
 * shared alive flag, cleared by the destructor, tells the trim loop and the deletion of played
 * downloads to stop after a wait. Each public operation wraps a private coroutine as a future.
 */
#include "services/storage/storage_service.h"

#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/worker.h"
#include "services/download/episode_download_service.h"
#include "services/logger/app_logger.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/storage/playback_cache_trim.h"

#include <QSet>

namespace {

void logWarning(const QString &message, const std::exception_ptr &error)
{
    AppLogger::instance().w(message, AppLogger::describe(error));
}

} // namespace

StorageService::StorageService(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_in(std::move(inputs))
{
    // Without a store, or with nothing stored, the limit is gb2 and automatic deletion is on.
    if (m_in.settings) {
        playbackCacheLimit.set(limitFromName(
            m_in.settings->getString(QString::fromLatin1(kLimitKey)).value_or(QStringLiteral("gb2"))));
        autoDeletePlayed.set(m_in.settings->getBool(QString::fromLatin1(kAutoDeleteKey)).value_or(true));
    }
    // Each signal restarts the single-shot timer, so a burst of changes leads to one trim,
    // debounceMs after the last of them.
    m_trimDebounce.setSingleShot(true);
    m_trimDebounce.setInterval(m_in.debounceMs);
    connect(&m_trimDebounce, &QTimer::timeout, this, [this] { trimPlaybackCache(); });
    // The notifier is known only as a QObject, so its signal has to be connected by name.
    if (m_in.nowPlayingNotifier)
        connect(m_in.nowPlayingNotifier, SIGNAL(changed()), &m_trimDebounce, SLOT(start()));
    if (m_in.downloads)
        connect(m_in.downloads->revision.notifier(), &qk::RxNotifier::changed, &m_trimDebounce,
                qOverload<>(&QTimer::start));
    // The first clean-up waits for startDelayMs; from then on, trims follow changes and the played
    // check follows resumes.
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(m_in.startDelayMs);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        deletePlayedDownloads();
        trimPlaybackCache();
    });
    m_startTimer.start();
    if (m_in.lifecycle)
        m_lifecycleWatch = m_in.lifecycle->listen(this, [this](const qk::AppLifecycleState &state) {
            if (state == qk::AppLifecycleState::Resumed)
                onResumed();
        });
}

StorageService *StorageService::to()
{
    return qk::Registry::instance().tryFind<StorageService>();
}

std::optional<qint64> StorageService::limitBytes(PlaybackCacheLimit limit)
{
    switch (limit) {
    case PlaybackCacheLimit::gb1:
        return 1LL << 30;
    case PlaybackCacheLimit::gb2:
        // The shift is done in 64 bits because 2 GiB, 2147483648, is already one more than a
        // 32-bit int can hold.
        return 2LL << 30;
    case PlaybackCacheLimit::gb3:
        return 3LL << 30;
    case PlaybackCacheLimit::unlimited:
        break;
    }
    // No value means no limit, which trimOnce takes as a reason to stop after removing the
    // downloaded groups.
    return std::nullopt;
}

// These names are what the settings store holds. Renaming one would make limitFromName read a
// user's stored choice as gb2.
QString StorageService::limitName(PlaybackCacheLimit limit)
{
    switch (limit) {
    case PlaybackCacheLimit::gb1:
        return QStringLiteral("gb1");
    case PlaybackCacheLimit::gb2:
        return QStringLiteral("gb2");
    case PlaybackCacheLimit::gb3:
        return QStringLiteral("gb3");
    case PlaybackCacheLimit::unlimited:
        break;
    }
    return QStringLiteral("unlimited");
}

PlaybackCacheLimit StorageService::limitFromName(const QString &name)
{
    // Searches through limitName, so the two directions cannot drift apart; a new limit must also
    // be added to this list.
    for (auto limit : {PlaybackCacheLimit::gb1, PlaybackCacheLimit::gb2, PlaybackCacheLimit::gb3,
                       PlaybackCacheLimit::unlimited})
        if (limitName(limit) == name)
            return limit;
    return PlaybackCacheLimit::gb2;
}

std::optional<QString> StorageService::protectedStem() const
{
    return playback_cache::stemOfPath(m_in.partialCachedAudioPath ? m_in.partialCachedAudioPath()
                                                                  : std::nullopt);
}

qk::Future<void> StorageService::trimPlaybackCache()
{
    // A request during a running pass only sets the flag and shares the running future. That
    // future completes after the extra pass, so the caller's request is covered; five requests
    // during one pass still cause a single repeat.
    if (m_trim->inFlight) {
        m_trim->requested = true;
        return *m_trim->inFlight;
    }
    const qk::Future<void> pass = qk::toFuture(trimLoop(m_trim));
    // A loop that finished without suspending has already reset inFlight. Storing its future now
    // would make later calls wait on a finished pass and start no new one.
    if (!pass.isReady())
        m_trim->inFlight = pass;
    return pass;
}

// Touches only the shared trim state after a resume, so that it may outlive the service.
QCoro::Task<> StorageService::trimLoop(std::shared_ptr<TrimState> state)
{
    auto alive = m_alive;
    state->requested = true;
    while (state->requested && *alive) {
        // Cleared before the inputs are read, so that a request arriving during the wait sets it
        // again and causes another round with fresh inputs.
        state->requested = false;
        try {
            QSet<QString> downloaded;
            if (m_in.downloads) {
                const auto entries = m_in.downloads->listEntries();
                for (const auto &entry : entries)
                    if (entry.done)
                        downloaded.insert(playback_cache::stemOf(entry.audioUrl));
            }
            const QString folder = m_in.playbackCacheFolder;
            const auto stem = protectedStem();
            const auto limit = limitBytes(playbackCacheLimit());
            const qint64 now = qk::Clock::instance().nowMs();
            const qk::Future<qint64> pass = qk::runInWorker([folder, stem, downloaded, limit, now] {
                return playback_cache::trimOnce(folder, stem, downloaded, limit, now);
            });
            co_await pass;
        } catch (...) {
            // Swallowing the error lets the loop reach the reset below; otherwise inFlight would
            // stay set and later trims would never start.
            logWarning(QStringLiteral("[Storage] playback cache trim failed"), std::current_exception());
        }
    }
    state->inFlight.reset();
}

qk::Future<int> StorageService::deletePlayedDownloads()
{
    return qk::toFuture(deletePlayedTask());
}

QCoro::Task<int> StorageService::deletePlayedTask()
{
    if (!autoDeletePlayed() || !m_in.downloads || !m_in.playbackStore)
        co_return 0;
    auto alive = m_alive;
    // The grace period is 86400000 ms. With a clock of 100000000 the cutoff is 13600000: an
    // episode played at exactly that time is deleted, one played a millisecond later is kept.
    const qint64 cutoff = qk::Clock::instance().nowMs() - kPlayedGraceMs;
    const auto playing = m_in.nowPlayingKey ? m_in.nowPlayingKey() : std::nullopt;
    const UserId user = m_in.currentUserId ? m_in.currentUserId() : UserId{};
    const auto entries = m_in.downloads->listEntries();
    int count = 0;
    for (const auto &entry : entries) {
        // The pair holds the guid first and the show id second. The episode playing is kept even
        // if it was marked as played long ago.
        if (!entry.done || (playing && playing->first == entry.rssGuid && playing->second == entry.showId))
            continue;
        const auto record = m_in.playbackStore->find(user, entry.showId, entry.rssGuid);
        // A played episode without a recorded time is kept, since its age cannot be told.
        if (!record || !record->played || !record->playedAtMs || *record->playedAtMs > cutoff)
            continue;
        const qk::Future<void> deleted = m_in.downloads->deleteDownload(entry.showId, entry.rssGuid);
        co_await deleted;
        // The service may have been destroyed during the wait, and the next round would read its
        // members.
        if (!*alive)
            co_return count;
        ++count;
    }
    if (count > 0)
        AppLogger::instance().i(QStringLiteral("[Storage] auto-deleted %1 played downloads").arg(count));
    co_return count;
}

qk::Future<StorageUsage> StorageService::measureUsage()
{
    return qk::toFuture(measureTask());
}

QCoro::Task<StorageUsage> StorageService::measureTask()
{
    const QString cache = m_in.playbackCacheFolder;
    const QString images = m_in.imageCacheFolder;
    const QStringList dictionaries = m_in.dictionaryFolders;
    // The playback cache is summed with the same grouping that trimming uses, so it covers direct
    // files only, while the image and dictionary folders are walked to their full depth. An empty
    // image path leaves that figure at 0.
    const qk::Future<StorageUsage> walked = qk::runInWorker([cache, images, dictionaries] {
        StorageUsage usage;
        for (const auto &group : playback_cache::groupsIn(cache))
            usage.playbackCache += group.bytes;
        if (!images.isEmpty())
            usage.imageCache = playback_cache::folderBytes(images);
        for (const QString &folder : dictionaries)
            usage.dictionaries += playback_cache::folderBytes(folder);
        return usage;
    });
    StorageUsage usage = co_await walked;
    if (m_in.feedCache) {
        const qk::Future<int64_t> feed = m_in.feedCache->diskBytes();
        usage.feedCache = co_await feed;
    }
    if (m_in.downloads)
        usage.downloads = m_in.downloads->totalAudioBytes();
    co_return usage;
}

qk::Future<qint64> StorageService::clearTemporaryCaches()
{
    return qk::toFuture(clearTask());
}

QCoro::Task<qint64> StorageService::clearTask()
{
    // Each of the three caches has its own try block, so a failure in one is logged and the next
    // is still cleared. The playback cache keeps the protected episode's files.
    qint64 freed = 0;
    try {
        const QString folder = m_in.playbackCacheFolder;
        const auto stem = protectedStem();
        const qk::Future<qint64> cleared =
            qk::runInWorker([folder, stem] { return playback_cache::clearAllBut(folder, stem); });
        freed += co_await cleared;
    } catch (...) {
        logWarning(QStringLiteral("[Storage] clear playback cache failed"), std::current_exception());
    }
    if (m_in.clearImageCache) {
        try {
            const QString images = m_in.imageCacheFolder;
            const auto measure = [images] {
                return images.isEmpty() ? 0 : playback_cache::folderBytes(images);
            };
            // Clearing the images reports no byte count, so the folder is measured before and
            // after and the difference is taken.
            const qk::Future<qint64> before = qk::runInWorker(measure);
            const qint64 had = co_await before;
            const qk::Future<void> clearing = m_in.clearImageCache();
            co_await clearing;
            const qk::Future<qint64> after = qk::runInWorker(measure);
            freed += had - co_await after;
        } catch (...) {
            logWarning(QStringLiteral("[Storage] clear image cache failed"), std::current_exception());
        }
    }
    if (m_in.feedCache) {
        try {
            const qk::Future<int64_t> feed = m_in.feedCache->clear();
            freed += co_await feed;
        } catch (...) {
            logWarning(QStringLiteral("[Storage] clear feed cache failed"), std::current_exception());
        }
    }
    AppLogger::instance().i(QStringLiteral("[Storage] temporary caches cleared freed=%1").arg(freed));
    // Images written during the clearing can make the difference negative: 100 bytes before and
    // 120 after give -20. The sum is raised to 0 for the caller, while the log line shows it as it
    // came out.
    co_return std::max<qint64>(freed, 0);
}

qk::Future<void> StorageService::setAutoDeletePlayed(bool enabled)
{
    return qk::toFuture(setAutoDeleteTask(enabled));
}

QCoro::Task<> StorageService::setAutoDeleteTask(bool enabled)
{
    // Must be set before the deletion below, which does nothing while the value is false.
    autoDeletePlayed.set(enabled);
    if (m_in.settings)
        m_in.settings->setBool(QString::fromLatin1(kAutoDeleteKey), enabled);
    if (enabled) {
        const qk::Future<int> deleting = deletePlayedDownloads();
        co_await deleting;
    }
}

qk::Future<void> StorageService::setPlaybackCacheLimit(PlaybackCacheLimit limit)
{
    return qk::toFuture(setLimitTask(limit));
}

QCoro::Task<> StorageService::setLimitTask(PlaybackCacheLimit limit)
{
    playbackCacheLimit.set(limit);
    if (m_in.settings)
        m_in.settings->setString(QString::fromLatin1(kLimitKey), limitName(limit));
    // The new limit is already set, so even when a trim is running, its repeat uses that limit and
    // this wait lasts until then.
    const qk::Future<void> trimming = trimPlaybackCache();
    co_await trimming;
}

void StorageService::onResumed()
{
    deletePlayedDownloads();
}
