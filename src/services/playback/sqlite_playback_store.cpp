/*
 * Keeps each user's listening rows, with the play queue held inside them: a row is queued while it
 * has a sort key and is neither played nor deleted. Moving an episode rewrites its own key, placed
 * between its neighbours, and the whole queue is renumbered only when two keys come too close.
 * Local changes set the dirty mark and push updated_at forward, which lets the sync calls tell
 * confirmed rows from those changed since. Changes run through write, which turns exceptions into
 * failed futures, and those that need several statements share a transaction. Reads bypass write,
 * so an SqlError from them reaches the caller.
 */
#include "services/playback/sqlite_playback_store.h"

#include "platform/clock.h"

// fromRow reads these by position, and the first eight must match readEpisodeColumns, so a column
// added or moved here needs the same change there. The dirty mark is not among them, so a record
// does not show it.
#define RECORD_COLUMNS                                                                                       \
    "show_id, rss_guid, title, audio_url, show_title, cover_url, duration_ms, explicit, sort_key, "          \
    "position_ms, "                                                                                          \
    "played, played_at, updated_at, deleted"

// Every change that marks a row dirty moves its update time forward, also within one millisecond:
// clearing the mark after an upload matches on that time, so a change made meanwhile stays dirty.
#define TOUCH(now) "updated_at = MAX(updated_at + 1, " now ")"
// The upsert form: playback_records.updated_at is the stored value and excluded.updated_at the one
// offered. With 1000 stored, an offered 1000 gives 1001, an older 900 also gives 1001, and 2000
// gives 2000.
#define TOUCH_EXCLUDED "updated_at = MAX(playback_records.updated_at + 1, excluded.updated_at)"

namespace {

qint64 nowMs()
{
    return qk::Clock::instance().nowMs();
}

} // namespace

// m_sql refers into the database that m_db keeps alive, and is initialised from the member, not
// the moved-from parameter. m_db must therefore be declared before m_sql.
SqlitePlaybackStore::SqlitePlaybackStore(std::shared_ptr<PlaybackDatabase> db)
    : m_db(std::move(db))
    , m_sql(m_db->connection())
{}

// Absent, empty and whitespace-only ids all map to the guest key, and surrounding blanks are cut,
// so " ab " and "ab" share rows. Each query must take its user id through here, or it would miss
// rows written under the trimmed form.
QString SqlitePlaybackStore::key(const UserId &user)
{
    const QString trimmed = user ? user->trimmed() : QString();
    return trimmed.isEmpty() ? QString::fromLatin1(kGuestKey) : trimmed;
}

// Runs fn at once on the calling thread, so the future is already settled when returned. If fn
// throws, a transaction it opened is destroyed during unwinding, and so rolled back, before the
// exception is stored in the future.
template<typename Fn>
qk::Future<void> SqlitePlaybackStore::write(Fn fn)
{
    try {
        fn();
        return qk::Future<void>::ready();
    } catch (...) {
        return qk::Future<void>::failed(std::current_exception());
    }
}

PlaybackRecord SqlitePlaybackStore::fromRow(const SqlStatement &s)
{
    PlaybackRecord r;
    readEpisodeColumns(s, r);
    r.sortKey = s.optReal(8);
    // A NULL position counts as not started.
    r.positionMs = s.optInteger(9).value_or(0);
    r.played = s.integer(10) != 0;
    r.playedAtMs = s.optInteger(11);
    r.updatedAtMs = s.integer(12);
    r.deleted = s.optInteger(13).value_or(0) != 0;
    return r;
}

// The order and the sort_key filter are relied on by insertAfterHead, reorder and renormalize:
// they treat the index as the queue position and dereference sortKey without checking it.
QList<PlaybackRecord> SqlitePlaybackStore::pendingOf(const QString &k)
{
    auto s = m_sql.prepare("SELECT " RECORD_COLUMNS
                           " FROM playback_records WHERE user_id = ?1 AND sort_key IS NOT "
                           "NULL AND played = 0 AND deleted = 0 ORDER BY sort_key ASC");
    s.bind(1, k);
    QList<PlaybackRecord> out;
    while (s.step())
        out << fromRow(s);
    return out;
}

