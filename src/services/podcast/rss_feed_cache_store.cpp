/*
 * Keeps each show's parsed episode list between runs so it can be shown before the feed is fetched
 * again. openIn picks a store that holds one JSON file per show, or an in-memory one when no cache
 * folder can be made. In the file store, a write runs encode, replace, touch and evict in that
 * order, and a successful read also touches its file. The modification time therefore records last
 * use, and evict relies on it to drop the entries unused for longest. Cache failures never reach
 * callers: reads give an empty list and writes still complete.
 */
#include "services/podcast/rss_feed_cache_store.h"

#include "models/json_read.h"
#include "platform/durable_file.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/worker.h"
#include "services/logger/app_logger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kLegacyKeyPrefix = QStringLiteral("podcast_rss_feed_cache.v1.");

// Takes the list of keys before removing any, so the loop does not walk a collection it is
// changing. A null settings store is accepted and skipped.
void dropLegacyKeyValueEntries(qk::KeyValueStore *settings)
{
    if (!settings)
        return;
    try {
        const QStringList keys = settings->keys();
        for (const QString &key : keys) {
            if (key.startsWith(kLegacyKeyPrefix))
                settings->remove(key);
        }
    } catch (...) {
        // Best effort: leftovers only waste a little space.
    }
}

QString errorText(const std::exception_ptr &error)
{
    return AppLogger::describe(error);
}

} // namespace

