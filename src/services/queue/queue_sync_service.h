// Keeps a signed-in user's playback rows (progress, played marks, queue order and removals) in step
// with the server in both directions. A run sends the dirty rows in passes of at most 200 with the
// stored cursor, applies what the server returns and moves the cursor on; at most 20 passes a run.
// Runs only while the queue-sync switch is on and a user is signed in; the guest never syncs.
#pragma once

#include "platform/binding.h"
#include "platform/clock.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/api/podcast_queue_api.h"
#include "services/playback/playback_store.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>

class QueueSyncService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kCursorKey = "sync_since";
    static constexpr int kBatchSize = 200;
    static constexpr int kMaxPasses = 20;
    static constexpr qint64 kDebounceMs = 5000;

    using SyncCall =
        std::function<qk::Future<QueueSyncResult>(const QList<PlaybackRecord> &records, qint64 sinceMs)>;

    // lifecycle: the application's lifecycle (default: the running engine's, none without one).
    QueueSyncService(std::function<UserId()> currentUserId, std::function<bool()> queueSyncEnabled,
                     std::function<void()> onSyncApplied, PlaybackStore &store, SyncCall sync,
                     qk::Rx<qk::AppLifecycleState> *lifecycle = nullptr, QObject *parent = nullptr);
    ~QueueSyncService() override;

    // The registered instance, or null.
    static QueueSyncService *to();
    // Start: follows the lifecycle and syncs once.
    void onInit();
    void onClose();

    // One run; returns at once while one runs or when the switch is off or no user is signed in.
    qk::Future<void> syncNow();
    // Schedules a run 5 s after the last local change.
    void onLocalChanged();
    // Cancels the scheduled run and syncs now.
    qk::Future<void> onUserChanged();

    qk::Rx<bool> syncing{false};

private:
    QCoro::Task<> run(QString user);
    qint64 storedCursor(const UserId &user) const;

    std::function<UserId()> m_currentUserId;
    std::function<bool()> m_queueSyncEnabled;
    std::function<void()> m_onSyncApplied;
    PlaybackStore *m_store;
    SyncCall m_sync;
    qk::Rx<qk::AppLifecycleState> *m_lifecycle;
    qk::Worker m_lifecycleWatch;
    qk::TimerHandle m_debounce;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