QList<PlaybackRecord> SqlitePlaybackStore::pending(const UserId &user)
{
    return pendingOf(key(user));
}

std::optional<PlaybackRecord> SqlitePlaybackStore::find(const UserId &user, const QString &showId,
                                                        const QString &rssGuid)
{
    if (showId.isEmpty() || rssGuid.isEmpty())
        return std::nullopt;
    auto s =
        m_sql.prepare("SELECT " RECORD_COLUMNS " FROM playback_records WHERE user_id = ?1 AND show_id = ?2 "
                      "AND rss_guid = ?3 AND deleted = 0");
    s.bind(1, key(user)).bind(2, showId).bind(3, rssGuid);
    if (!s.step())
        return std::nullopt;
    return fromRow(s);
}

QList<PlaybackRecord> SqlitePlaybackStore::showRecords(const UserId &user, const QString &showId)
{
    if (showId.isEmpty())
        return {};
    auto s = m_sql.prepare("SELECT " RECORD_COLUMNS
                           " FROM playback_records WHERE user_id = ?1 AND show_id = ?2 AND deleted = 0");
    s.bind(1, key(user)).bind(2, showId);
    QList<PlaybackRecord> out;
    while (s.step())
        out << fromRow(s);
    return out;
}

QList<PlaybackRecord> SqlitePlaybackStore::playedHistory(const UserId &user, int limit)
{
    auto s =
        m_sql.prepare("SELECT " RECORD_COLUMNS " FROM playback_records WHERE user_id = ?1 AND played = 1 AND "
                      "deleted = 0 ORDER BY played_at DESC, updated_at DESC LIMIT ?2");
    // SQLite reads a negative LIMIT as no limit, so it is raised to 0, which returns nothing.
    s.bind(1, key(user)).bind(2, qint64(std::max(limit, 0)));
    QList<PlaybackRecord> out;
    while (s.step())
        out << fromRow(s);
    return out;
}

// Inserts a row outside the queue, or updates the metadata and position of an existing one. On
// conflict sort_key, played and played_at are left out of the update, so saving progress neither
// moves a queued episode nor turns a played one back to unplayed. A row marked deleted is revived.
qk::Future<void> SqlitePlaybackStore::upsertProgress(const UserId &user, const PlaybackRecord &r)
{
    return write([&] {
        // A record lacking either half of its identity is skipped, and the future still reports
        // success.
        if (r.rssGuid.isEmpty() || r.showId.isEmpty())
            return;
        auto s = m_sql.prepare(
            "INSERT INTO playback_records (user_id, show_id, rss_guid, title, audio_url, show_title, "
            "cover_url, "
            "duration_ms, explicit, sort_key, position_ms, played, played_at, updated_at, dirty, deleted) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10, 0, NULL, ?11, 1, 0) "
            "ON CONFLICT (user_id, show_id, rss_guid) DO UPDATE SET title = excluded.title, "
            "audio_url = excluded.audio_url, show_title = excluded.show_title, cover_url = "
            "excluded.cover_url, "
            "duration_ms = excluded.duration_ms, explicit = excluded.explicit, "
            "position_ms = excluded.position_ms, " TOUCH_EXCLUDED ", dirty = 1, deleted = 0");
        s.bind(1, key(user)).bind(2, r.showId).bind(3, r.rssGuid).bind(4, r.title).bind(5, r.audioUrl);
        s.bind(6, r.showTitle).bind(7, r.coverUrl).bind(8, r.durationMs).bind(9, r.isExplicit);
        s.bind(10, r.positionMs).bind(11, r.updatedAtMs);
        s.exec();
    });
}

