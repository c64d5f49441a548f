// The per-show feed cache: the episode list last read from each show's feed, so pages can show it
// in their first frame and offline. Best effort: no failure ever reaches the caller.
#pragma once

#include "models/rss_episode.h"
#include "platform/clock.h"
#include "platform/future.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace qk {
class KeyValueStore;
}

class RssFeedCacheStore
{
public:
    static constexpr int kDefaultMaxEntries = 50;

    virtual ~RssFeedCacheStore() = default;

    // Synchronous; an empty list when nothing usable is cached.
    virtual QList<RssEpisode> read(const QString &showId) = 0;
    // The same, read and decoded off the UI thread where the store keeps its entries in files (an
    // entry of tens of thousands of episodes takes far longer than a frame); resolves on the UI
    // thread. Never fails.
    virtual qk::Future<QList<RssEpisode>> readAsync(const QString &showId)
    {
        return qk::Future<QList<RssEpisode>>::ready(read(showId));
    }
    // Replaces the show's entry. Never fails.
    virtual qk::Future<void> write(const QString &showId, const QList<RssEpisode> &episodes) = 0;
    virtual qk::Future<int64_t> diskBytes() = 0;
    // Removes every entry; gives the bytes removed.
    virtual qk::Future<int64_t> clear() = 0;

    // The trimmed id, or none when it is empty after trimming.
    static std::optional<QString> normalizeShowId(const QString &showId);

    // The store start-up registers: a file store in "rss_feed_cache" of the application cache
    // folder, or the memory store when that folder cannot be made. Also drops feed entries that an
    // earlier version kept in the key-value store. Never fails.
    static qk::Future<std::shared_ptr<RssFeedCacheStore>> open();
    // The same with the cache root and key-value store given (defaults: the platform's cache folder
    // and the settings container); for start-up code that registers a unique owner.
    static std::unique_ptr<RssFeedCacheStore> openIn(const QString &cacheRoot, qk::KeyValueStore *settings);
};

class FileRssFeedCacheStore final : public RssFeedCacheStore
{
public:
    // clock stamps modification times; the clock must outlive the store.
    FileRssFeedCacheStore(QString directory, int maxEntries = kDefaultMaxEntries, qk::Clock *clock = nullptr);

    QList<RssEpisode> read(const QString &showId) override;
    qk::Future<QList<RssEpisode>> readAsync(const QString &showId) override;
    qk::Future<void> write(const QString &showId, const QList<RssEpisode> &episodes) override;
    qk::Future<int64_t> diskBytes() override;
    qk::Future<int64_t> clear() override;

    const QString &directory() const { return m_directory; }
    // The cache file of a show: 40 lower-case hex digits of the SHA-1 of the trimmed id, ".json".
    std::optional<QString> fileFor(const QString &showId) const;
    // The compact JSON array of the cache maps, as written to disk.
    static QByteArray encode(const QList<RssEpisode> &episodes);
    static QList<RssEpisode> decode(const QByteArray &bytes);

private:
    struct WriteJob
    {
        QString directory;
        QString path;
        int maxEntries;
        qk::Clock *clock;
    };
    static qk::Future<void> runWrite(const WriteJob &job, const QList<RssEpisode> &episodes);
    // The file's episodes, its modification time set to the clock's now; empty when it is missing
    // or unreadable. Touches nothing but the file and the clock: readAsync runs it on a worker.
    static QList<RssEpisode> readFile(const QString &path, qk::Clock &clock);
    static void touch(const QString &path, qk::Clock &clock);
    static void evict(const QString &directory, int maxEntries);
    qk::Clock &clock() const;

    QString m_directory;
    int m_maxEntries;
    qk::Clock *m_clock;
    // The newest write of each file: a write starts only when the one before it has finished, so
    // two revalidations of one show never interleave on the shared temporary file.
    QHash<QString, qk::Future<void>> m_lastWrite;
};

class MemoryRssFeedCacheStore final : public RssFeedCacheStore
{
public:
    explicit MemoryRssFeedCacheStore(int maxEntries = kDefaultMaxEntries);

    QList<RssEpisode> read(const QString &showId) override;
    qk::Future<void> write(const QString &showId, const QList<RssEpisode> &episodes) override;
    qk::Future<int64_t> diskBytes() override;
    qk::Future<int64_t> clear() override;

    int size() const { return int(m_entries.size()); }

private:
    int m_maxEntries;
    // Least recently used first.
    QList<std::pair<QString, QList<RssEpisode>>> m_entries;
};

// The registered store's read, or an empty list when none is registered.
QList<RssEpisode> readRssFeedCache(const QString &showId);
