// A thin layer over one SQLite connection: prepared statements with bound parameters, kept for reuse,
// errors as exceptions, and transactions that roll back when left by an exception.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class SqlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SqlStatement
{
public:
    SqlStatement(sqlite3 *db, sqlite3_stmt *stmt)
        : m_db(db)
        , m_stmt(stmt)
    {}
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;
    // Resets the statement so that the cached copy can be used again.
    ~SqlStatement();

    SqlStatement &bind(int index, const QString &value);
    SqlStatement &bind(int index, const std::optional<QString> &value);
    SqlStatement &bind(int index, qint64 value);
    SqlStatement &bind(int index, int value) { return bind(index, qint64(value)); }
    SqlStatement &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqlStatement &bind(int index, const std::optional<qint64> &value);
    SqlStatement &bind(int index, double value);
    SqlStatement &bind(int index, const std::optional<double> &value);
    SqlStatement &bindNull(int index);

    // True while a row is available.
    bool step();
    // Runs the statement to its end.
    void exec();

    bool isNull(int column) const;
    // Whether the value is stored as an integer (not as text, a real or a blob).
    bool isInteger(int column) const;
    QString text(int column) const;
    std::optional<QString> optText(int column) const;
    qint64 integer(int column) const;
    std::optional<qint64> optInteger(int column) const;
    std::optional<double> optReal(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
};

class SqlConnection
{
public:
    enum class Mode
    {
        readWriteCreate,
        readOnly // an existing file, never written
    };
    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kBusyTimeoutMs = 5000;
    // Opens (or, read-write, creates) the file; throws SqlError when it cannot.
    explicit SqlConnection(const QString &path, Mode mode = Mode::readWriteCreate);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // A cached prepared statement; one user at a time.
    SqlStatement prepare(const char *sql);
    // Runs statements without parameters.
    void execScript(const char *sql);
    int userVersion();
    void setUserVersion(int version);
    bool hasColumn(const char *table, const char *column);
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
    std::map<std::string, sqlite3_stmt *> m_cache;
};

// BEGIN IMMEDIATE on construction; COMMIT by commit(); ROLLBACK when destroyed without it. Nested
// scopes join the outer transaction.
class SqlTransaction
{
public:
    explicit SqlTransaction(SqlConnection &db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;
    void commit();

private:
    SqlConnection &m_db;
    bool m_owner = false;
    bool m_done = false;
};

// The episode columns the playback tables share, in their order: show_id, rss_guid, title,
// audio_url, show_title, cover_url, duration_ms, explicit (columns 0 to 7 of a query).
template<typename Record>
void readEpisodeColumns(const SqlStatement &s, Record &r)
{
    r.showId = s.text(0);
    r.rssGuid = s.text(1);
    r.title = s.text(2);
    r.audioUrl = s.text(3);
    r.showTitle = s.optText(4);
    r.coverUrl = s.optText(5);
    r.durationMs = s.optInteger(6);
    r.isExplicit = s.integer(7) != 0;
}
