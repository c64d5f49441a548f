// Listening state over the open playback database. Statements run synchronously at the call; every
// change of more than one statement runs in one transaction.
#pragma once

#include "services/playback/playback_database.h"
#include "services/playback/playback_store.h"

#include <memory>

class SqlitePlaybackStore final : public PlaybackStore
{
public:
    static constexpr const char *kGuestKey = "__guest__";
    // Gap between neighbouring queue keys after renormalising, and the smallest gap still split.
    static constexpr double kKeyStep = 1024.0;
    static constexpr double kMinGap = 1e-9;

    explicit SqlitePlaybackStore(std::shared_ptr<PlaybackDatabase> db);

    // The trimmed user id, or the guest key for an absent or blank one.
    static QString key(const UserId &user);

    QList<PlaybackRecord> pending(const UserId &user) override;
    std::optional<PlaybackRecord> find(const UserId &user, const QString &showId,
                                       const QString &rssGuid) override;
    QList<PlaybackRecord> showRecords(const UserId &user, const QString &showId) override;
    QList<PlaybackRecord> playedHistory(const UserId &user, int limit = 200) override;
    qk::Future<void> upsertProgress(const UserId &user, const PlaybackRecord &record) override;
    qk::Future<void> moveToHead(const UserId &user, const PlaybackRecord &record) override;
    qk::Future<void> insertAfterHead(const UserId &user, const PlaybackRecord &record) override;
    qk::Future<void> reorder(const UserId &user, int from, int to) override;
    qk::Future<void> removeFromPending(const UserId &user, const QString &showId,
                                       const QString &rssGuid) override;
    qk::Future<void> removeExplicitFromPending(const UserId &user) override;
    qk::Future<void> markPlayed(const UserId &user, const QString &showId, const QString &rssGuid,
                                qint64 atMs) override;
    QList<PlaybackRecord> dirtyRows(const UserId &user, int limit) override;
    qk::Future<void> clearDirty(const UserId &user, const QList<PlaybackRecord> &rows) override;
    qk::Future<void> applyServerRow(const UserId &user, const PlaybackRecord &record, bool deleted) override;
    qk::Future<void> applyServerRows(const UserId &user,
                                     const QList<std::pair<PlaybackRecord, bool>> &rows) override;
    qk::Future<void> purgeConfirmedTombstones(const UserId &user) override;
    std::optional<QString> readMeta(const UserId &user, const QString &key) override;
    qk::Future<void> writeMeta(const UserId &user, const QString &key,
                               const std::optional<QString> &value) override;

    // Rewrites the queue's keys to 0, 1024, 2048, ... in their order (exposed for benchmarks).
    void renormalize(const QString &k);

private:
    static PlaybackRecord fromRow(const SqlStatement &s);
    void upsertPending(const QString &k, const PlaybackRecord &record, double sortKey);
    void applyOne(const QString &k, const PlaybackRecord &record, bool deleted);
    QList<PlaybackRecord> pendingOf(const QString &k);
    template<typename Fn>
    qk::Future<void> write(Fn fn);

    std::shared_ptr<PlaybackDatabase> m_db;
    SqlConnection &m_sql;
};
