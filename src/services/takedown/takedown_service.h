// The latest takedown list for the whole application: kept in the settings store so that it applies
// from the first frame of the next start, refreshed from the server (sending the version held, so the
// server can answer "unchanged"), and asked whether shows, episodes and collections are taken down.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "models/podcast_records.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qk {
class KeyValueStore;
}

class TakedownService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kStorageKey = "podcast_takedowns.v1";

    // Asks the server for the list; an empty version asks for the whole list. None means unchanged.
    using Fetch = std::function<qk::Future<std::optional<TakedownList>>(const QString &version)>;
    // Whether moderators manage takedowns now (developer mode with a debug token).
    using ManagingTest = std::function<bool()>;

    // storage defaults to the settings container; without a managing test the list always filters.
    explicit TakedownService(Fetch fetch, qk::KeyValueStore *storage = nullptr, ManagingTest isManaging = {},
                             QObject *parent = nullptr);

    // The registered instance; callers that may run without it check registration first.
    static TakedownService &to();

    // Runs when registered: loads the stored list.
    void onInit();

    // Single flight: callers during a refresh share it. Never fails.
    qk::Future<void> refresh();

    bool isShowTakenDown(const QString &showId) const;
    bool isEpisodeTakenDown(const QString &showId, const QString &rssGuid) const;
    bool isAppleCollectionTakenDown(std::optional<int64_t> collectionId) const;
    bool managing() const;
    // The episodes that are not taken down; the list itself while managing or when no episode is
    // listed.
    QList<RssEpisode> visibleEpisodes(const QString &showId, const QList<RssEpisode> &episodes) const;

    qk::Rx<TakedownList> list{TakedownList{}};

private:
    void readStored();
    qk::Future<void> refreshOnce();

    Fetch m_fetch;
    qk::KeyValueStore *m_storage;
    ManagingTest m_isManaging;
    std::optional<qk::Future<void>> m_inflight;
};

// The registered service's visibleEpisodes, or the list unchanged when none is registered.
QList<RssEpisode> visibleRssEpisodes(const QString &showId, const QList<RssEpisode> &episodes);
