/*
 * Wraps the SQLite C calls so that an error code becomes an SqlError and cleanup follows scope. A
 * connection compiles each SQL text once and keeps it; prepare lends it out as an SqlStatement,
 * which is bound, stepped and read, then reset when it goes out of scope. Parameters count from 1
 * and result columns from 0. A transaction scope begins only if none is running, so functions that
 * open their own can call each other.
 */
#include "services/playback/sql_connection.h"

#include <sqlite3.h>

namespace {

// The message belongs to the latest call on the connection, so this must run before any other
// SQLite call on it.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw SqlError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

} // namespace

// Only resets, since the connection owns the compiled statement and finalizes it. A reset alone
// keeps the bound values, so they are cleared too; otherwise a parameter left unbound next time
// would carry the old value instead of NULL.
SqlStatement::~SqlStatement()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

SqlStatement &SqlStatement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
    // returns, before the statement is stepped. A null QString is stored as empty text; only an
    // empty optional gives NULL.
    if (sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

SqlStatement &SqlStatement::bind(int index, const std::optional<QString> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqlStatement &SqlStatement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

SqlStatement &SqlStatement::bind(int index, const std::optional<qint64> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqlStatement &SqlStatement::bind(int index, double value)
{
    if (sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

SqlStatement &SqlStatement::bind(int index, const std::optional<double> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqlStatement &SqlStatement::bindNull(int index)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool SqlStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reached for everything but a row or the end, including a lock still held after the busy
    // timeout.
    fail(m_db, "step");
}

void SqlStatement::exec()
{
    while (step()) {
    }
}

bool SqlStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString SqlStatement::text(int column) const
{
    // The text must be fetched before its byte count, because fetching may convert the value and
    // change its length.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column)) : QString();
}

std::optional<QString> SqlStatement::optText(int column) const
{
    // The type is asked first, since SQLite leaves it undefined once text() has converted the
    // value.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

bool SqlStatement::isInteger(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

qint64 SqlStatement::integer(int column) const
{
    // NULL reads as 0 here; optInteger tells the two apart.
    return sqlite3_column_int64(m_stmt, column);
}

std::optional<qint64> SqlStatement::optInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

std::optional<double> SqlStatement::optReal(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return sqlite3_column_double(m_stmt, column);
}

SqlConnection::SqlConnection(const QString &path, Mode mode)
{
    const int flags =
        mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so two threads must
    // not use it at the same time.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string msg = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        // A failed open can still leave a handle, and the destructor does not run when a
        // constructor throws, so it is closed here, after its message has been copied.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError("open: " + msg);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Another connection's write (a second process, a reader finishing its checkpoint) holds the lock
    // for moments: wait for it rather than fail at once with "database is locked".
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

SqlConnection::~SqlConnection()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto &[sql, stmt] : m_cache)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

// Equal SQL text yields the same compiled statement, so two live SqlStatement objects with one
// text would disturb each other's bindings and position. End the first one's scope before
// preparing that text again.
SqlStatement SqlConnection::prepare(const char *sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            fail(m_db, "prepare");
        it = m_cache.emplace(sql, stmt).first;
    }
    return SqlStatement(m_db, it->second);
}

void SqlConnection::execScript(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errmsg(m_db);
        sqlite3_free(err);
        throw SqlError(msg);
    }
}

int SqlConnection::userVersion()
{
    auto s = prepare("PRAGMA user_version");
    // A file whose version was never set reads as 0.
    return s.step() ? int(s.integer(0)) : 0;
}

void SqlConnection::setUserVersion(int version)
{
    // PRAGMA takes no bound parameters; the value is our own integer.
    execScript(("PRAGMA user_version = " + std::to_string(version)).c_str());
}

bool SqlConnection::hasColumn(const char *table, const char *column)
{
    auto s = prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    s.bind(1, QString::fromLatin1(table)).bind(2, QString::fromLatin1(column));
    return s.step();
}

SqlTransaction::SqlTransaction(SqlConnection &db)
    : m_db(db)
{
    // Autocommit is off while a transaction runs, so a nested scope does not become owner and
    // leaves both COMMIT and ROLLBACK to the outer one. BEGIN IMMEDIATE takes the write lock at
    // once, so a scope that reads first and then writes cannot lose it in between.
    if (sqlite3_get_autocommit(db.handle())) {
        db.execScript("BEGIN IMMEDIATE");
        m_owner = true;
    }
}

SqlTransaction::~SqlTransaction()
{
    if (m_owner && !m_done) {
        // The destructor may run while another exception unwinds, and a second one leaving it
        // would end the process.
        try {
            m_db.execScript("ROLLBACK");
        } catch (...) {
        }
    }
}

void SqlTransaction::commit()
{
    if (m_owner && !m_done)
        m_db.execScript("COMMIT");
    // Set only after COMMIT succeeded; if that throws, the destructor still rolls back.
    m_done = true;
}