// Puts the episode in the queue at sortKey, reviving a deleted row and making a played one
// unplayed. On conflict the stored position_ms stays, so queueing a half-heard episode again does
// not lose its place; the record's position counts only for a new row.
void SqlitePlaybackStore::upsertPending(const QString &k, const PlaybackRecord &r, double sortKey)
{
    auto s = m_sql.prepare(
        "INSERT INTO playback_records (user_id, show_id, rss_guid, title, audio_url, show_title, cover_url, "
        "duration_ms, explicit, sort_key, position_ms, played, played_at, updated_at, dirty, deleted) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, NULL, ?12, 1, 0) "
        "ON CONFLICT (user_id, show_id, rss_guid) DO UPDATE SET title = excluded.title, "
        "audio_url = excluded.audio_url, show_title = excluded.show_title, cover_url = excluded.cover_url, "
        "duration_ms = excluded.duration_ms, explicit = excluded.explicit, sort_key = "
        "excluded.sort_key, " TOUCH_EXCLUDED ", dirty = 1, deleted = 0, played = 0, played_at = NULL");
    s.bind(1, k).bind(2, r.showId).bind(3, r.rssGuid).bind(4, r.title).bind(5, r.audioUrl);
    s.bind(6, r.showTitle).bind(7, r.coverUrl).bind(8, r.durationMs).bind(9, r.isExplicit);
    s.bind(10, sortKey).bind(11, r.positionMs).bind(12, r.updatedAtMs);
    s.exec();
}

// Takes a key one step below the lowest, so no other row has to change. If the lowest key is 0,
// the new one is -kKeyStep; keys may be negative.
qk::Future<void> SqlitePlaybackStore::moveToHead(const UserId &user, const PlaybackRecord &r)
{
    return write([&] {
        if (r.rssGuid.isEmpty() || r.showId.isEmpty())
            return;
        const QString k = key(user);
        SqlTransaction tx(m_sql);
        std::optional<double> head;
        {
            auto s =
                m_sql.prepare("SELECT MIN(sort_key) FROM playback_records WHERE user_id = ?1 AND sort_key IS "
                              "NOT NULL AND played = 0");
            s.bind(1, k);
            // MIN over no rows still yields one row, holding NULL, so an empty queue leaves head
            // unset and the episode starts at 0.
            if (s.step())
                head = s.optReal(0);
        }
        upsertPending(k, r, head ? *head - kKeyStep : 0.0);
        tx.commit();
    });
}

// Makes the episode second in the queue. With others at keys 0 and 8 it gets 4, provided that gap
// is not below kMinGap; with a single other row it goes one step after it, and into an empty queue
// at 0.
qk::Future<void> SqlitePlaybackStore::insertAfterHead(const UserId &user, const PlaybackRecord &r)
{
    return write([&] {
        if (r.rssGuid.isEmpty() || r.showId.isEmpty())
            return;
        const QString k = key(user);
        SqlTransaction tx(m_sql);
        double newKey = 0.0;
        for (;;) {
            QList<PlaybackRecord> others = pendingOf(k);
            // The episode may be queued already. Its own row must not count as a neighbour, or it
            // would be placed relative to itself.
            others.removeIf([&](const PlaybackRecord &p) { return p.sameEpisode(r.showId, r.rssGuid); });
            if (others.isEmpty()) {
                newKey = 0.0;
            } else if (others.size() == 1) {
                newKey = *others[0].sortKey + kKeyStep;
            } else {
                const double a = *others[0].sortKey;
                const double b = *others[1].sortKey;
                // Repeated halving shrinks the gap until a midpoint would no longer be distinct.
                // Renumbering widens it, and the loop then reads the queue again because the keys
                // in others are stale.
                if (b - a < kMinGap) {
                    renormalize(k);
                    continue;
                }
                newKey = (a + b) / 2.0;
            }
            break;
        }
        upsertPending(k, r, newKey);
        tx.commit();
    });
}

