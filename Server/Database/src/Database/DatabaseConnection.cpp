#include "Database/DatabaseConnection.h"

#include "Database/DatabaseConnectionPool.h"
#include "Log/Log.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace Nimbra {

namespace {

const QString serializableStatement = QStringLiteral("set transaction isolation level serializable");
const QString repeatableReadStatement = QStringLiteral("set transaction isolation level repeatable read");

void setIsolation(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return;
    if (statement == serializableStatement)
        Tessal::Log::error(
            QStringLiteral("failed to enable serializable transaction mode, error: %1").arg(query.lastError().text()));
    else
        Tessal::Log::error(QStringLiteral("failed to set the transaction isolation level (%1), error: %2")
                               .arg(statement, query.lastError().text()));
}

void setSerializable(QSqlDatabase &database)
{
    setIsolation(database, serializableStatement);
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
    if (m_connection.sqlite) {
        if (readOnly)
            sqliteWriteMutex().unlock();
        else
            sqliteWriteMutex().lock();
    }
    m_readOnly = readOnly;
}

QSqlDatabase DatabaseConnection::database(bool readOnly)
{
    if (!m_connection.database) {
        m_connection = DatabaseConnectionPool::take();
        if (!m_connection.database)
            return QSqlDatabase();
    }
    switchMode(readOnly);
    return *m_connection.database;
}

QSqlDatabase DatabaseConnection::beginTransaction(bool readOnly)
{
    if (!database(true).isValid())
        return QSqlDatabase();
    return transaction(readOnly) ? *m_connection.database : QSqlDatabase();
}

bool DatabaseConnection::transaction(bool readOnly)
{
    if (!m_connection.database || !m_connection.database->isValid())
        return false;
    QSqlDatabase &database = *m_connection.database;
    // MySQL takes the isolation level for the next transaction only before it
    // begins; PostgreSQL only as the first statement inside it.
    const bool mySql = database.driverName() == QLatin1String("QMYSQL");
    // InnoDB turns every read of a serializable transaction into a locking
    // read; a read-only transaction keeps its consistent snapshot without
    // locking what it scans.
    if (mySql)
        setIsolation(database, readOnly ? repeatableReadStatement : serializableStatement);
    if (!database.transaction())
        return false;
    m_inTransaction = true;
    if (!m_connection.sqlite && !mySql)
        setSerializable(database);
    switchMode(readOnly);
    return true;
}

bool DatabaseConnection::commit()
{
    if (!m_inTransaction)
        return false;
    m_inTransaction = false;
    return m_connection.database->commit();
}

void DatabaseConnection::rollback()
{
    if (m_inTransaction) {
        m_connection.database->rollback();
        m_inTransaction = false;
    }
}

void DatabaseConnection::release()
{
    rollback();
    switchMode(true);
    DatabaseConnectionPool::giveBack(m_connection);
    m_connection.sqlite = false;
}

} // namespace Nimbra
