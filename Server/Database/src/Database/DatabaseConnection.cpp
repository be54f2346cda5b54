#include "Database/DatabaseConnection.h"

#include "Database/DatabaseConnectionPool.h"
#include "Log/Log.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace Nimbra {

namespace {

const QString serializableStatement = QStringLiteral("set transaction isolation level serializable");

void setSerializable(QSqlDatabase &database)
{
    QSqlQuery query(database);
    if (!query.exec(serializableStatement))
        Tessal::Log::error(QStringLiteral("failed to enable serializable transaction mode, error: %1")
                               .arg(query.lastError().text()));
}

} // namespace

std::mutex &sqliteWriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

DatabaseConnection::~DatabaseConnection()
{
    release();
}

void DatabaseConnection::switchMode(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    if (m_sqlite) {
        if (readOnly)
            sqliteWriteMutex().unlock();
        else
            sqliteWriteMutex().lock();
    }
    m_readOnly = readOnly;
}

QSqlDatabase DatabaseConnection::database(bool readOnly)
{
    if (!m_held) {
        const std::shared_ptr<DatabaseConnectionPool> pool = DatabaseConnectionPool::instance();
        if (pool) {
            m_database = pool->acquire();
            m_pool = pool;
        }
        if (m_database.databaseName().isEmpty()) {
            m_database = QSqlDatabase();
            return QSqlDatabase();
        }
        m_held = true;
        m_sqlite = m_database.driverName() == QLatin1String("QSQLITE");
    }
    switchMode(readOnly);
    return m_database;
}

QSqlDatabase DatabaseConnection::beginTransaction(bool readOnly)
{
    if (!database(true).isValid())
        return QSqlDatabase();
    return transaction(readOnly) ? m_database : QSqlDatabase();
}

bool DatabaseConnection::transaction(bool readOnly)
{
    if (!m_database.isValid())
        return false;
    // MySQL takes the isolation level for the next transaction only before it
    // begins; PostgreSQL only as the first statement inside it.
    const bool mySql = m_database.driverName() == QLatin1String("QMYSQL");
    if (mySql)
        setSerializable(m_database);
    if (!m_database.transaction())
        return false;
    m_inTransaction = true;
    if (!m_sqlite && !mySql)
        setSerializable(m_database);
    switchMode(readOnly);
    return true;
}

bool DatabaseConnection::commit()
{
    if (!m_inTransaction)
        return false;
    m_inTransaction = false;
    return m_database.commit();
}

void DatabaseConnection::release()
{
    if (m_inTransaction) {
        m_database.rollback();
        m_inTransaction = false;
    }
    switchMode(true);
    if (!m_held)
        return;
    if (const std::shared_ptr<DatabaseConnectionPool> pool = m_pool.lock())
        pool->put(m_database);
    else
        discardDatabaseConnection(m_database);
    m_database = QSqlDatabase();
    m_pool.reset();
    m_held = false;
    m_sqlite = false;
}

} // namespace Nimbra
