// What the player leaves on disk: keeps the playback cache under the user's limit (never the
// episode playing, first the audio that is also downloaded), removes downloads a day after they
// were finished, measures each kind of local data and clears the temporary caches.
#pragma once

#include "platform/binding.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/playback/playback_store.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class EpisodeDownloadService;
class RssFeedCacheStore;

namespace qk {
class KeyValueStore;
}

enum class PlaybackCacheLimit
{
    gb1,
    gb2,
    gb3,
    unlimited
};

struct StorageUsage
{
    qint64 playbackCache = 0;
    qint64 imageCache = 0;
    qint64 feedCache = 0;
    qint64 downloads = 0;
    qint64 dictionaries = 0;
    qint64 totalBytes() const { return playbackCache + imageCache + feedCache + downloads + dictionaries; }
};

class StorageService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kLimitKey = "storage.playback_cache_limit.v1";
    static constexpr const char *kAutoDeleteKey = "storage.auto_delete_played.v1";
    static constexpr qint64 kPlayedGraceMs = 86400LL * 1000;

    struct Inputs
    {
        RssFeedCacheStore *feedCache = nullptr;
        EpisodeDownloadService *downloads = nullptr;
        PlaybackStore *playbackStore = nullptr;
        std::function<UserId()> currentUserId;
        // Guid and show id of the episode playing.
        std::function<std::optional<std::pair<QString, QString>>()> nowPlayingKey;
        // The playing episode's cache file, complete or not.
        std::function<std::optional<QString>()> partialCachedAudioPath;
        std::function<qk::Future<void>()> clearImageCache;
        // Notifies when the episode playing changes; may be null.
        QObject *nowPlayingNotifier = nullptr;
        // The application's lifecycle; a return to the foreground runs the played-download check.
        qk::Rx<qk::AppLifecycleState> *lifecycle = nullptr;
        QString playbackCacheFolder;
        QString imageCacheFolder;
        QStringList dictionaryFolders;
        qk::KeyValueStore *settings = nullptr;
        int debounceMs = 3000;
        int startDelayMs = 5000;
    };

    explicit StorageService(Inputs inputs, QObject *parent = nullptr);

    static std::optional<qint64> limitBytes(PlaybackCacheLimit limit);
    static QString limitName(PlaybackCacheLimit limit);
    // An unknown name reads as gb2.
    static PlaybackCacheLimit limitFromName(const QString &name);

    qk::Future<void> trimPlaybackCache();
    qk::Future<int> deletePlayedDownloads();
    qk::Future<StorageUsage> measureUsage();
    qk::Future<qint64> clearTemporaryCaches();
    qk::Future<void> setAutoDeletePlayed(bool enabled);
    qk::Future<void> setPlaybackCacheLimit(PlaybackCacheLimit limit);
    // Runs when the application returns to the foreground.
    void onResumed();

    qk::Rx<PlaybackCacheLimit> playbackCacheLimit{PlaybackCacheLimit::gb2};
    qk::Rx<bool> autoDeletePlayed{true};

    static StorageService *to();

private:
    struct TrimState
    {
        std::optional<qk::Future<void>> inFlight;
        bool requested = false;
    };
    QCoro::Task<> trimLoop(std::shared_ptr<TrimState> state);
    QCoro::Task<int> deletePlayedTask();
    QCoro::Task<StorageUsage> measureTask();
    QCoro::Task<qint64> clearTask();
    QCoro::Task<> setAutoDeleteTask(bool enabled);
    QCoro::Task<> setLimitTask(PlaybackCacheLimit limit);
    std::optional<QString> protectedStem() const;

    Inputs m_in;
    std::shared_ptr<TrimState> m_trim = std::make_shared<TrimState>();
    QTimer m_trimDebounce;
    QTimer m_startTimer;
    qk::Worker m_lifecycleWatch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~StorageService() override { *m_alive = false; }
};
