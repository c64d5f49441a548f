// The episodes the current user has played, most recently played first, for the "Played" list.
// Explicit episodes are hidden while minor mode is on.
#pragma once

#include "models/playback_record.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/playback/playback_store.h"

#include <QObject>

#include <functional>

class ListeningHistoryController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLimit = 200;

    // minorModeEnabled: none counts as off.
    ListeningHistoryController(std::function<UserId()> currentUserId, PlaybackStore &store,
                               std::function<bool()> minorModeEnabled = {}, QObject *parent = nullptr);

    // The registered instance, or null.
    static ListeningHistoryController *to();
    void onInit() { reload(); }

    void reload();
    // Completes once the list holds the newly signed-in user's history.
    qk::Future<void> onUserChanged();

    qk::Rx<QList<PlaybackRecord>> played;

private:
    std::function<UserId()> m_currentUserId;
    PlaybackStore *m_store;
    std::function<bool()> m_minorModeEnabled;
};
