// Downloads episodes for offline listening and answers every question about them: which are queued,
// running or done, how far each has come, where the local audio and cover are, and how many bytes
// the downloads take. At most three run at once; interrupted audio resumes with a range request.
// Each download keeps its subtitle package (transcript, translations, fingerprint, corrections), and
// the subtitle loaders here read a downloaded episode's package from disk and everything else from
// the network.
#pragma once

#include "models/correction_records.h"
#include "models/episode_download_record.h"
#include "models/episode_transcript_status.h"
#include "models/transcript_ref.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/download/download_fetch.h"
#include "services/subtitle/transcript_loader.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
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
    using StatusFetcher =
        std::function<qk::Future<QList<EpisodeTranscriptStatus>>(const QList<TranscriptRef> &refs)>;
    using CorrectionsFetcher =
        std::function<qk::Future<QList<SubtitleCorrection>>(const QString &showId, const QString &rssGuid)>;

    struct Options
    {
        // The download root; created with its parents at start.
        QString root;
        qk::KeyValueStore *settings = nullptr;
        // Whether the connection is mobile or metered; none counts as neither.
        std::function<bool()> isCellular;
        // Shows a toast: translation key and title, replacing any toast on screen.
        std::function<void(const QString &key, const QString &title)> showToast;
        // Unset: the built-in package of transcript, translations, fingerprint and corrections.
        SavePackage savePackage;
        // The server's transcript statuses and corrections; without them no package is saved.
        StatusFetcher fetchStatuses;
        CorrectionsFetcher fetchCorrections;
        // Unset: one over TranscriptLoader::defaultHttpClient.
        std::shared_ptr<TranscriptLoader> transcriptLoader;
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
    // Whether the connection is mobile or metered now; a failing test counts as neither.
    bool isCellular() const { return isCellularNow(); }
    qk::Future<bool> wipeAll();

    // The subtitle loaders: a downloaded episode's package from disk, every other episode from the
    // network. Statuses of downloaded episodes name their local files; offline, the statuses and
    // corrections of downloaded episodes still answer.
    qk::Future<QList<EpisodeTranscriptStatus>> fetchStatusesLocalAware(const QList<TranscriptRef> &refs);
    qk::Future<LoadedSubtitles> loadSentencesLocalAware(const QString &transcriptUrl,
                                                        const std::optional<QString> &translationUrl = {},
                                                        const QStringList &translationFallbackUrls = {});
    // Never fails: none on any failure.
    qk::Future<std::optional<QByteArray>> loadFingerprintLocalAware(const QString &url);
    qk::Future<QList<SubtitleCorrection>> loadCorrectionsLocalAware(const QString &showId,
                                                                    const QString &rssGuid);
    // Refreshes a complete download's package in the background when the status offers a better or
    // new translation, or the download has none; at most one refresh per episode at a time.
    void maybeBackfillSubtitles(const EpisodeTranscriptStatus &status);
    // Writes the package of the status into the folder, keeping what previous holds that the server
    // no longer improves; none when the status has no transcript. Fails when the transcript fails.
    qk::Future<std::optional<SubtitleCacheMeta>>
    saveSubtitlePackage(const EpisodeTranscriptStatus &status, const QString &folder,
                        const std::optional<SubtitleCacheMeta> &previous,
                        std::shared_ptr<CancelToken> cancel = {});
    // The checked file of an address that names a package file of a complete download (links and
    // ".." resolved, strictly below the root), else none.
    std::optional<QString> localPackageFile(const QString &address) const;
    const std::shared_ptr<TranscriptLoader> &transcriptLoader() const { return m_loader; }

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
    // The source a package's translation came from: none when the package lacks the language, 1 when
    // its source was not recorded.
    static std::optional<qint64> cachedSource(const SubtitleCacheMeta &meta, const QString &lang);
    static QString translationFileName(const QString &lang, std::optional<qint64> source);
    // Language codes become file names: letters, digits and "-", at most 16 characters.
    static bool isSafeLanguageCode(const QString &lang);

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
    QCoro::Task<std::optional<SubtitleCacheMeta>>
    downloadPackage(EpisodeDownloadRecord record, QString folder, std::shared_ptr<CancelToken> cancel);
    QCoro::Task<std::optional<SubtitleCacheMeta>> savePackageTask(EpisodeTranscriptStatus status,
                                                                  QString folder,
                                                                  std::optional<SubtitleCacheMeta> previous,
                                                                  std::shared_ptr<CancelToken> cancel);
    QCoro::Task<> backfillTask(EpisodeDownloadRecord record, EpisodeTranscriptStatus status);
    QCoro::Task<QList<EpisodeTranscriptStatus>> statusesTask(QList<TranscriptRef> refs);
    QCoro::Task<LoadedSubtitles> sentencesTask(QString transcriptFile, QStringList candidates);
    QCoro::Task<QList<SubtitleCorrection>> correctionsTask(QString showId, QString rssGuid);
    // One subtitle text: a package file from disk, an http or https address over the network.
    qk::Future<QString> fetchSubtitleText(const QString &address);
    // The complete download of the key, or none.
    const EpisodeDownloadRecord *completeRecord(const EpisodeDownloadKey &key) const;
    QString folderOf(const EpisodeDownloadKey &key) const;
    EpisodeTranscriptStatus overlay(const EpisodeTranscriptStatus &status) const;
    std::optional<EpisodeTranscriptStatus> localStatus(const TranscriptRef &ref) const;
    void writeCorrections(const QString &folder, const QList<SubtitleCorrection> &list) const;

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
    // The root with links resolved, for deciding which paths are local.
    QString m_canonicalRoot;
    std::shared_ptr<TranscriptLoader> m_loader;
    QSet<EpisodeDownloadKey> m_backfilling;
    bool m_storeAvailable = false;
    QList<EpisodeDownloadRecord> m_records;
    QList<TaskPtr> m_pending;
    QMap<EpisodeDownloadKey, TaskPtr> m_running;
    QList<EpisodeDownloadKey> m_order;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
