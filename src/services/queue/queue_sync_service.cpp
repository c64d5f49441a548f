/*
 * Exchanges changed playback rows with a server through the m_sync call. Start-up, a return to the
 * foreground, a user change and a debounced local change all lead to syncNow, which lets one run
 * through at a time by means of syncing. A run works in passes: send dirty rows with the stored
 * cursor, apply the reply, then clear the dirty marks and save the new cursor. The owner is told
 * through m_onSyncApplied when rows were applied.
 */
#include "services/queue/queue_sync_service.h"

#include "platform/registry.h"
#include "services/logger/app_logger.h"

namespace {

// No user and an id of blanks both give an empty string, which callers take as nobody signed in.
QString trimmedId(const UserId &user)
{
    return user ? user->trimmed() : QString();
}

} // namespace

QueueSyncService::QueueSyncService(std::function<UserId()> currentUserId,
                                   std::function<bool()> queueSyncEnabled,
                                   std::function<void()> onSyncApplied, PlaybackStore &store, SyncCall sync,
                                   qk::Rx<qk::AppLifecycleState> *lifecycle, QObject *parent)
    : QObject(parent)
    , m_currentUserId(std::move(currentUserId))
    , m_queueSyncEnabled(std::move(queueSyncEnabled))
    , m_onSyncApplied(std::move(onSyncApplied))
    , m_store(&store)
    , m_sync(std::move(sync))
    , m_lifecycle(lifecycle)
{
    // A lifecycle passed in wins over the binding's; with neither, onInit sets no watch and
    // resuming starts no sync.
    if (!m_lifecycle && qk::Binding::instance())
        m_lifecycle = &qk::Binding::instance()->lifecycle();
}

QueueSyncService::~QueueSyncService()
{
    onClose();
    *m_alive = false;
}

QueueSyncService *QueueSyncService::to()
{
    return qk::Registry::instance().tryFind<QueueSyncService>();
}

void QueueSyncService::onInit()
{
    m_lifecycleWatch.cancel();
    if (m_lifecycle) {
        m_lifecycleWatch = qk::ever(*m_lifecycle, this, [this](const qk::AppLifecycleState &state) {
            if (state == qk::AppLifecycleState::Resumed)
                (void)syncNow();
        });
    }
    (void)syncNow();
}

void QueueSyncService::onClose()
{
    m_lifecycleWatch.cancel();
    m_debounce.cancel();
}

qk::Future<void> QueueSyncService::syncNow()
{
    // A call during a run is dropped, not queued, and its future is complete at once.
    if (syncing() || !m_queueSyncEnabled || !m_queueSyncEnabled())
        return qk::Future<void>::ready();
    const QString u = trimmedId(m_currentUserId ? m_currentUserId() : UserId{});
    if (u.isEmpty())
        return qk::Future<void>::ready();
    // Set before the first wait, so no second run can start meanwhile.
    syncing.set(true);
    return qk::toFuture(run(u));
}

void QueueSyncService::onLocalChanged()
{
    if (syncing() || trimmedId(m_currentUserId ? m_currentUserId() : UserId{}).isEmpty())
        return;
    // Each change restarts the wait, so a burst of edits leads to one sync, kDebounceMs after the
    // last of them.
    m_debounce.cancel();
    m_debounce = qk::Clock::instance().singleShot(kDebounceMs, this, [this] { (void)syncNow(); });
}

qk::Future<void> QueueSyncService::onUserChanged()
{
    m_debounce.cancel();
    return syncNow();
}

// A missing, non-numeric or overflowing value counts as 0: "1500" gives 1500, "abc" gives 0.
qint64 QueueSyncService::storedCursor(const UserId &user) const
{
    const auto stored = m_store->readMeta(user, QString::fromLatin1(kCursorKey));
    if (!stored)
        return 0;
    bool ok = false;
    const qint64 value = stored->toLongLong(&ok, 10);
    return ok ? value : 0;
}

QCoro::Task<> QueueSyncService::run(QString userId)
{
    const std::shared_ptr<bool> alive = m_alive;
    const UserId u = userId;
    bool changed = false;
    try {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            const QList<PlaybackRecord> rows = m_store->dirtyRows(u, kBatchSize);
            // Read anew in each pass, because the pass before has saved its nextSinceMs.
            const qint64 since = storedCursor(u);
            const QueueSyncResult result = co_await m_sync(rows, since);
            if (!*alive)
                co_return;
            if (!result.rows.isEmpty()) {
                QList<std::pair<PlaybackRecord, bool>> incoming;
                incoming.reserve(result.rows.size());
                for (const QueueSyncRow &row : result.rows)
                    incoming.append({row.record, row.deleted});
                // One transaction per pass: a failure leaves none of this reply applied.
                co_await m_store->applyServerRows(u, incoming);
                changed = true;
            }
            // Done only after the reply is applied: if applying throws, the dirty marks and the
            // cursor stay as they were, and the next run sends from the same point.
            co_await m_store->clearDirty(u, rows);
            co_await m_store->writeMeta(u, QString::fromLatin1(kCursorKey),
                                        QString::number(result.nextSinceMs));
            co_await m_store->purgeConfirmedTombstones(u);
            // Rows beyond one batch, or changed during the pass, call for another pass even when
            // the server has no more; kMaxPasses bounds the loop.
            if (!result.hasMore && m_store->dirtyRows(u, 1).isEmpty())
                break;
        }
    } catch (...) {
        // Failures end here as a warning, so the run goes on to reset syncing and later syncs are
        // not blocked.
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Queue sync failed"),
                                AppLogger::describe(std::current_exception()));
    }
    if (!*alive)
        co_return;
    // Also after a failing run: the queue and history must not show rows the store no longer holds.
    if (changed && m_onSyncApplied)
        m_onSyncApplied();
    // Reset after the callback, so an onLocalChanged raised from within it still sees a run and
    // starts no timer.
    syncing.set(false);
}
