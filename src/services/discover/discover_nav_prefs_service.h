// Each user's arrangement of the discover categories: the order of the visible ones and the hidden
// ones in hiding order, stored under a per-user key. Every read resolves the stored arrangement
// against the current category list, so categories the server adds or drops need no migration.
#pragma once

#include "models/podcast_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace qk {
class KeyValueStore;
}
class PodcastCategoriesProvider;

class DiscoverNavPrefsService
{
public:
    static inline const QString kKeyPrefix = QStringLiteral("discover_nav_prefs.v1.");
    static inline const QString kGuestSuffix = QStringLiteral("__guest__");

    // A null provider reads the registered one (the built-in list without one).
    DiscoverNavPrefsService(qk::KeyValueStore *store, std::function<std::optional<QString>()> currentUserId,
                            const PodcastCategoriesProvider *provider = nullptr);

    static DiscoverNavPrefsService *to();

    // Bumped after every write attempt and every change of user; every resolve reads it.
    qk::Rx<int> revision{0};

    QList<PodcastCategory> visibleCategories() const;
    QList<PodcastCategory> hiddenCategories() const;
    qk::Future<void> hide(const QString &genreId);
    qk::Future<void> unhide(const QString &genreId);
    // Positions in visibleCategories(); nothing moves onto or off the fixed first place.
    qk::Future<void> reorderVisible(int from, int to);
    void reloadForCurrentUser();

    // The store key of the user now signed in.
    QString currentKey() const;

private:
    struct Resolved
    {
        QList<PodcastCategory> visible;
        QList<PodcastCategory> hidden;
        QStringList movableIds() const;
        QStringList hiddenIds() const;
    };
    Resolved resolve() const;
    std::pair<QStringList, QStringList> readStored() const;
    qk::Future<void> write(const QStringList &order, const QStringList &hidden);

    qk::KeyValueStore *m_store;
    std::function<std::optional<QString>()> m_currentUserId;
    const PodcastCategoriesProvider *m_provider;
};
