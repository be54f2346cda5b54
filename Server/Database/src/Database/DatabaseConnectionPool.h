#pragma once

#include "Database/DatabaseSettings.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Nimbra {

// The one process-wide pool of named, reused connections. It opens at most
// the configured number of connections; a taker that finds all of them held
// waits for one to come back, and gives up after the wait limit.
//
// A thread keeps the last connection it gave back in a parking place of its
// own and takes it again without touching anything shared, so a connection
// normally stays on the thread that opened it. Connections that pass between
// threads go through the shared idle list, detached from their thread there.
// Once a taker has found the pool short, threads stop parking: every
// connection is then given back to the idle list, and one still parked by an
// idle thread is closed and opened anew for the taker, since Qt lets only
// its own thread hand it over.
class DatabaseConnectionPool : public std::enable_shared_from_this<DatabaseConnectionPool>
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

    // A connection handed out by take, with the pool it belongs to.
    struct Taken
    {
        std::optional<QSqlDatabase> database;
        int pool = 0;
        bool sqlite = false;
    };
    // A connection of the installed pool for the calling thread: the one it
    // parked when it has one, else as acquire gives; empty when none.
    static Taken take();
    // Gives a connection that take handed out back to the pool it came from
    // (closed when that pool is gone) and empties the record.
    static void giveBack(Taken &taken);

    // An idle or a newly opened connection; invalid when none could be had.
    QSqlDatabase acquire();
    // Hands a connection taken from this pool back; one of another pool is
    // closed instead.
    void put(QSqlDatabase database);
    bool owns(const QSqlDatabase &database) const;

    const DatabaseSettings &settings() const { return m_settings; }
    // Connections opened or being opened: held, idle or parked.
    int openConnectionCount() const;

private:
    // A thread's parking place, shared between that thread and the pool.
    class Parking;
    // The calling thread's parking place and the pool it belongs to.
    struct ThreadEntry;
    static ThreadEntry &threadEntry();
    // Ends the calling thread's entry with its QThread's own storage.
    struct ThreadEnd;
    static void leaveAtThreadEnd();

    QSqlDatabase open(int number);
    QSqlDatabase acquireShared();
    void putShared(QSqlDatabase database);
    // The calling thread's parking place here, made on first use; null for a
    // pool that no shared pointer owns.
    Parking *parking();
    bool park(const QSqlDatabase &database);
    void leave(const std::shared_ptr<Parking> &parking, std::optional<QSqlDatabase> parked);
    std::optional<QSqlDatabase> stealParked();

    const DatabaseSettings m_settings;
    const int m_generation;
    const QString m_namePrefix;
    const bool m_sqlite;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    QList<QSqlDatabase> m_idle;
    std::vector<std::shared_ptr<Parking>> m_parkings;
    int m_counter = 0;
    int m_open = 0;
    // Set for good once a taker found every connection held or parked.
    std::atomic<bool> m_short{false};
};

// Closes a connection that no pool takes back and forgets its name.
void discardDatabaseConnection(QSqlDatabase &database);

// Gives a connection back to the installed pool, then drops the caller's
// handle on it.
void returnDatabaseConnection(QSqlDatabase &database);

} // namespace Nimbra