// Moves one row by giving it a key between its new neighbours. With keys 0, 10, 20, 30, moving
// index 3 to 1 gives the order 0, 30, 10, 20 and the new key (0 + 10) / 2 = 5, unless that gap is
// below kMinGap.
qk::Future<void> SqlitePlaybackStore::reorder(const UserId &user, int from, int to)
{
    return write([&] {
        const QString k = key(user);
        SqlTransaction tx(m_sql);
        for (;;) {
            QList<PlaybackRecord> rows = pendingOf(k);
            const int n = int(rows.size());
            // The head stays where it is. Passing this check also means at least two rows exist,
            // which the clamp below needs for its range 1 to n - 1. Returning here leaves the
            // transaction uncommitted, with nothing written.
            if (from <= 0 || from >= n)
                return;
            // With four rows, a to of 9 becomes 3 and a to of 0 becomes 1.
            const int t = std::clamp(to, 1, n - 1);
            if (t == from)
                return;
            const PlaybackRecord moving = rows.takeAt(from);
            // The list is put in its new order first, so t - 1 and t + 1 are the final neighbours
            // whichever way the row moved.
            rows.insert(t, moving);
            double newKey;
            // The last place has no right neighbour, so the key goes one step past the left one.
            if (t == n - 1) {
                newKey = *rows[t - 1].sortKey + kKeyStep;
            } else {
                const double a = *rows[t - 1].sortKey;
                const double b = *rows[t + 1].sortKey;
                if (b - a < kMinGap) {
                    renormalize(k);
                    continue;
                }
                newKey = (a + b) / 2.0;
            }
            auto s = m_sql.prepare("UPDATE playback_records SET sort_key = ?1, dirty = 1, " TOUCH(
                "?2") " "
                      "WHERE user_id = ?3 AND show_id = ?4 AND rss_guid = ?5");
            s.bind(1, newKey).bind(2, nowMs()).bind(3, k).bind(4, moving.showId).bind(5, moving.rssGuid);
            s.exec();
            break;
        }
        tx.commit();
    });
}

// Renumbers the queue to 0, kKeyStep, 2 * kKeyStep and so on, keeping its order. Each row becomes
// dirty, since its key has changed for the server too. Called from insertAfterHead and reorder, it
// joins their transaction, so the new keys are undone if the rest of the move fails.
void SqlitePlaybackStore::renormalize(const QString &k)
{
    SqlTransaction tx(m_sql);
    const QList<PlaybackRecord> rows = pendingOf(k);
    const qint64 now = nowMs();
    double next = 0.0;
    for (const auto &row : rows) {
        auto s = m_sql.prepare("UPDATE playback_records SET sort_key = ?1, dirty = 1, " TOUCH(
            "?5") " "
                  "WHERE user_id = ?2 AND show_id = ?3 AND rss_guid = ?4");
        s.bind(1, next).bind(2, k).bind(3, row.showId).bind(4, row.rssGuid).bind(5, now);
        s.exec();
        next += kKeyStep;
    }
    tx.commit();
}

// An unplayed episode with no progress has nothing worth keeping and becomes a tombstone: deleted
// but still stored and dirty, so that the removal can be uploaded. One that was started, say at
// position 5000, only loses its sort key and keeps its progress.
qk::Future<void> SqlitePlaybackStore::removeFromPending(const UserId &user, const QString &showId,
                                                        const QString &rssGuid)
{
    return write([&] {
        const QString k = key(user);
        const qint64 now = nowMs();
        SqlTransaction tx(m_sql);
        {
            auto s =
                m_sql.prepare("UPDATE playback_records SET deleted = 1, dirty = 1, sort_key = NULL, " TOUCH(
                    "?1") " WHERE user_id = ?2 AND show_id = ?3 AND rss_guid = ?4 "
                          "AND position_ms <= 0 AND played = 0");
            s.bind(1, now).bind(2, k).bind(3, showId).bind(4, rssGuid);
            s.exec();
        }
        {
            // Skips the row the first statement has just marked deleted, so its update time moves
            // once, not twice.
            auto s = m_sql.prepare("UPDATE playback_records SET sort_key = NULL, dirty = 1, " TOUCH(
                "?1") " "
                      "WHERE user_id = ?2 AND show_id = ?3 AND rss_guid = ?4 AND deleted = 0 "
                      "AND sort_key IS NOT NULL");
            s.bind(1, now).bind(2, k).bind(3, showId).bind(4, rssGuid);
            s.exec();
        }
        tx.commit();
    });
}

