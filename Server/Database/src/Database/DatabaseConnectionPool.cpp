#include "Database/DatabaseConnectionPool.h"

#include "Log/Log.h"

#include <QSqlError>

#include <atomic>

namespace Nimbra {

namespace {

std::mutex installMutex;
std::shared_ptr<DatabaseConnectionPool> installedPool;
std::atomic<int> poolGenerations{0};
std::atomic<long long> acquireTimeoutMs{30000};

} // namespace

DatabaseConnectionPool::DatabaseConnectionPool(const DatabaseSettings &settings)
    : m_settings(settings)
    , m_generation(++poolGenerations)
    , m_namePrefix(QStringLiteral("%1.").arg(m_generation))
{
}

DatabaseConnectionPool::~DatabaseConnectionPool()
{
    // Held connections are closed by their handles; the idle ones end here.
    std::lock_guard<std::mutex> lock(m_mutex);
    QStringList idleNames;
    for (QSqlDatabase &database : m_idle) {
        idleNames.append(database.connectionName());
        database.close();
    }
    m_idle.clear();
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
        installedPool = std::move(pool);
    }
}

void DatabaseConnectionPool::uninstall()
{
    std::shared_ptr<DatabaseConnectionPool> previous;
    {
        std::lock_guard<std::mutex> lock(installMutex);
        previous = std::move(installedPool);
    }
}

std::shared_ptr<DatabaseConnectionPool> DatabaseConnectionPool::instance()
{
    std::lock_guard<std::mutex> lock(installMutex);
    return installedPool;
}

int DatabaseConnectionPool::databaseType()
{
    const std::shared_ptr<DatabaseConnectionPool> pool = instance();
    return pool ? int(pool->m_settings.type()) : 0;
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

QSqlDatabase DatabaseConnectionPool::acquire()
{
    int number = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int limit = std::max(1, m_settings.maxConnections());
        const bool available = m_returned.wait_for(lock, acquireTimeout(), [&] {
            return !m_idle.isEmpty() || m_open < limit;
        });
        if (!available) {
            Tessal::Log::error(QStringLiteral("all %1 database connections are in use").arg(limit));
            return QSqlDatabase();
        }
        if (!m_idle.isEmpty())
            return m_idle.takeFirst();
        ++m_open;
        number = ++m_counter;
    }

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
