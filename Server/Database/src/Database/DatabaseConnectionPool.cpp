#include "Database/DatabaseConnectionPool.h"

#include "Log/Log.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QThreadStorage>

#include <algorithm>
#include <thread>

namespace Nimbra {

namespace {

std::mutex installMutex;
std::shared_ptr<DatabaseConnectionPool> installedPool;
// The installed pool's generation and type, readable without the mutex;
// 0 without a pool.
std::atomic<int> installedGeneration{0};
std::atomic<int> installedType{0};
std::atomic<int> poolGenerations{0};
std::atomic<long long> acquireTimeoutMs{30000};

// A connection in the shared idle list belongs to no thread, so that the
// next taker can adopt it for its own; Qt lets only the owning thread give an
// object away and any thread take one that has no owner.
void detachFromThread(const QSqlDatabase &database)
{
    QSqlDriver *driver = database.driver();
    if (driver && driver->thread() == QThread::currentThread())
        driver->moveToThread(nullptr);
}

bool ownedByThisThread(const QSqlDatabase &database)
{
    const QSqlDriver *driver = database.driver();
    return driver && driver->thread() == QThread::currentThread();
}

// False for a connection that another thread still owns: only that thread
// could give it away.
bool adoptable(const QSqlDatabase &database)
{
    const QSqlDriver *driver = database.driver();
    return driver && (driver->thread() == nullptr || driver->thread() == QThread::currentThread());
}

void adoptIntoThread(const QSqlDatabase &database)
{
    QSqlDriver *driver = database.driver();
    if (driver && driver->thread() == nullptr)
        driver->moveToThread(QThread::currentThread());
}

} // namespace

// Holds at most one connection for its thread. The owning thread and the
// pool (which empties it when a taker runs short or when the pool ends) meet
// under a spin lock that is held only to move a QSqlDatabase in or out.
class DatabaseConnectionPool::Parking
{
public:
    Parking(std::weak_ptr<DatabaseConnectionPool> pool, DatabaseConnectionPool *owner)
        : pool(std::move(pool))
        , owner(owner)
    {
    }

    void lock()
    {
        while (m_locked.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }

    void unlock() { m_locked.store(false, std::memory_order_release); }

    // Under the lock: the parked connection, if any, taken out.
    std::optional<QSqlDatabase> takeLocked()
    {
        std::optional<QSqlDatabase> taken;
        if (database) {
            taken = std::move(database);
            database.reset();
        }
        return taken;
    }

    // Parks the connection when the place is open and free, the pool still
    // lets threads park and the connection belongs to this thread (a handle
    // may end on another thread than the one it was used on).
    bool park(const QSqlDatabase &connection)
    {
        if (!ownedByThisThread(connection))
            return false;
        lock();
        // The owner is alive while the place is open: the pool closes every
        // place under this lock before it ends.
        const bool parked = !closed && !database && !owner->m_short.load(std::memory_order_relaxed);
        if (parked)
            database = connection;
        unlock();
        return parked;
    }

    std::optional<QSqlDatabase> take()
    {
        lock();
        std::optional<QSqlDatabase> taken;
        if (!closed)
            taken = takeLocked();
        unlock();
        return taken;
    }

    const std::weak_ptr<DatabaseConnectionPool> pool;
    DatabaseConnectionPool *const owner;
    // Guarded by the lock.
    std::optional<QSqlDatabase> database;
    bool closed = false;

private:
    std::atomic<bool> m_locked{false};
};

namespace {

// Set once the thread's entry has ended: a plain flag stays readable while
// the rest of the thread's storage ends.
thread_local bool threadEntryEnded = false;

} // namespace

struct DatabaseConnectionPool::ThreadEntry
{
    ~ThreadEntry()
    {
        leave();
        threadEntryEnded = true;
    }

    // Gives the parked connection back to its pool and closes the place; a
    // thread that ends leaves no connection behind.
    void leave()
    {
        if (!parking)
            return;
        const std::shared_ptr<Parking> place = std::move(parking);
        parking.reset();
        generation = 0;
        place->lock();
        std::optional<QSqlDatabase> parked = place->takeLocked();
        place->closed = true;
        place->unlock();
        if (const std::shared_ptr<DatabaseConnectionPool> pool = place->pool.lock())
            pool->leave(place, std::move(parked));
        else if (parked)
            discardDatabaseConnection(*parked);
    }