qk::Future<void> SqlitePlaybackStore::removeExplicitFromPending(const UserId &user)
{
    return write([&] {
        const QString k = key(user);
        const qint64 now = nowMs();
        // The tombstone statement must come first: it finds queued rows by their sort key, which
        // the second statement clears. In the other order, unstarted episodes would stay as plain
        // rows outside the queue instead of being deleted.
        SqlTransaction tx(m_sql);
        {
            auto s =
                m_sql.prepare("UPDATE playback_records SET deleted = 1, dirty = 1, sort_key = NULL, " TOUCH(
                    "?1") " WHERE user_id = ?2 AND sort_key IS NOT NULL AND explicit = 1 "
                          "AND position_ms <= 0 AND played = 0");
            s.bind(1, now).bind(2, k);
            s.exec();
        }
        {
            auto s = m_sql.prepare("UPDATE playback_records SET sort_key = NULL, dirty = 1, " TOUCH(
                "?1") " "
                      "WHERE user_id = ?2 AND sort_key IS NOT NULL AND explicit = 1 AND deleted = 0");
            s.bind(1, now).bind(2, k);
            s.exec();
        }
        tx.commit();
    });
}

// Clearing the sort key takes the episode out of the queue. atMs serves both as the played time
// and as the offered update time: with updated_at at 5000 and atMs at 4000, played_at becomes 4000
// and updated_at 5001. If no row exists, nothing is created and the future still succeeds.
qk::Future<void> SqlitePlaybackStore::markPlayed(const UserId &user, const QString &showId,
                                                 const QString &rssGuid, qint64 atMs)
{
    return write([&] {
        auto s =
            m_sql.prepare("UPDATE playback_records SET played = 1, played_at = ?1, sort_key = NULL, " TOUCH(
                "?1") ", dirty = 1 WHERE user_id = ?2 AND show_id = ?3 AND rss_guid = ?4");
        s.bind(1, atMs).bind(2, key(user)).bind(3, showId).bind(4, rssGuid);
        s.exec();
    });
}

// Oldest change first, so a limited batch takes those waiting longest. Rows marked deleted are
// included on purpose.
QList<PlaybackRecord> SqlitePlaybackStore::dirtyRows(const UserId &user, int limit)
{
    auto s = m_sql.prepare(
        "SELECT " RECORD_COLUMNS
        " FROM playback_records WHERE user_id = ?1 AND dirty = 1 ORDER BY updated_at ASC LIMIT ?2");
    s.bind(1, key(user)).bind(2, qint64(std::max(limit, 0)));
    QList<PlaybackRecord> out;
    while (s.step())
        out << fromRow(s);
    return out;
}

qk::Future<void> SqlitePlaybackStore::clearDirty(const UserId &user, const QList<PlaybackRecord> &rows)
{
    return write([&] {
        const QString k = key(user);
        SqlTransaction tx(m_sql);
        for (const auto &r : rows) {
            // Matching updated_at keeps later edits dirty: a row read at 1000 and changed since
            // stands at 1001 or more, so it is not matched and goes out with the next upload.
            auto s =
                m_sql.prepare("UPDATE playback_records SET dirty = 0 WHERE user_id = ?1 AND show_id = ?2 "
                              "AND rss_guid = ?3 AND updated_at = ?4");
            s.bind(1, k).bind(2, r.showId).bind(3, r.rssGuid).bind(4, r.updatedAtMs);
            s.exec();
        }
        tx.commit();
    });
}

