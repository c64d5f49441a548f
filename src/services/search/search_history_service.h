// The user's recent show searches: newest first, at most ten, no two equal ignoring case, kept per
// user (and one list for the guest) in the settings store.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace qk {
class KeyValueStore;
}

class SearchHistoryService
{
public:
    static constexpr int kMaxEntries = 10;
    static inline const QString kKeyPrefix = QStringLiteral("podcast_search_history.v1.");

    SearchHistoryService(qk::KeyValueStore *store, std::function<std::optional<QString>()> currentUserId);
    static SearchHistoryService *to();

    // Bumped after every write, whether it succeeded or not.
    qk::Rx<int> revision{0};

    QStringList entries() const;
    qk::Future<void> record(const QString &query);
    qk::Future<void> clear();
    QString currentKey() const;

private:
    qk::Future<void> write(const QStringList &list);
    qk::KeyValueStore *m_store;
    std::function<std::optional<QString>()> m_currentUserId;
};
