#pragma once

#include "Database/DatabaseConnectionPool.h"

#include <QSqlDatabase>
#include <QStringList>

#include <mutex>

class QObject;
class QSqlDriver;
class QSqlError;

namespace Nimbra {

// Makes every SQLite write of the process sequential.
std::mutex &sqliteWriteMutex();

// A scoped handle on one pooled connection, used on one thread. It takes the
// connection on first use and, when destroyed, rolls back what was not
// committed, gives back the SQLite write lock and returns the connection.
//
// A connection that the database dropped (a restart, a killed session, an
// idle cut) is opened anew: when the handle takes it and its driver knows it
// closed, and when a statement on it fails for the loss outside a
// transaction (reopenAfterLoss, used by SqlQuery to run the statement again).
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

    // The handle that holds the driver's connection; null for a connection
    // that no handle holds.
    static DatabaseConnection *holding(const QSqlDriver *driver);
    // After a statement on the held connection failed with the error: when
    // the connection was lost and nothing of the session would be lost with
    // it (no transaction, no named locks, not pinned), it is opened anew and
    // returned, so that the statement can run again on it; otherwise, and
    // while the database cannot be reached, invalid.
    QSqlDatabase reopenAfterLoss(const QSqlError &error);
    // The caller keeps a transaction or a lock of its own on the connection:
    // statements that find it lost fail rather than run again elsewhere,
    // until the handle ends.
    void pinSession() { m_pinned = true; }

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
    class HolderNote;
    static HolderNote *holderNote(const QObject *driver);

    void switchMode(bool readOnly);
    void noteHolder();

    // Empty until the first use; an empty QSqlDatabase is not kept, since
    // every one of those shares one counter across all threads.
    DatabaseConnectionPool::Taken m_connection;
    bool m_inTransaction = false;
    bool m_readOnly = true;
    // Where the held connection names this handle as its holder.
    HolderNote *m_holderNote = nullptr;
    bool m_pinned = false;
    // The last attempt to open the connection anew failed: the statements
    // of this handle do not try again.
    bool m_unreachable = false;
    QStringList m_lockedNames;
};

} // namespace Nimbra
