#pragma once

#include "Database/DatabaseSettings.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Nimbra {

// The one process-wide pool of named, reused connections. It opens at most
// the configured number of connections; a taker that finds all of them held
// waits for one to come back, and gives up after the wait limit.
class DatabaseConnectionPool
{
public:
    explicit DatabaseConnectionPool(const DatabaseSettings &settings);
    ~DatabaseConnectionPool();

    DatabaseConnectionPool(const DatabaseConnectionPool &) = delete;
    DatabaseConnectionPool &operator=(const DatabaseConnectionPool &) = delete;

    // Replaces the installed pool by an empty one over the settings.
    static void install(const DatabaseSettings &settings);
    static void uninstall();
    static std::shared_ptr<DatabaseConnectionPool> instance();
    // The installed pool's dialect, 0 without a pool.
    static int databaseType();

    // How long a taker waits for a held connection to come back.
    static void setAcquireTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds acquireTimeout();

    // An idle or a newly opened connection; invalid when none could be had.
    QSqlDatabase acquire();
    // Hands a connection taken from this pool back; one of another pool is
    // closed instead.
    void put(QSqlDatabase database);
    bool owns(const QSqlDatabase &database) const;

    const DatabaseSettings &settings() const { return m_settings; }
    int openConnectionCount() const;

private:
    QSqlDatabase open(int number);

    const DatabaseSettings m_settings;
    const int m_generation;
    const QString m_namePrefix;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    QList<QSqlDatabase> m_idle;
    int m_counter = 0;
    // Connections opened or being opened, held or idle.
    int m_open = 0;
};

// Closes a connection that no pool takes back and forgets its name.
void discardDatabaseConnection(QSqlDatabase &database);

// Gives a connection back to the installed pool, then drops the caller's
// handle on it.
void returnDatabaseConnection(QSqlDatabase &database);

} // namespace Nimbra
