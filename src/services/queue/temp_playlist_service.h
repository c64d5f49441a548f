// The temporary playlist ("Play All" on a show page): one show's feed played in order. While it is
// active, an ending episode plays the next one of that show instead of the queue; starting something
// from the queue parks it (kept, inactive) until the user resumes it. Stored per user in the
// playback store's meta table under "temp_list".
#pragma once

#include "models/now_playing.h"
#include "models/playback_record.h"
#include "models/rss_episode.h"
#include "models/temp_playlist.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "platform/scheduler.h"
#include "services/playback/playback_store.h"

#include <QHash>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AudioPlayerService;

class TempPlaylistService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kMetaKey = "temp_list";
    using LoadEpisodes = std::function<qk::Future<QList<RssEpisode>>(const QString &feedUrl)>;

    TempPlaylistService(AudioPlayerService &player, std::function<UserId()> currentUserId,
                        LoadEpisodes loadEpisodes, PlaybackStore &store, QObject *parent = nullptr);
    ~TempPlaylistService() override;

    // The registered instance, or null.
    static TempPlaylistService *to();
    // Start: reads the stored playlist.
    void onInit() { reload(); }

    // Starts a playlist at the first of the episodes (in display order) and plays it.
    qk::Future<void> enterAndPlay(const QList<RssEpisode> &episodes, const QString &feedUrl, bool newestFirst,
                                  const std::optional<QString> &coverUrl, const QString &showId,
                                  const std::optional<QString> &showTitle);
    qk::Future<void> playEpisode(const RssEpisode &episode);
    qk::Future<void> park();
    qk::Future<void> resumeParked();
    qk::Future<void> exit();
    qk::Future<void> setDirection(bool newestFirst);
    qk::Future<void> updatePointer(const NowPlaying &nowPlaying);
    // True while nothing is loaded yet, so a playlist whose feed failed still accepts its show.
    bool containsEpisode(const QString &showId, const QString &guid) const;
    qk::Future<std::optional<RssEpisode>> nextAfterEnsured(const QString &guid);
    // Loads the feed when the list is empty; one load at a time.
    qk::Future<void> ensureEpisodes();
    QHash<QString, PlaybackRecord> showRecordsByGuid() const;
    std::optional<PlaybackRecord> currentRecord() const;
    void reload();

    bool hasPlaylist() const { return playlist().has_value(); }
    bool isActive() const { return playlist() && !playlist()->parked; }

    qk::Rx<std::optional<TempPlaylist>> playlist;
    // Play order: the feed order (newest first) or its reverse.
    qk::Rx<QList<RssEpisode>> episodes;
    qk::Rx<bool> loading{false};

private:
    QCoro::Task<> playEpisodeTask(RssEpisode episode);
    QCoro::Task<> resumeParkedTask();
    QCoro::Task<> updatePointerTask(NowPlaying nowPlaying);
    QCoro::Task<std::optional<RssEpisode>> nextAfterTask(QString guid);
    QCoro::Task<> loadTask();
    void setActive(const TempPlaylist &p);
    void rebuildEpisodes();
    void resetCanonical();
    UserId user() const { return m_currentUserId ? m_currentUserId() : UserId{}; }

    AudioPlayerService *m_player;
    std::function<UserId()> m_currentUserId;
    LoadEpisodes m_loadEpisodes;
    PlaybackStore *m_store;
    // Newest first, as the feed lists them; empty until loaded.
    QList<RssEpisode> m_canonical;
    qk::Generation m_generation;
    std::optional<qk::Future<void>> m_loadInFlight;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
