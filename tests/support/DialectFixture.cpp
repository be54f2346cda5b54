/*
 * Sets up one fresh database per test for a Google Test fixture parameterised by dialect. SQLite
 * uses a file in the test's temporary folder. PostgreSQL and MySQL read host:port:user:password
 * from an environment variable, create a uniquely named database through a master connection in
 * SetUp, and drop it and any listed users in TearDown. The helpers run each statement on a
 * short-lived connection that is opened, used and removed within the call. DatabaseProbe instead
 * keeps one named connection open across calls.
 */
#include "DialectFixture.h"

#include "StorageDatabase/StorageScripts.h"

#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseRegistry.h"
#include "Database/SchemaScript.h"
#include "Database/Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

using namespace Nimbra;

namespace {

// Atomic so that names stay unique across threads within one test process.
std::atomic<int> uniqueCounter{0};

} // namespace

// Google Test uses this to print the dialect parameter by its name.
void PrintTo(const Dialect &dialect, std::ostream *out)
{
    *out << dialect.name;
}

void registerApplicationVersions()
{
    // The registry is cleared first so that every test starts from the same registered scripts and
    // versions.
    Database::clearRegistry();
    Database::registerBuiltInResources();
    Storage::registerStorageScripts();
    Version::setApplicationVersion(2, 11, 1, QStringLiteral("1104-rW"));
    Database::registerSchemeVersions({Version(2, 10, 0, 192), Version(2, 10, 1, 219), Version(2, 11, 0, 664)});
    Database::registerMinApplicationVersion(DatabaseKind::Control, Version(2, 11, 0, 586));
    Database::registerMinApplicationVersion(DatabaseKind::Storage, Version(2, 10, 0, 192));
}

QString DialectTest::uniqueName(const QString &prefix) const
{
    // The process id keeps parallel test processes apart on a shared server, and the counter keeps
    // calls within one process apart, giving for example vt_4242_3.
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++uniqueCounter);
}

void DialectTest::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    registerApplicationVersions();
    // DatabaseConnectionPool::setAcquireTimeout is set to a generous 30 seconds.
    DatabaseConnectionPool::setAcquireTimeout(std::chrono::seconds(30));

    if (isSqlite()) {
        const QJsonObject section{{"driver", "QSQLITE"}, {"name", "vistrel.sqlite"}};
        m_settings = DatabaseSettings::fromJson(section, QDir(folder.path()));
        return;
    }

    const char *variable = isPostgreSql() ? "VISTREL_TEST_PSQL" : "VISTREL_TEST_MYSQL";
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty()) {
        // On CI a missing variable means the server failed to start, so the test fails; FAIL
        // returns from SetUp before the skip runs.
        if (qEnvironmentVariableIntValue("VISTREL_CI") == 1)
            FAIL() << variable << " is not set: the " << GetParam().name << " server did not start";
        GTEST_SKIP() << variable << " is not set";
    }
    const QStringList parts = value.split(QLatin1Char(':'));
    ASSERT_GE(parts.size(), 4) << variable << " must be host:port:user:password";
    m_serverHost = parts.at(0);
    m_serverPort = parts.at(1).toInt();
    m_serverUser = parts.at(2);
    // Everything after the third colon is the password, so "db:5432:u:a:b" gives the password
    // "a:b".
    m_serverPassword = parts.mid(3).join(QLatin1Char(':'));

    const QString name = uniqueName(QStringLiteral("vt"));
    const QJsonObject section{{"driver", isPostgreSql() ? "QPSQL" : "QMYSQL"},
                              {"name", name},
                              {"host", m_serverHost},
                              {"port", m_serverPort},
                              {"user", m_serverUser},
                              {"password", m_serverPassword}};
    m_settings = DatabaseSettings::fromJson(section, QDir(folder.path()));
    ASSERT_TRUE(withConnection(masterSettings(), [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        // A MySQL database whose default is latin1 shows that the scripts
        // bring their own character set.
        const QString statement = isMySql() ? QStringLiteral("CREATE DATABASE %1 CHARACTER SET latin1")
                                            : QStringLiteral("CREATE DATABASE %1");
        ASSERT_TRUE(query.exec(statement.arg(name))) << query.lastError().text().toStdString();
    }));
    // The new database is queued for TearDown, which drops it.
    dropAtEnd(name);
}

void DialectTest::TearDown()
{
    // The pool is removed before the drops so that its connections no longer hold the test
    // databases.
    DatabaseConnectionPool::uninstall();
    for (const QString &name : qAsConst(m_databasesToDrop))
        dropDatabase(name);
    for (const QString &user : qAsConst(m_usersToDrop)) {
        withConnection(masterSettings(), [&](QSqlDatabase &db) {
            QSqlQuery query(db);
            // Failures are ignored, so a user that was never created does no harm.
            query.exec(isPostgreSql() ? QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(user)
                                      : QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user));
        });
    }
    Database::clearRegistry();
}

