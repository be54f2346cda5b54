#include "Database/DatabaseConnection.h"

#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseErrors.h"
#include "Database/DatabaseSettings.h"
#include "Log/Log.h"

#include <QCryptographicHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace Nimbra {

namespace {

const QString holderNoteName = QStringLiteral("databaseConnectionHolder");

const QString serializableStatement = QStringLiteral("set transaction isolation level serializable");
const QString repeatableReadStatement = QStringLiteral("set transaction isolation level repeatable read");

bool setIsolation(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    if (statement == serializableStatement)
        Tessal::Log::error(
            QStringLiteral("failed to enable serializable transaction mode, error: %1").arg(query.lastError().text()));
    else
        Tessal::Log::error(QStringLiteral("failed to set the transaction isolation level (%1), error: %2")
                               .arg(statement, query.lastError().text()));
    return false;
}

bool setSerializable(QSqlDatabase &database)
{
    return setIsolation(database, serializableStatement);
}

QByteArray nameDigest(const QString &name)
{
    return QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1);
}

// PostgreSQL's advisory locks are per database and keyed by a number.
qint64 advisoryKey(const QString &name)
{
    const QByteArray digest = nameDigest(name);
    quint64 key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | quint8(digest.at(i));
    return qint64(key);
}

// MySQL's named locks are per server: the database is part of the name.
QString namedLock(const QSqlDatabase &database, const QString &name)
{
    return QString::fromLatin1(nameDigest(database.databaseName() + QLatin1Char('\n') + name).toHex());
}

// True when the statement ran and, where it answers whether it got the lock
// (GET_LOCK: 0 after its wait ran out), it did.
bool runLockStatement(QSqlDatabase &database, const QString &statement, const QVariant &value, bool answersOne)
{
    QSqlQuery query(database);
    if (!query.prepare(statement))
        return false;
    query.bindValue(QStringLiteral(":NAME"), value);
    if (!query.exec() || !query.next())
        return false;
    return !answersOne || query.value(0).toInt() == 1;
}

} // namespace

// A child of a pooled connection's driver that names the handle holding the
// connection, where a statement that failed on it finds that handle. Only the
// holder writes it, and the pool hands the connection on after the holder
// let go, so that a handle may end on another thread; it ends with the driver.
class DatabaseConnection::HolderNote : public QObject
{
public:
    explicit HolderNote(QObject *driver)
        : QObject(driver)
    {
        setObjectName(holderNoteName);
    }

    DatabaseConnection *holder = nullptr;
};

DatabaseConnection::HolderNote *DatabaseConnection::holderNote(const QObject *driver)
{
    return driver ? static_cast<HolderNote *>(driver->findChild<QObject *>(holderNoteName, Qt::FindDirectChildrenOnly))
                  : nullptr;
}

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
        noteHolder();
        // PostgreSQL's driver knows that its connection closed once a
        // statement met the loss: it is opened anew before any use.
        if (!m_connection.database->isOpen())
            reconnect();
    }
    switchMode(readOnly);
    return *m_connection.database;
}

QSqlDatabase DatabaseConnection::beginTransaction(bool readOnly)
{
    if (!database(true).isValid())
        return QSqlDatabase();
    if (transaction(readOnly))
        return *m_connection.database;
    // A pooled connection that the database dropped (a restart) fails its
    // BEGIN; it is opened anew once.
    if (isAlive() || !reconnect())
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
    if (!m_connection.sqlite && !mySql) {
        const bool serializable = setSerializable(database);
        // A sequential scan makes PostgreSQL lock the whole table against
        // every concurrent writer; the statements of a write transaction
        // have indexes, which it prefers on small tables only when told.
        if (serializable && !readOnly) {
            QSqlQuery query(database);
            if (!query.exec(QStringLiteral("set local enable_seqscan = off")))
                Tessal::Log::error(
                    QStringLiteral("failed to prefer index scans, error: %1").arg(query.lastError().text()));
        }
    }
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
    unlockNames();
    switchMode(true);
    if (m_holderNote) {
        m_holderNote->holder = nullptr;
        m_holderNote = nullptr;
    }
    DatabaseConnectionPool::giveBack(m_connection);
    m_connection.sqlite = false;
    m_pinned = false;
    m_unreachable = false;
}