    int generation = 0;
    std::shared_ptr<Parking> parking;
};

DatabaseConnectionPool::ThreadEntry &DatabaseConnectionPool::threadEntry()
{
    thread_local ThreadEntry entry;
    return entry;
}

// Qt ends a QThread's own storage before wait() lets anyone go on, C++ ends
// thread_local objects only after: without this, a thread that was waited
// for could still be giving its connection back, or ending the last owner
// of its pool, while the process ends Qt's connection registry.
struct DatabaseConnectionPool::ThreadEnd
{
    ~ThreadEnd()
    {
        if (!threadEntryEnded)
            threadEntry().leave();
    }
};

void DatabaseConnectionPool::leaveAtThreadEnd()
{
    static QThreadStorage<ThreadEnd *> ends;
    if (!ends.hasLocalData())
        ends.setLocalData(new ThreadEnd);
}

DatabaseConnectionPool::DatabaseConnectionPool(const DatabaseSettings &settings)
    : m_settings(settings)
    , m_generation(++poolGenerations)
    , m_namePrefix(QStringLiteral("%1.").arg(m_generation))
    , m_sqlite(settings.driver() == QLatin1String("QSQLITE"))
{
}

DatabaseConnectionPool::~DatabaseConnectionPool()
{
    // Held connections are closed by their handles; the idle and parked ones
    // end here.
    std::vector<std::shared_ptr<Parking>> parkings;
    QList<QSqlDatabase> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        parkings.swap(m_parkings);
        idle.swap(m_idle);
    }
    for (const std::shared_ptr<Parking> &place : parkings) {
        place->lock();
        if (std::optional<QSqlDatabase> parked = place->takeLocked())
            idle.append(*parked);
        place->closed = true;
        place->unlock();
    }
    QStringList idleNames;
    for (QSqlDatabase &database : idle) {
        idleNames.append(database.connectionName());
        database.close();
    }
    idle.clear();
    for (const QString &name : idleNames)
        QSqlDatabase::removeDatabase(name);
}

void DatabaseConnectionPool::install(const DatabaseSettings &settings)
{
    auto pool = std::make_shared<DatabaseConnectionPool>(settings);
    std::shared_ptr<DatabaseConnectionPool> previous;
    {
        std::lock_guard<std::mutex> lock(installMutex);
        previous = std::move(installedPool);
        installedGeneration = pool->m_generation;
        installedType = int(settings.type());
        installedPool = std::move(pool);
    }
}

void DatabaseConnectionPool::uninstall()
{
    std::shared_ptr<DatabaseConnectionPool> previous;
    {
        std::lock_guard<std::mutex> lock(installMutex);
        previous = std::move(installedPool);
        installedGeneration = 0;
        installedType = 0;
    }
}

std::shared_ptr<DatabaseConnectionPool> DatabaseConnectionPool::instance()
{
    std::lock_guard<std::mutex> lock(installMutex);
    return installedPool;
}

int DatabaseConnectionPool::databaseType()
{
    return installedType.load(std::memory_order_acquire);
}

void DatabaseConnectionPool::setAcquireTimeout(std::chrono::milliseconds timeout)
{
    acquireTimeoutMs = timeout.count();
}

std::chrono::milliseconds DatabaseConnectionPool::acquireTimeout()
{
    return std::chrono::milliseconds(acquireTimeoutMs.load());
}

int DatabaseConnectionPool::openConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

DatabaseConnectionPool::Taken DatabaseConnectionPool::take()
{
    Taken taken;
    // The common case touches nothing that another thread writes: the
    // installed pool is recognised by its generation, and the connection
    // comes from this thread's own parking place.
    ThreadEntry &entry = threadEntry();
    const int installed = installedGeneration.load(std::memory_order_acquire);
    if (installed != 0 && entry.generation == installed) {
        Parking &place = *entry.parking;
        place.lock();
        if (!place.closed) {
            taken.database = place.takeLocked();
            taken.sqlite = place.owner->m_sqlite;
        }
        place.unlock();
        if (taken.database) {
            taken.pool = installed;
            return taken;
        }
    }
    const std::shared_ptr<DatabaseConnectionPool> pool = instance();
    if (!pool)
        return taken;
    QSqlDatabase database = pool->acquire();
    if (database.databaseName().isEmpty()) {
        if (database.isValid())
            pool->put(database);
        return taken;
    }
    taken.database = database;
    taken.pool = pool->m_generation;
    taken.sqlite = pool->m_sqlite;
    return taken;
}

void DatabaseConnectionPool::giveBack(Taken &taken)
{
    if (!taken.database)
        return;
    ThreadEntry &entry = threadEntry();
    std::shared_ptr<DatabaseConnectionPool> pool;
    if (entry.generation == taken.pool && entry.parking) {
        if (entry.parking->park(*taken.database)) {
            taken.database.reset();
            taken.pool = 0;
            return;
        }
        pool = entry.parking->pool.lock();
    } else {
        pool = instance();
        if (pool && pool->m_generation != taken.pool)
            pool.reset();
    }
    if (pool)
        pool->putShared(*taken.database);
    else
        discardDatabaseConnection(*taken.database);
    taken.database.reset();
    taken.pool = 0;
}

DatabaseConnectionPool::Parking *DatabaseConnectionPool::parking()
{
    ThreadEntry &entry = threadEntry();
    if (entry.generation == m_generation)
        return entry.parking.get();
    std::weak_ptr<DatabaseConnectionPool> self = weak_from_this();
    if (self.expired())
        return nullptr;
    entry.leave();
    auto place = std::make_shared<Parking>(std::move(self), this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parkings.push_back(place);
    }
    entry.generation = m_generation;
    entry.parking = std::move(place);
    leaveAtThreadEnd();
    return entry.parking.get();
}

bool DatabaseConnectionPool::park(const QSqlDatabase &database)
{
    ThreadEntry &entry = threadEntry();
    return entry.generation == m_generation && entry.parking && entry.parking->park(database);
}

void DatabaseConnectionPool::leave(const std::shared_ptr<Parking> &parking, std::optional<QSqlDatabase> parked)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parkings.erase(std::remove(m_parkings.begin(), m_parkings.end(), parking), m_parkings.end());
    }
    if (parked)
        putShared(*parked);
}