// Merges one server row. Runs inside the caller's transaction, which keeps the check and the write
// that follows it together.
void SqlitePlaybackStore::applyOne(const QString &k, const PlaybackRecord &r, bool deleted)
{
    {
        auto s = m_sql.prepare(
            "SELECT updated_at, dirty FROM playback_records WHERE user_id = ?1 AND show_id = ?2 "
            "AND rss_guid = ?3");
        s.bind(1, k).bind(2, r.showId).bind(3, r.rssGuid);
        // Only unsent local changes can hold off the server, and a tie goes to the local row:
        // dirty at 1500 survives a record of 1500 but not one of 1501. A clean row is replaced
        // even by an older record.
        if (s.step() && s.integer(1) != 0 && s.integer(0) >= r.updatedAtMs)
            return;
    }
    // The server already knows of this deletion, so the row goes for good, without a tombstone to
    // upload.
    if (deleted) {
        auto s = m_sql.prepare(
            "DELETE FROM playback_records WHERE user_id = ?1 AND show_id = ?2 AND rss_guid = ?3");
        s.bind(1, k).bind(2, r.showId).bind(3, r.rssGuid);
        s.exec();
        return;
    }
    // Stores the server's values as they are, including its updated_at without the usual step
    // forward, and leaves the row clean so that it is not sent back.
    auto s = m_sql.prepare(
        "INSERT INTO playback_records (user_id, show_id, rss_guid, title, audio_url, show_title, cover_url, "
        "duration_ms, explicit, sort_key, position_ms, played, played_at, updated_at, dirty, deleted) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 0, 0) "
        "ON CONFLICT (user_id, show_id, rss_guid) DO UPDATE SET title = excluded.title, "
        "audio_url = excluded.audio_url, show_title = excluded.show_title, cover_url = excluded.cover_url, "
        "duration_ms = excluded.duration_ms, explicit = excluded.explicit, sort_key = excluded.sort_key, "
        "position_ms = excluded.position_ms, played = excluded.played, played_at = excluded.played_at, "
        "updated_at = excluded.updated_at, dirty = 0, deleted = 0");
    s.bind(1, k).bind(2, r.showId).bind(3, r.rssGuid).bind(4, r.title).bind(5, r.audioUrl);
    s.bind(6, r.showTitle).bind(7, r.coverUrl).bind(8, r.durationMs).bind(9, r.isExplicit);
    s.bind(10, r.sortKey)
        .bind(11, r.positionMs)
        .bind(12, r.played)
        .bind(13, r.playedAtMs)
        .bind(14, r.updatedAtMs);
    s.exec();
}

qk::Future<void> SqlitePlaybackStore::applyServerRow(const UserId &user, const PlaybackRecord &record,
                                                     bool deleted)
{
    return write([&] {
        SqlTransaction tx(m_sql);
        applyOne(key(user), record, deleted);
        tx.commit();
    });
}

qk::Future<void> SqlitePlaybackStore::applyServerRows(const UserId &user,
                                                      const QList<std::pair<PlaybackRecord, bool>> &rows)
{
    return write([&] {
        const QString k = key(user);
        SqlTransaction tx(m_sql);
        // If one row fails, the exception skips the commit and the rows applied before it are
        // rolled back too.
        for (const auto &[record, deleted] : rows)
            applyOne(k, record, deleted);
        tx.commit();
    });
}

// A tombstone may go only once clearDirty has cleared its mark; removing a dirty one would lose
// the deletion before it was uploaded.
qk::Future<void> SqlitePlaybackStore::purgeConfirmedTombstones(const UserId &user)
{
    return write([&] {
        auto s =
            m_sql.prepare("DELETE FROM playback_records WHERE user_id = ?1 AND deleted = 1 AND dirty = 0");
        s.bind(1, key(user));
        s.exec();
    });
}

// A missing key and a stored NULL both come back as nullopt.
std::optional<QString> SqlitePlaybackStore::readMeta(const UserId &user, const QString &metaKey)
{
    auto s = m_sql.prepare("SELECT value FROM playback_meta WHERE user_id = ?1 AND key = ?2");
    s.bind(1, key(user)).bind(2, metaKey);
    if (!s.step())
        return std::nullopt;
    return s.optText(0);
}

qk::Future<void> SqlitePlaybackStore::writeMeta(const UserId &user, const QString &metaKey,
                                                const std::optional<QString> &value)
{
    return write([&] {
        // No value means the key is removed, so a later readMeta finds nothing. An empty string is
        // a value and is stored.
        if (!value) {
            auto s = m_sql.prepare("DELETE FROM playback_meta WHERE user_id = ?1 AND key = ?2");
            s.bind(1, key(user)).bind(2, metaKey);
            s.exec();
            return;
        }
        auto s =
            m_sql.prepare("INSERT OR REPLACE INTO playback_meta (user_id, key, value) VALUES (?1, ?2, ?3)");
        s.bind(1, key(user)).bind(2, metaKey).bind(3, *value);
        s.exec();
    });
}
