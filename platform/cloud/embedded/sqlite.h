// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace voxlet::cloud::embedded {

// An SQLite failure with its result code (SQLITE_BUSY, SQLITE_CORRUPT, ...).
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const QString& message);
    int code() const { return m_code; }

private:
    int m_code;
};

// One prepared statement; every value is bound, never spliced into the SQL text.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql);
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, qint64 value);
    Statement& bind(int index, double value);
    Statement& bind(int index, const QString& value);
    Statement& bindBlob(int index, const QByteArray& value);

    // Runs to the next row; false when the statement is done.
    bool step();
    void reset();

    int columnType(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

class Connection
{
public:
    // Opens (creating when asked) the database file.
    Connection(const QString& path, bool create);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    void exec(const char* sql);
    Statement prepare(const char* sql) { return Statement(m_db, sql); }
    qint64 lastInsertId() const;
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
    void setBusyTimeout(int milliseconds);
    // Ends every wait for a lock at once while `abandoned` is set, from any thread; null for none.
    void setAbandonFlag(const std::atomic<bool>* abandoned) { m_abandoned = abandoned; }

private:
    static int onBusy(void* self, int attempt);

    sqlite3* m_db = nullptr;
    std::chrono::milliseconds m_lockWait {0};
    std::chrono::steady_clock::time_point m_waitStarted;
    const std::atomic<bool>* m_abandoned = nullptr;
};

// A transaction that rolls back unless committed. A write transaction takes the write lock
// at once, so two writers queue on the busy timeout instead of failing mid-way.
class Transaction
{
public:
    Transaction(Connection& connection, bool write);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& m_connection;
    bool m_open = true;
};

} // namespace voxlet::cloud::embedded