std::optional<QSqlDatabase> DatabaseConnectionPool::stealParked()
{
    for (const std::shared_ptr<Parking> &place : m_parkings)
        if (std::optional<QSqlDatabase> parked = place->take())
            return parked;
    return std::nullopt;
}

QSqlDatabase DatabaseConnectionPool::acquire()
{
    if (Parking *place = parking())
        if (std::optional<QSqlDatabase> parked = place->take())
            return *parked;
    return acquireShared();
}

QSqlDatabase DatabaseConnectionPool::acquireShared()
{
    const int limit = std::max(1, m_settings.maxConnections());
    const auto deadline = std::chrono::steady_clock::now() + acquireTimeout();
    std::optional<QSqlDatabase> replaced;
    int number = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool expired = false;
        for (;;) {
            if (!m_idle.isEmpty()) {
                const QSqlDatabase database = m_idle.takeFirst();
                if (!adoptable(database)) {
                    // Given back on a thread that did not own it: opened anew.
                    replaced = database;
                    number = ++m_counter;
                    break;
                }
                lock.unlock();
                adoptIntoThread(database);
                return database;
            }
            if (m_open < limit) {
                ++m_open;
                number = ++m_counter;
                break;
            }
            // Every connection is held or parked. From now on threads give
            // theirs back to the idle list, and one that an idle thread keeps
            // parked is closed here and opened anew on this thread, which Qt
            // cannot take it over from.
            m_short.store(true, std::memory_order_relaxed);
            replaced = stealParked();
            if (replaced) {
                number = ++m_counter;
                break;
            }
            if (expired) {
                lock.unlock();
                Tessal::Log::error(QStringLiteral("all %1 database connections are in use").arg(limit));
                return QSqlDatabase();
            }
            expired = m_returned.wait_until(lock, deadline) == std::cv_status::timeout;
        }
    }
    if (replaced)
        discardDatabaseConnection(*replaced);

    // Opened outside the lock: several threads may connect at once.
    QSqlDatabase database = open(number);
    if (!database.isValid()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_open;
        m_returned.notify_one();
    }
    return database;
}

QSqlDatabase DatabaseConnectionPool::open(int number)
{
    // The pool's generation keeps names of an earlier pool's held connections
    // apart from this one's.
    const QString name = m_namePrefix + QString::number(number);
    {
        QSqlDatabase database = m_settings.addDatabase(name);
        if (!database.isValid()) {
            database = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            Tessal::Log::failure(
                QStringLiteral("database driver initialization failure for connection #%1").arg(number));
            return QSqlDatabase();
        }
        Tessal::Log::info(QStringLiteral("establishing database connection #%1...").arg(number));
        bool ready = database.open();
        if (!ready)
            Tessal::Log::failure(
                QStringLiteral("unable to connect to the database: %1").arg(database.lastError().text()));
        else
            ready = setupDatabaseConnection(m_settings.driver(), database);
        if (ready)
            return database;
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return QSqlDatabase();
}

bool DatabaseConnectionPool::owns(const QSqlDatabase &database) const
{
    return database.connectionName().startsWith(m_namePrefix);
}

void DatabaseConnectionPool::put(QSqlDatabase database)
{
    if (!owns(database)) {
        discardDatabaseConnection(database);
        return;
    }
    if (!park(database))
        putShared(database);
}

void DatabaseConnectionPool::putShared(QSqlDatabase database)
{
    detachFromThread(database);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.append(database);
    m_returned.notify_one();
}

void discardDatabaseConnection(QSqlDatabase &database)
{
    const QString name = database.connectionName();
    database.close();
    database = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

void returnDatabaseConnection(QSqlDatabase &database)
{
    if (database.databaseName().isEmpty()) {
        database = QSqlDatabase();
        return;
    }
    if (const std::shared_ptr<DatabaseConnectionPool> pool = DatabaseConnectionPool::instance())
        pool->put(database);
    else
        discardDatabaseConnection(database);
    database = QSqlDatabase();
}

} // namespace Nimbra
