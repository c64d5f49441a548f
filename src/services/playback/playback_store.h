// The only way to read or write listening state. Every operation takes the current user id first;
// an absent or blank id means the guest. Reads answer at once; writes have taken effect when they
// return and hand back a completion (failed when the database refused the change).
#pragma once

#include "models/playback_record.h"
#include "platform/future.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

using UserId = std::optional<QString>;

// Splits access to listening rows into queue edits, progress, history and sync. Local edits leave
// rows dirty, dirtyRows hands these out for upload, clearDirty confirms them and
// purgeConfirmedTombstones then drops the confirmed deletions. What the server sends comes in
// through applyServerRow or applyServerRows, which leave no dirty mark on the rows they store.
class PlaybackStore
{
public:
    virtual ~PlaybackStore() = default;

    // The queue in play order: rows with a sort key that are neither played nor deleted, lowest
    // key first. Index 0 is the head, and the indexes given to reorder count in this list.
    virtual QList<PlaybackRecord> pending(const UserId &user) = 0;
    // A row marked deleted counts as absent here, while a played one is still returned.
    virtual std::optional<PlaybackRecord> find(const UserId &user, const QString &showId,
                                               const QString &rssGuid) = 0;
    virtual QList<PlaybackRecord> showRecords(const UserId &user, const QString &showId) = 0;
    // Latest played first. A limit of zero or less gives an empty list, not an unlimited one.
    virtual QList<PlaybackRecord> playedHistory(const UserId &user, int limit = 200) = 0;
    // Saves the position without queueing: a new row gets no sort key, and an existing one keeps
    // the place it had.
    virtual qk::Future<void> upsertProgress(const UserId &user, const PlaybackRecord &record) = 0;
    virtual qk::Future<void> moveToHead(const UserId &user, const PlaybackRecord &record) = 0;
    virtual qk::Future<void> insertAfterHead(const UserId &user, const PlaybackRecord &record) = 0;
    // The head takes no part: a from of 0 or past the end changes nothing, and to is clamped so
    // that nothing lands before index 1.
    virtual qk::Future<void> reorder(const UserId &user, int from, int to) = 0;
    virtual qk::Future<void> removeFromPending(const UserId &user, const QString &showId,
                                               const QString &rssGuid) = 0;
    virtual qk::Future<void> removeExplicitFromPending(const UserId &user) = 0;
    virtual qk::Future<void> markPlayed(const UserId &user, const QString &showId, const QString &rssGuid,
                                        qint64 atMs) = 0;
    // Also returns rows marked deleted, since a deletion has to be uploaded like any other change.
    // Pass the same records to clearDirty afterwards, with updatedAtMs untouched, because it
    // matches on that value.
    virtual QList<PlaybackRecord> dirtyRows(const UserId &user, int limit) = 0;
    virtual qk::Future<void> clearDirty(const UserId &user, const QList<PlaybackRecord> &rows) = 0;
    // A local row that is dirty and at least as new as the record wins, and the record is then
    // dropped without an error.
    virtual qk::Future<void> applyServerRow(const UserId &user, const PlaybackRecord &record,
                                            bool deleted) = 0;
    // The rows of one sync pass, applied in one transaction: all or none.
    virtual qk::Future<void> applyServerRows(const UserId &user,
                                             const QList<std::pair<PlaybackRecord, bool>> &rows) = 0;
    virtual qk::Future<void> purgeConfirmedTombstones(const UserId &user) = 0;
    virtual std::optional<QString> readMeta(const UserId &user, const QString &key) = 0;
    virtual qk::Future<void> writeMeta(const UserId &user, const QString &key,
                                       const std::optional<QString> &value) = 0;
};

// Stands in when the database could not be opened: reads are empty, writes change nothing.
class UnavailablePlaybackStore final : public PlaybackStore
{
public:
    QList<PlaybackRecord> pending(const UserId &) override { return {}; }
    std::optional<PlaybackRecord> find(const UserId &, const QString &, const QString &) override
    {
        return {};
    }
    QList<PlaybackRecord> showRecords(const UserId &, const QString &) override { return {}; }
    // A default argument comes from the static type of the call, so this 200 has to stay equal to
    // the one in PlaybackStore.
    QList<PlaybackRecord> playedHistory(const UserId &, int = 200) override { return {}; }
    qk::Future<void> upsertProgress(const UserId &, const PlaybackRecord &) override { return done(); }
    qk::Future<void> moveToHead(const UserId &, const PlaybackRecord &) override { return done(); }
    qk::Future<void> insertAfterHead(const UserId &, const PlaybackRecord &) override { return done(); }
    qk::Future<void> reorder(const UserId &, int, int) override { return done(); }
    qk::Future<void> removeFromPending(const UserId &, const QString &, const QString &) override
    {
        return done();
    }
    qk::Future<void> removeExplicitFromPending(const UserId &) override { return done(); }
    qk::Future<void> markPlayed(const UserId &, const QString &, const QString &, qint64) override
    {
        return done();
    }
    QList<PlaybackRecord> dirtyRows(const UserId &, int) override { return {}; }
    qk::Future<void> clearDirty(const UserId &, const QList<PlaybackRecord> &) override { return done(); }
    qk::Future<void> applyServerRow(const UserId &, const PlaybackRecord &, bool) override { return done(); }
    qk::Future<void> applyServerRows(const UserId &, const QList<std::pair<PlaybackRecord, bool>> &) override
    {
        return done();
    }
    qk::Future<void> purgeConfirmedTombstones(const UserId &) override { return done(); }
    std::optional<QString> readMeta(const UserId &, const QString &) override { return {}; }
    qk::Future<void> writeMeta(const UserId &, const QString &, const std::optional<QString> &) override
    {
        return done();
    }

private:
    // The completion is a success, not a failure, so code waiting on a write carries on as usual
    // and cannot learn from it that nothing was stored.
    static qk::Future<void> done() { return qk::Future<void>::ready(); }
};
