// The playback database: listening state, the play queue's marks and the download records, in one
// SQLite file in the application-support folder. One connection per file for the whole process.
#pragma once

#include "platform/future.h"
#include "services/playback/sql_connection.h"

#include <QString>

#include <memory>

class PlaybackDatabase
{
public:
    static constexpr int kSchemaVersion = 3;
    static constexpr const char *kFileName = "quokka_playback.db";

    // Opens the file at path (creating its folder), switches it to write-ahead logging and brings
    // the schema up to date. Throws SqlError when any of it fails.
    static std::shared_ptr<PlaybackDatabase> openFile(const QString &path);

    // The process-wide database: opens quokka_playback.db in folder unless one is already held.
    // Never fails to its caller: a failure is logged and leaves nothing held.
    static qk::Future<void> open(const QString &folder);
    static std::shared_ptr<PlaybackDatabase> held();
    static bool isOpen() { return bool(held()); }
    // Forgets the held database (tests and the full reset).
    static void release();
    // Deletes every row of the three tables in one transaction; false when nothing is held or a
    // statement failed.
    static bool wipe();

    // Brings the schema to kSchemaVersion. Each step runs in one transaction and tolerates a column
    // that an interrupted earlier run already added.
    static void migrate(SqlConnection &db);

    SqlConnection &connection() { return m_db; }
    bool wipeRows();

private:
    explicit PlaybackDatabase(const QString &path)
        : m_db(path)
    {}
    SqlConnection m_db;
};
