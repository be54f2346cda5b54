#pragma once

#include "Database/DatabaseConnectionPool.h"

#include <QSqlDatabase>
#include <QStringList>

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

    // Whether the held connection still answers; false without one.
    bool isAlive();
    // Opens the held connection anew after the database dropped it; takes
    // one when none is held. False while the database cannot be reached.
    bool reconnect();

    // Session-wide named locks, taken in a fixed order and outside a
    // transaction, so that writers of one thing wait for each other and the
    // snapshot of the one that waited is taken after the wait: PostgreSQL's
    // advisory locks, MySQL's named locks; SQLite's writers take turns
    // anyway. False when the connection failed; the locks taken are kept
    // until unlockNames or the connection ends.
    bool lockNames(const QStringList &names);
    void unlockNames();

    bool inTransaction() const { return m_inTransaction; }
    bool isReadOnly() const { return m_readOnly; }

private:
    void switchMode(bool readOnly);

    // Empty until the first use; an empty QSqlDatabase is not kept, since
    // every one of those shares one counter across all threads.
    DatabaseConnectionPool::Taken m_connection;
    bool m_inTransaction = false;
    bool m_readOnly = true;
    QStringList m_lockedNames;
};

} // namespace Nimbra
