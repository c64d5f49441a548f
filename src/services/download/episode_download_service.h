// Downloads episodes for offline listening and answers every question about them: which are queued,
// running or done, how far each has come, where the local audio and cover are, and how many bytes
// the downloads take. At most three run at once; interrupted audio resumes with a range request.
#pragma once

#include "models/episode_download_record.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/download/download_fetch.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CancelToken;
class EpisodeDownloadStore;
class QNetworkAccessManager;
class RssEpisode;

namespace qk {
class KeyValueStore;
}

enum class EpisodeDownloadStatus
{
    queued,
    downloading,
    done
};

// Show id and guid. Kept as a pair so that a show id holding "|" cannot collide with another key.
using EpisodeDownloadKey = std::pair<QString, QString>;

class EpisodeDownloadService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kCellularAllowedKey = "episode_download.cellular_allowed.v1";
    static constexpr int kMaxRunning = 3;
    static constexpr qint64 kCoverMaxBytes = 10 * 1024 * 1024;

    using UrlResolver = std::function<qk::Future<QString>(const QString &url)>;
    // The player's complete cache file of this episode while it is the one playing, else none.
    using CachedPlaybackFileFor =
        std::function<std::optional<QString>(const QString &showId, const QString &guid)>;
    // Saves the episode's subtitle package into its folder; none when there is nothing to save.
    using SavePackage = std::function<qk::Future<std::optional<SubtitleCacheMeta>>(
        const EpisodeDownloadRecord &record, const QString &folder, std::shared_ptr<CancelToken> cancel)>;

    struct Options
    {
        // The download root; created with its parents at start.
        QString root;
        qk::KeyValueStore *settings = nullptr;
        // Whether the connection is cellular; none counts as not cellular.
        std::function<bool()> isCellular;
        // Shows a toast: translation key and title, replacing any toast on screen.
        std::function<void(const QString &key, const QString &title)> showToast;
        SavePackage savePackage;
        DownloadFetchOptions fetch;
    };

    EpisodeDownloadService(EpisodeDownloadStore &store, UrlResolver resolveUrl,
                           CachedPlaybackFileFor cachedPlaybackFileFor, Options options,
                           QObject *parent = nullptr);
    ~EpisodeDownloadService() override;

    // Loads the records, sweeps orphan folders and queues unfinished downloads again.
    qk::Future<void> start();

    qk::Future<void> enqueue(const RssEpisode &episode, const std::optional<QString> &coverUrl,
                             const QString &showId, const std::optional<QString> &showTitle);
    qk::Future<void> cancel(const QString &showId, const QString &guid);
    qk::Future<void> deleteDownload(const QString &showId, const QString &guid);
    std::optional<EpisodeDownloadStatus> statusOf(const QString &showId, const QString &guid) const;
    double progressOf(const QString &showId, const QString &guid) const;
    QList<EpisodeDownloadRecord> listEntries() const;
    std::optional<QString> localAudioPathForUrl(const QString &url);
    std::optional<QString> localCoverPath(const QString &showId, const QString &guid) const;
    qint64 totalAudioBytes() const;
    qk::Future<void> setCellularAllowed(bool allowed);
    qk::Future<bool> wipeAll();

    const std::optional<QString> &root() const { return m_root; }
    int runningCount() const { return int(m_running.size()); }

    static QString audioExtensionForUrl(const QString &url);
    // Lower-case MD5 hex of show id, NUL, guid.
    static QString episodeFolderName(const QString &showId, const QString &guid);
    // The log form of a key.
    static QString keyText(const EpisodeDownloadKey &key);
    // The absolute audio file of a record, or none when its audio path is not "<folder>/audio<ext>"
    // under the root.
    static std::optional<QString> audioFileFor(const QString &root, const EpisodeDownloadRecord &record);

    qk::Rx<QMap<EpisodeDownloadKey, EpisodeDownloadStatus>> statuses;
    qk::Rx<QMap<EpisodeDownloadKey, double>> progress;
    qk::Rx<qint64> revision{0};
    qk::Rx<bool> cellularAllowed{false};

    static EpisodeDownloadService *to();

private:
    struct Task
    {
        EpisodeDownloadRecord record;
        std::shared_ptr<CancelToken> cancel;
        bool cancelled = false;
    };
    using TaskPtr = std::shared_ptr<Task>;

    QCoro::Task<> startTask();
    QCoro::Task<> enqueueTask(RssEpisode episode, std::optional<QString> coverUrl, QString showId,
                              std::optional<QString> showTitle);
    QCoro::Task<> runTask(TaskPtr task);
    QCoro::Task<bool> wipeAllTask();
    QCoro::Task<> downloadAudio(TaskPtr task, QString audioFile);
    QCoro::Task<std::optional<QString>> downloadCover(TaskPtr task, QString folder);
    QCoro::Task<bool> adoptPlaybackCache(TaskPtr task, QString audioFile);

    void queue(const EpisodeDownloadRecord &record);
    void pump();
    void forget(const EpisodeDownloadKey &key);
    // Removes the key from statuses, progress and order.
    void dropState(const EpisodeDownloadKey &key);
    void sweepOrphans();
    bool isCellularNow() const;
    void setProgress(const EpisodeDownloadKey &key, double value);
    void bumpRevision() { revision.set(revision() + 1); }
    void deleteEpisodeFolder(const EpisodeDownloadRecord &record);
    int indexOf(const EpisodeDownloadKey &key) const;
    static EpisodeDownloadKey keyOf(const EpisodeDownloadRecord &r) { return {r.showId, r.rssGuid}; }

    EpisodeDownloadStore *m_store;
    UrlResolver m_resolveUrl;
    CachedPlaybackFileFor m_cachedPlaybackFileFor;
    Options m_options;
    QNetworkAccessManager *m_nam;
    std::optional<QString> m_root;
    bool m_storeAvailable = false;
    QList<EpisodeDownloadRecord> m_records;
    QList<TaskPtr> m_pending;
    QMap<EpisodeDownloadKey, TaskPtr> m_running;
    QList<EpisodeDownloadKey> m_order;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
