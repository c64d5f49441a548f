/*
 * Publishes the user's played episodes as an observable list: reload reads up to kLimit records
 * from the store, drops explicit ones in minor mode and sets played in one step.
 */
#include "services/queue/listening_history_controller.h"

#include "platform/registry.h"

ListeningHistoryController::ListeningHistoryController(std::function<UserId()> currentUserId,
                                                       PlaybackStore &store,
                                                       std::function<bool()> minorModeEnabled,
                                                       QObject *parent)
    : QObject(parent)
    , m_currentUserId(std::move(currentUserId))
    , m_store(&store)
    , m_minorModeEnabled(std::move(minorModeEnabled))
{}

ListeningHistoryController *ListeningHistoryController::to()
{
    return qk::Registry::instance().tryFind<ListeningHistoryController>();
}

void ListeningHistoryController::reload()
{
    // With no user callback set, the store is asked with an empty UserId.
    QList<PlaybackRecord> list =
        m_store->playedHistory(m_currentUserId ? m_currentUserId() : UserId{}, kLimit);
    // Filtered after the limit: fewer than the limit may show while older clean ones exist.
    if (m_minorModeEnabled && m_minorModeEnabled())
        list.removeIf([](const PlaybackRecord &r) { return r.isExplicit; });
    played.set(std::move(list));
}

// reload reads the store and sets played before it returns, so the future handed back can already
// be complete.
qk::Future<void> ListeningHistoryController::onUserChanged()
{
    reload();
    return qk::Future<void>::ready();
}
