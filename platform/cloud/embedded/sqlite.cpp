// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/sqlite.h"

#include <algorithm>
#include <sqlite3.h>
#include <utility>

namespace voxlet::cloud::embedded {

namespace {

// Wraps SQLite's C handles in objects that free them and turns result codes into SqliteError. A
// Connection opens the file and makes Statements, which are bound, stepped and read by column; a
// Transaction brackets them and rolls back on the way out unless committed. Statements keep the
// raw database handle, so they must be destroyed before their Connection. Waiting for locks goes
// through onBusy, which reads the time limit and the abandon flag from the Connection.
void check(sqlite3* db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw SqliteError(rc, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

} // namespace

SqliteError::SqliteError(int code, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_code(code)
{
}

Statement::Statement(sqlite3* db, const char* sql)
    : m_db(db)
{
    // On failure SQLite leaves the statement null, so nothing needs freeing though the destructor
    // will not run.
    check(m_db, sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr));
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_statement(std::exchange(other.m_statement, nullptr))
{
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

Statement& Statement::bind(int index, qint64 value)
{
    check(m_db, sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    check(m_db, sqlite3_bind_double(m_statement, index, value));
    return *this;
}

Statement& Statement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone when this method returns.
    check(m_db, sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bindBlob(int index, const QByteArray& value)
{
    check(m_db, sqlite3_bind_blob(m_statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    check(m_db, rc);
    return rc == SQLITE_ROW;
}

// Needed before binding again for another run. The result of sqlite3_reset only repeats a failure
// that step has already thrown, and the bindings are cleared because a reset alone keeps them.
void Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int Statement::columnType(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString Statement::text(int column) const
{
    // The text is fetched before its length: the fetch may convert the value to UTF-8, and the
    // byte count must describe the converted form. NULL gives an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

QByteArray Statement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

Connection::Connection(const QString& path, bool create)
{
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it at the
    // same time.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still leave a handle. Its message is read first, then it is closed
        // here, because the destructor does not run after a throwing constructor.
        const QString message = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close(m_db);
        throw SqliteError(rc, message);
    }
    // Keeps codes to their primary values, so callers can compare with SQLITE_CORRUPT directly.
    sqlite3_extended_result_codes(m_db, 0);
    // SQLite keeps this address, so the object must not move while the connection is open.
    sqlite3_busy_handler(m_db, &Connection::onBusy, this);
}

Connection::~Connection()
{
    sqlite3_close(m_db);
}

void Connection::exec(const char* sql)
{
    check(m_db, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

qint64 Connection::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

void Connection::setBusyTimeout(int milliseconds)
{
    m_lockWait = std::chrono::milliseconds(std::max(0, milliseconds));
}

int Connection::onBusy(void* self, int attempt)
{
    // Short naps rather than SQLite's own timeout, so that a wait can be abandoned from outside.
    constexpr int napMs = 5;
    auto* connection = static_cast<Connection*>(self);
    const auto now = std::chrono::steady_clock::now();
    // Attempt 0 marks a new wait and restarts the clock. With a limit of 12 ms and naps of 5 ms,
    // the wait ends at about 15 ms; with 0 it ends at once.
    if (attempt == 0)
        connection->m_waitStarted = now;
    if (connection->m_abandoned && connection->m_abandoned->load())
        return 0;
    if (now - connection->m_waitStarted >= connection->m_lockWait)
        return 0;
    sqlite3_sleep(napMs);
    return 1;
}

Transaction::Transaction(Connection& connection, bool write)
    : m_connection(connection)
{
    m_connection.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    if (m_open) {
        try {
            m_connection.exec("ROLLBACK");
        } catch (const SqliteError&) {
            // Nothing left to undo: SQLite already rolled the transaction back on the error.
        }
    }
}

void Transaction::commit()
{
    m_connection.exec("COMMIT");
    // Reached only if COMMIT succeeded; after a failed one the destructor still rolls back.
    m_open = false;
}

} // namespace voxlet::cloud::embedded