void DialectTest::dropDatabase(const QString &name)
{
    withConnection(masterSettings(), [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        // WITH (FORCE) makes PostgreSQL end the sessions still open on the database, and IF EXISTS
        // keeps a repeated drop quiet.
        query.exec(isPostgreSql() ? QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name)
                                  : QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(name));
    });
}

DatabaseSettings DialectTest::masterSettings() const
{
    DatabaseSettings master = m_settings;
    master.setUser(m_serverUser);
    master.setPassword(m_serverPassword);
    // PostgreSQL connects to its maintenance database postgres; MySQL connects with no default
    // database.
    master.setName(isPostgreSql() ? QStringLiteral("postgres") : QString());
    return master;
}

bool DialectTest::withConnection(const DatabaseSettings &settings, const std::function<void(QSqlDatabase &)> &work)
{
    const QString name = QStringLiteral("test-probe");
    bool opened = false;
    {
        // The handle is scoped so that it is destroyed before removeDatabase, as Qt needs, since
        // no copy may remain.
        QSqlDatabase db = settings.addDatabase(name);
        opened = db.isValid() && db.open();
        if (opened) {
            setupDatabaseConnection(settings.driver(), db);
            work(db);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Returns false without calling work when the connection cannot be opened.
    return opened;
}

bool DialectTest::exec(const QString &statement)
{
    bool done = false;
    withConnection(m_settings, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        // A failed statement is reported as a test failure, while a failed connection only returns
        // false.
        done = query.exec(statement);
        if (!done)
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
    });
    return done;
}

QVariant DialectTest::scalar(const QString &statement)
{
    QVariant value;
    withConnection(m_settings, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        if (query.exec(statement) && query.next())
            value = query.value(0);
        else
            ADD_FAILURE() << statement.toStdString() << ": " << query.lastError().text().toStdString();
    });
    return value;
}

int endOtherConnections(QSqlDatabase &killer)
{
    const bool postgreSql = killer.driverName() == QLatin1String("QPSQL");
    // The query lists the sessions on the same database other than this one.
    const QString others = postgreSql
        ? QStringLiteral("select pid from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid()")
        : QStringLiteral("select id from information_schema.processlist where db = database() and id <> connection_id()");
    QSqlQuery query(killer);
    if (!query.exec(others))
        return -1;
    QList<qint64> ids;
    while (query.next())
        ids.append(query.value(0).toLongLong());
    // A connection that ended by itself meanwhile is no failure.
    for (const qint64 id : qAsConst(ids))
        query.exec(postgreSql ? QStringLiteral("select pg_terminate_backend(%1)").arg(id) : QStringLiteral("kill %1").arg(id));
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms for up to 10 s until no other session remains. If 3 were listed and the
    // next poll is empty, it returns 3; a failed query or a timeout returns -1.
    while (waited.elapsed() < 10000) {
        if (!query.exec(others))
            return -1;
        if (!query.next())
            return ids.size();
        QThread::msleep(50);
    }
    return -1;
}

int DialectTest::endOtherConnections()
{
    int ended = -1;
    withConnection(m_settings, [&](QSqlDatabase &db) { ended = ::endOtherConnections(db); });
    return ended;
}

QStringList DialectTest::tables()
{
    QStringList names;
    withConnection(m_settings, [&](QSqlDatabase &db) { names = db.tables(QSql::Tables); });
    // sqlite_sequence is SQLite's internal autoincrement table, so it is dropped to keep the lists
    // comparable across dialects.
    names.removeAll(QStringLiteral("sqlite_sequence"));
    return names;
}

QString DialectTest::tableName(const QString &upper) const
{
    // PostgreSQL folds unquoted identifiers to lower case, so names are looked up in that form.
    return isPostgreSql() ? upper.toLower() : upper;
}

bool DatabaseProbe::open(const QJsonObject &configuration)
{
    // Closing first lets open be called again and replace the earlier connection.
    close();
    m_database = Nimbra::DatabaseSettings::fromJson(configuration, QDir()).addDatabase(m_name);
    // Fails when the connection does not open or its setup fails; in either case the connection
    // stays registered until close.
    return m_database.open() && Nimbra::setupDatabaseConnection(m_database.driverName(), m_database);
}

void DatabaseProbe::close()
{
    if (!m_database.isValid())
        return;
    m_database.close();
    // The handle is dropped before removeDatabase so that no copy of it is still in use.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}