// Ids that differ only in surrounding spaces share one entry. A blank id gives no value, which the
// stores treat as an empty read or a write that does nothing.
std::optional<QString> RssFeedCacheStore::normalizeShowId(const QString &showId)
{
    QString trimmed = showId.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::unique_ptr<RssFeedCacheStore> RssFeedCacheStore::openIn(const QString &cacheRoot,
                                                             qk::KeyValueStore *settings)
{
    // Runs before a store is chosen, so the old entries go even when the memory fallback is used.
    dropLegacyKeyValueEntries(settings);
    const QString root =
        cacheRoot.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : cacheRoot;
    QString error;
    if (root.isEmpty()) {
        error = QStringLiteral("no application cache folder");
    } else {
        const QString directory = QDir(root).filePath(QStringLiteral("rss_feed_cache"));
        // mkpath also succeeds when the folder already exists; the isDir check confirms that a
        // real folder is there.
        if (QDir().mkpath(directory) && QFileInfo(directory).isDir())
            return std::make_unique<FileRssFeedCacheStore>(directory, kDefaultMaxEntries);
        error = QStringLiteral("cannot create %1").arg(directory);
    }
    AppLogger::instance().w(QStringLiteral("RSS feed cache dir unavailable; fall back to memory"), error);
    return std::make_unique<MemoryRssFeedCacheStore>(kDefaultMaxEntries);
}

// The folder work is done on the calling thread before this returns; the future is already
// resolved.
qk::Future<std::shared_ptr<RssFeedCacheStore>> RssFeedCacheStore::open()
{
    return qk::Future<std::shared_ptr<RssFeedCacheStore>>::ready(
        std::shared_ptr<RssFeedCacheStore>(openIn(QString(), qk::KeyValueStore::settings())));
}

// Blocks the calling thread for the read; with no store registered the show simply counts as not
// cached.
QList<RssEpisode> readRssFeedCache(const QString &showId)
{
    if (auto *store = qk::Registry::instance().tryFind<RssFeedCacheStore>())
        return store->read(showId);
    return {};
}

// ---- File store ----

FileRssFeedCacheStore::FileRssFeedCacheStore(QString directory, int maxEntries, qk::Clock *clock)
    : m_directory(std::move(directory))
    , m_maxEntries(maxEntries)
    , m_clock(clock)
{}

qk::Clock &FileRssFeedCacheStore::clock() const
{
    return m_clock ? *m_clock : qk::Clock::instance();
}

std::optional<QString> FileRssFeedCacheStore::fileFor(const QString &showId) const
{
    auto id = normalizeShowId(showId);
    if (!id)
        return std::nullopt;
    // Hashing gives a fixed 40-digit hex name, so slashes, length or letter case in an id cannot
    // disturb the path.
    const QByteArray digest = QCryptographicHash::hash(id->toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(m_directory).filePath(QString::fromLatin1(digest) + QStringLiteral(".json"));
}

QByteArray FileRssFeedCacheStore::encode(const QList<RssEpisode> &episodes)
{
    // Written straight into one buffer: a JSON tree of a large feed would cost several times its size.
    QByteArray text;
    // Room for the whole file, plus the worst case of one text (each field is written into room
    // for six bytes per character, then cut), so that the buffer never moves.
    qsizetype estimate = 2;
    qsizetype longest = 0;
    for (const RssEpisode &e : episodes) {
        const qsizetype chars = e.guid.size() + e.title.size() + e.audioUrl.size() + e.description.size() +
                                e.imageUrl.value_or(QString()).size();
        estimate += 160 + chars * 11 / 10;
        longest = std::max({longest, e.description.size(), e.title.size(), e.guid.size(), e.audioUrl.size()});
    }
    // One episode with a 1000-character description and no other text gives 2 + 160 + 1100 = 1262,
    // then 6000 + 2 more for the longest text: 7264 bytes reserved.
    estimate += longest * 6 + 2;
    text.reserve(estimate);
    text.append('[');
    for (qsizetype i = 0; i < episodes.size(); ++i) {
        if (i > 0)
            text.append(',');
        episodes[i].appendCacheJson(text);
    }
    text.append(']');
    return text;
}

namespace {

// Entries this long are read by several threads at once, each parsing its share of the elements.
constexpr std::size_t kSplitReadBytes = 1 << 20;

// Parsing runs with exceptions off, so bad text comes back as a discarded value. Valid JSON that
// is not an array still sets valid and yields an empty list; elements that are not objects are
// skipped.
QList<RssEpisode> decodeWhole(const QByteArray &bytes, bool *valid)
{
    const auto value =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    *valid = !value.is_discarded();
    QList<RssEpisode> out;
    if (!value.is_array())
        return out;
    out.reserve(qsizetype(value.size()));
    for (const auto &item : value) {
        if (item.is_object())
            out.append(RssEpisode::fromCacheJson(item));
    }
    return out;
}

// The elements parsed one by one, shares of them on pool threads (the calling thread takes a share
// too, so this never waits on a busy pool). Any element that does not parse makes the whole entry
// unreadable, as it would read whole.
QList<RssEpisode> decodeSpans(const QByteArray &bytes, const wire::ElementSpans &spans, bool *valid)
{
    // A half-open range of element indexes with its own result, so threads need no lock: each
    // writes only to its own share.
    struct Share
    {
        std::size_t begin = 0, end = 0;
        QList<RssEpisode> episodes;
        bool valid = true;
    };
    const std::size_t count = spans.size();
    const std::size_t threads = std::size_t(std::max(1, QThread::idealThreadCount()));
    // At least 256 elements go to a share unless there is just one, and there are at most two
    // shares per thread. With 8 threads, 3000 elements make 11 shares, while 10000 would make 39
    // and are capped at 16.
    const std::size_t shareCount = std::clamp<std::size_t>(count / 256, 1, threads * 2);
    std::vector<Share> shares(shareCount);
    for (std::size_t k = 0; k < shareCount; ++k) {
        // Multiplying before dividing leaves no gap or overlap: 1000 elements in 3 shares split at
        // 0, 333, 666 and 1000.
        shares[k].begin = count * k / shareCount;
        shares[k].end = count * (k + 1) / shareCount;
    }
    const char *text = bytes.constData();
    // The call returns only when the shares are done, which is why the lambda may refer to locals
    // of this function.
    QtConcurrent::blockingMap(shares, [&](Share &share) {
        share.episodes.reserve(qsizetype(share.end - share.begin));
        for (std::size_t n = share.begin; n < share.end; ++n) {
            const auto [offset, length] = spans[n];
            const auto item = nlohmann::json::parse(text + offset, text + offset + length, nullptr, false);
            if (item.is_discarded()) {
                share.valid = false;
                return;
            }
            share.episodes.append(RssEpisode::fromCacheJson(item));
        }
    });
    QList<RssEpisode> out;
    out.reserve(qsizetype(count));
    // Joining in share order restores the order of the elements in the file, whichever thread
    // finished first.
    for (auto &share : shares) {
        if (!share.valid) {
            *valid = false;
            return {};
        }
        out.append(std::move(share.episodes));
    }
    *valid = true;
    return out;
}

// The entry's episodes; valid tells whether the text was JSON at all.
QList<RssEpisode> decodeEntry(const QByteArray &bytes, bool *valid)
{
    if (std::size_t(bytes.size()) >= kSplitReadBytes) {
        // When no spans can be found, control falls through to the whole parse, which then decides
        // whether the text is valid.
        if (const auto spans = wire::objectArraySpans(bytes.constData(), std::size_t(bytes.size())))
            return decodeSpans(bytes, *spans, valid);
    }
    return decodeWhole(bytes, valid);
}

} // namespace

// Unreadable text and an empty array both come back as an empty list here; readFile uses
// decodeEntry directly to tell them apart.
QList<RssEpisode> FileRssFeedCacheStore::decode(const QByteArray &bytes)
{
    bool valid = false;
    return decodeEntry(bytes, &valid);
}

QList<RssEpisode> FileRssFeedCacheStore::read(const QString &showId)
{
    const auto path = fileFor(showId);
    return path ? readFile(*path, clock()) : QList<RssEpisode>();
}

qk::Future<QList<RssEpisode>> FileRssFeedCacheStore::readAsync(const QString &showId)
{
    const auto path = fileFor(showId);
    if (!path)
        return qk::Future<QList<RssEpisode>>::ready({});
    // The worker holds the path and the clock (which outlives the store), never the store.
    return qk::runInWorker([path = *path, clock = &clock()] { return readFile(path, *clock); });
}

// Static so that a worker can run it without the store. A missing, unreadable or malformed file,
// or an exception, ends in an empty list.
QList<RssEpisode> FileRssFeedCacheStore::readFile(const QString &path, qk::Clock &clock)
{
    try {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        file.close();
        bool valid = false;
        QList<RssEpisode> episodes = decodeEntry(bytes, &valid);
        if (!valid)
            return {};
        // Reached only for valid JSON, so a broken entry is not marked as used and keeps ageing
        // towards eviction.
        touch(path, clock);
        return episodes;
    } catch (...) {
        return {};
    }
}

void FileRssFeedCacheStore::touch(const QString &path, qk::Clock &clock)
{
    QFile file(path);
    // ExistingOnly keeps a file deleted in the meantime from being recreated empty. The file must
    // be open for its time to be set, and this mode leaves its content alone.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return;
    file.setFileTime(QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::UTC),
                     QFileDevice::FileModificationTime);
}

qk::Future<void> FileRssFeedCacheStore::write(const QString &showId, const QList<RssEpisode> &episodes)
{
    const auto path = fileFor(showId);
    if (!path)
        return qk::Future<void>::ready();

    // Chain behind the previous write of the same file; the continuation holds only copies so a
    // write still in flight cannot touch a destroyed store.
    qk::Promise<void> done;
    // The previous future must be fetched before the insert replaces it, or the write would wait
    // for itself. Two quick writes for one show thus run in call order and the later list stays on
    // disk. Nothing locks this map, so calls must not overlap across threads.
    const qk::Future<void> previous = m_lastWrite.value(*path, qk::Future<void>::ready());
    m_lastWrite.insert(*path, done.future());
    WriteJob job{m_directory, *path, m_maxEntries, &clock()};
    previous.onFinished(
        [job, episodes, done] { runWrite(job, episodes).onFinished([done] { done.setValue(); }); });
    return done.future();
}

// Encoding and replacing happen in the worker; the continuation then stamps the file and evicts. A
// failure is logged and the future still completes normally.
qk::Future<void> FileRssFeedCacheStore::runWrite(const WriteJob &job, const QList<RssEpisode> &episodes)
{
    auto written = qk::runInWorker([directory = job.directory, path = job.path, episodes] {
        // The folder is made again for each write because it may have been deleted since the store
        // was opened.
        if (!QDir().mkpath(directory))
            throw std::runtime_error(QStringLiteral("cannot create %1").arg(directory).toStdString());
        if (auto error = qk::DurableFile::replace(path, encode(episodes)))
            throw std::runtime_error(error->toStdString());
    });
    qk::Promise<void> done;
    written.onFinished([job, written, done] {
        try {
            written.result();
            // Stamped before evicting, so the new file is ranked by the same clock as files marked
            // by reads.
            touch(job.path, *job.clock);
            evict(job.directory, job.maxEntries);
        } catch (...) {
            AppLogger::instance().w(QStringLiteral("RSS feed cache write failed: ") +
                                    errorText(std::current_exception()));
        }
        // Outside the try block so that a failed write also releases the next one queued for the
        // same file.
        done.setValue();
    });
    return done.future();
}

void FileRssFeedCacheStore::evict(const QString &directory, int maxEntries)
{
    QDir dir(directory);
    if (!dir.exists())
        return;
    struct Entry
    {
        QString path;
        QDateTime modified;
    };
    std::vector<Entry> entries;
    const QFileInfoList infos =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        // Other files in the folder neither count towards the limit nor get removed.
        if (!info.fileName().endsWith(QStringLiteral(".json")))
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue;
        entries.push_back({info.absoluteFilePath(), modified});
    }
    if (int(entries.size()) <= maxEntries)
        return;
    // Most recently used first, so the tail beyond the limit is what goes.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.modified > b.modified; });
    // With a limit of 50 and 52 entries, indexes 50 and 51 are removed. A negative limit is raised
    // to 0, since converted to size_t it would be huge and nothing would be removed.
    for (size_t i = size_t(std::max(maxEntries, 0)); i < entries.size(); ++i)
        QFile::remove(entries[i].path);
}