void DatabaseConnection::noteHolder()
{
    // SQLite's connections are not lost.
    if (m_connection.sqlite)
        return;
    QSqlDriver *driver = m_connection.database->driver();
    HolderNote *note = holderNote(driver);
    // Qt gives an object a parent of its own thread only; a connection is
    // taken into its holder's thread.
    if (!note && driver && driver->thread() == QThread::currentThread())
        note = new HolderNote(driver);
    if (note)
        note->holder = this;
    m_holderNote = note;
}

DatabaseConnection *DatabaseConnection::holding(const QSqlDriver *driver)
{
    const HolderNote *note = holderNote(driver);
    return note ? note->holder : nullptr;
}

QSqlDatabase DatabaseConnection::reopenAfterLoss(const QSqlError &error)
{
    if (!m_connection.database || m_connection.sqlite || m_inTransaction || m_pinned || !m_lockedNames.isEmpty()
        || m_unreachable)
        return QSqlDatabase();
    if (m_connection.database->isOpen() && !Errors::isConnectionLoss(error))
        return QSqlDatabase();
    // A failure that looks like a loss on a connection that still answers
    // is the statement's own.
    if (isAlive())
        return QSqlDatabase();
    const QString reason = error.text().simplified();
    Tessal::Log::warning(QStringLiteral("database connection lost, opening it anew")
                         + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    if (!reconnect())
        return QSqlDatabase();
    return *m_connection.database;
}

bool DatabaseConnection::isAlive()
{
    if (!m_connection.database || !m_connection.database->isOpen())
        return false;
    QSqlQuery query(*m_connection.database);
    return query.exec(QStringLiteral("select 1"));
}

bool DatabaseConnection::lockNames(const QStringList &names)
{
    unlockNames();
    QSqlDatabase database = this->database(true);
    if (!database.isValid())
        return false;
    const QString driver = database.driverName();
    const bool postgreSql = driver == QLatin1String("QPSQL");
    if (!postgreSql && driver != QLatin1String("QMYSQL"))
        return true;
    QStringList ordered = names;
    ordered.sort();
    ordered.removeDuplicates();
    for (const QString &name : std::as_const(ordered)) {
        const bool locked = postgreSql
            ? runLockStatement(database, QStringLiteral("select pg_advisory_lock(:NAME)"), advisoryKey(name), false)
            : runLockStatement(database, QStringLiteral("select GET_LOCK(:NAME, 600)"), namedLock(database, name),
                               true);
        if (!locked)
            return false;
        m_lockedNames.append(name);
    }
    return true;
}

void DatabaseConnection::unlockNames()
{
    if (m_lockedNames.isEmpty())
        return;
    const QStringList names = std::move(m_lockedNames);
    m_lockedNames.clear();
    if (!m_connection.database)
        return;
    QSqlDatabase &database = *m_connection.database;
    const bool postgreSql = database.driverName() == QLatin1String("QPSQL");
    for (const QString &name : names) {
        if (postgreSql)
            runLockStatement(database, QStringLiteral("select pg_advisory_unlock(:NAME)"), advisoryKey(name), false);
        else
            runLockStatement(database, QStringLiteral("select RELEASE_LOCK(:NAME)"), namedLock(database, name), false);
    }
}

bool DatabaseConnection::reconnect()
{
    m_lockedNames.clear();
    if (!m_connection.database)
        return database(true).isValid();
    m_inTransaction = false;
    QSqlDatabase &database = *m_connection.database;
    database.close();
    m_unreachable = !database.open();
    if (m_unreachable) {
        Tessal::Log::error(QStringLiteral("unable to connect to the database: %1").arg(database.lastError().text()));
        return false;
    }
    return setupDatabaseConnection(database.driverName(), database);
}

} // namespace Nimbra
