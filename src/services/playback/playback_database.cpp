/*
 * Opens the SQLite database for playback records and downloads, brings its tables up to the
 * current schema and keeps one instance for the whole process. open goes through openFile, which
 * sets the journal mode and runs the migrations before the database is handed out. Later callers
 * fetch the instance through held, which is null before a successful open and after release. wipe
 * empties the tables but leaves the schema in place.
 */
#include "services/playback/playback_database.h"

#include "services/logger/app_logger.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Returned by reference because open assigns to this one pointer and release resets it.
std::shared_ptr<PlaybackDatabase> &holder()
{
    static std::shared_ptr<PlaybackDatabase> db;
    return db;
}

// The pending index covers only rows that have a sort_key, so a query has to exclude null keys to
// make use of it.
void migrateToV1(SqlConnection &db)
{
    db.execScript(
        "CREATE TABLE IF NOT EXISTS playback_records ("
        " user_id TEXT NOT NULL,"
        " show_id TEXT NOT NULL,"
        " rss_guid TEXT NOT NULL,"
        " title TEXT NOT NULL,"
        " audio_url TEXT NOT NULL,"
        " show_title TEXT,"
        " cover_url TEXT,"
        " duration_ms INTEGER,"
        " explicit INTEGER NOT NULL DEFAULT 0,"
        " sort_key REAL,"
        " position_ms INTEGER NOT NULL DEFAULT 0,"
        " played INTEGER NOT NULL DEFAULT 0,"
        " played_at INTEGER,"
        " updated_at INTEGER NOT NULL,"
        " PRIMARY KEY (user_id, show_id, rss_guid));"
        "CREATE INDEX IF NOT EXISTS idx_playback_pending ON playback_records (user_id, sort_key)"
        " WHERE sort_key IS NOT NULL;"
        "CREATE INDEX IF NOT EXISTS idx_playback_updated ON playback_records (user_id, updated_at DESC);"
        "CREATE TABLE IF NOT EXISTS playback_meta ("
        " user_id TEXT NOT NULL,"
        " key TEXT NOT NULL,"
        " value TEXT,"
        " PRIMARY KEY (user_id, key));");
}

// SQLite has no IF NOT EXISTS for added columns, hence the checks. The default is required,
// because existing rows need a value for a NOT NULL column.
void migrateToV2(SqlConnection &db)
{
    if (!db.hasColumn("playback_records", "dirty"))
        db.execScript("ALTER TABLE playback_records ADD COLUMN dirty INTEGER NOT NULL DEFAULT 0");
    if (!db.hasColumn("playback_records", "deleted"))
        db.execScript("ALTER TABLE playback_records ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0");
}

// Downloads have no user_id, unlike playback records, so one row per episode serves every user of
// the database.
void migrateToV3(SqlConnection &db)
{
    db.execScript(
        "CREATE TABLE IF NOT EXISTS episode_downloads ("
        " show_id TEXT NOT NULL,"
        " rss_guid TEXT NOT NULL,"
        " title TEXT NOT NULL,"
        " audio_url TEXT NOT NULL,"
        " show_title TEXT,"
        " cover_url TEXT,"
        " duration_ms INTEGER,"
        " explicit INTEGER NOT NULL DEFAULT 0,"
        " state INTEGER NOT NULL DEFAULT 0,"
        " audio_path TEXT NOT NULL,"
        " audio_bytes INTEGER NOT NULL DEFAULT 0,"
        " cover_path TEXT,"
        " subtitle_meta TEXT,"
        " created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL,"
        " PRIMARY KEY (show_id, rss_guid));"
        "CREATE INDEX IF NOT EXISTS idx_episode_downloads_audio_url ON episode_downloads (audio_url);");
}

} // namespace

std::shared_ptr<PlaybackDatabase> PlaybackDatabase::openFile(const QString &path)
{
    // SQLite creates a missing file but not the folder around it.
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw SqlError("cannot create folder " + info.absolutePath().toStdString());
    std::shared_ptr<PlaybackDatabase> db(new PlaybackDatabase(path));
    // Readers never block the writer, and a crash mid-write leaves the last commit intact.
    db->m_db.execScript("PRAGMA journal_mode=WAL");
    // Together with WAL this skips the sync at each commit: a power cut may lose the latest
    // commits but does not corrupt the file.
    db->m_db.execScript("PRAGMA synchronous=NORMAL");
    migrate(db->m_db);
    return db;
}

qk::Future<void> PlaybackDatabase::open(const QString &folder)
{
    // While a database is held, a call with another folder changes nothing; release has to come
    // first.
    if (holder())
        return qk::Future<void>::ready();
    try {
        // If openFile throws, the holder stays empty and a later call can try again. The returned
        // future does not show the failure, so callers have to check held.
        holder() = openFile(QDir(folder).filePath(QString::fromLatin1(kFileName)));
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Playback database open failed; queue runs degraded"), e);
    }
    return qk::Future<void>::ready();
}

std::shared_ptr<PlaybackDatabase> PlaybackDatabase::held()
{
    return holder();
}

void PlaybackDatabase::release()
{
    // Drops only the holder's share; the database stays open while anyone still has a pointer from
    // held.
    holder().reset();
}

bool PlaybackDatabase::wipe()
{
    // The local copy keeps the database alive until the rows are gone, even if the holder is reset
    // meanwhile.
    auto db = holder();
    return db && db->wipeRows();
}

bool PlaybackDatabase::wipeRows()
{
    try {
        // One transaction for all three tables, so a failure partway leaves every row in place.
        SqlTransaction tx(m_db);
        m_db.execScript(
            "DELETE FROM playback_records; DELETE FROM playback_meta; DELETE FROM episode_downloads;");
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Playback database wipe failed"), QString::fromUtf8(e.what()));
        return false;
    }
}

void PlaybackDatabase::migrate(SqlConnection &db)
{
    using Step = void (*)(SqlConnection &);
    // Step n sits at index n - 1. A new step goes at the end, together with a higher
    // kSchemaVersion, which must not exceed the number of entries.
    static constexpr Step steps[] = {migrateToV1, migrateToV2, migrateToV3};
    // A file at version 1 skips the first round and runs steps 2 and 3. Each has its own
    // transaction, so if step 3 fails the file stays at version 2 and the next open resumes there.
    for (int target = 1; target <= kSchemaVersion; ++target) {
        SqlTransaction tx(db);
        // Read inside the transaction, so a second connection migrating at the same time cannot
        // run a step twice.
        if (db.userVersion() >= target)
            continue;
        steps[target - 1](db);
        // Written in the same transaction as the step, so the version cannot get ahead of the
        // tables or fall behind them.
        db.setUserVersion(target);
        tx.commit();
    }
}