// Counts every file directly in the folder, not just the entries; a missing folder gives 0.
qk::Future<int64_t> FileRssFeedCacheStore::diskBytes()
{
    int64_t total = 0;
    const QFileInfoList infos =
        QDir(m_directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos)
        total += info.size();
    return qk::Future<int64_t>::ready(total);
}

// Returns the bytes actually freed: a file that cannot be removed is left out of the sum.
qk::Future<int64_t> FileRssFeedCacheStore::clear()
{
    int64_t total = 0;
    const QFileInfoList infos =
        QDir(m_directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        const int64_t size = info.size();
        if (QFile::remove(info.absoluteFilePath()))
            total += size;
    }
    return qk::Future<int64_t>::ready(total);
}

// ---- Memory store ----

MemoryRssFeedCacheStore::MemoryRssFeedCacheStore(int maxEntries)
    : m_maxEntries(maxEntries)
{}

// The list runs from least to most recently used, so a hit moves its entry to the end.
QList<RssEpisode> MemoryRssFeedCacheStore::read(const QString &showId)
{
    const auto id = normalizeShowId(showId);
    if (!id)
        return {};
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == *id) {
            auto entry = m_entries.takeAt(i);
            m_entries.append(entry);
            return entry.second;
        }
    }
    return {};
}

qk::Future<void> MemoryRssFeedCacheStore::write(const QString &showId, const QList<RssEpisode> &episodes)
{
    const auto id = normalizeShowId(showId);
    if (!id)
        return qk::Future<void>::ready();
    // Removing the old entry first keeps one per show and lets the new one count as most recent.
    // With a limit of 2 and A, B stored, reading A and then writing C drops B.
    m_entries.removeIf([&](const auto &entry) { return entry.first == *id; });
    m_entries.append({*id, episodes});
    while (m_entries.size() > m_maxEntries)
        m_entries.removeFirst();
    return qk::Future<void>::ready();
}

qk::Future<int64_t> MemoryRssFeedCacheStore::diskBytes()
{
    return qk::Future<int64_t>::ready(0);
}

// Reports 0 because the freed entries took up no disk space.
qk::Future<int64_t> MemoryRssFeedCacheStore::clear()
{
    m_entries.clear();
    return qk::Future<int64_t>::ready(0);
}
