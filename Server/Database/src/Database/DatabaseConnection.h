#pragma once

#include "Database/DatabaseConnectionPool.h"

#include <QSqlDatabase>

#include <mutex>

namespace Nimbra {

// Makes every SQLite write of the process sequential.
std::mutex &sqliteWriteMutex();

// A scoped handle on one pooled connection, used on one thread. It takes the
// connection on first use and, when destroyed, rolls back what was not
// committed, gives back the SQLite write lock and returns the connection.
class DatabaseConnection
{
public:
    DatabaseConnection() = default;
    ~DatabaseConnection();

    DatabaseConnection(const DatabaseConnection &) = delete;
    DatabaseConnection &operator=(const DatabaseConnection &) = delete;

    // The connection in read-only or write mode; invalid when none could be
    // had. On SQLite write mode holds the process-wide write lock.
    QSqlDatabase database(bool readOnly);
    // A connection with a transaction begun; invalid when it did not begin.
    QSqlDatabase beginTransaction(bool readOnly);
    bool transaction(bool readOnly);
    // False when no transaction is open or the commit failed. SQLite's write
    // lock stays held until the handle returns to read-only mode or ends.
    bool commit();
    // Undoes the open transaction and keeps the connection and its mode.
    void rollback();
    void release();

    bool inTransaction() const { return m_inTransaction; }
    bool isReadOnly() const { return m_readOnly; }

private:
    void switchMode(bool readOnly);

    // Empty until the first use; an empty QSqlDatabase is not kept, since
    // every one of those shares one counter across all threads.
    DatabaseConnectionPool::Taken m_connection;
    bool m_inTransaction = false;
    bool m_readOnly = true;
};

} // namespace Nimbra
