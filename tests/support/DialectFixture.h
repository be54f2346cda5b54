#pragma once

#include "Database/DatabaseSettings.h"

#include "RecordingLog.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVector>

#include <gtest/gtest.h>

#include <functional>

// A database server of one dialect. SQLite is always there; PostgreSQL and
// MariaDB come from VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL
// ("host:port:user:password"). An unset variable skips the dialect locally
// and fails it in CI (VISTREL_CI=1).
struct Dialect
{
    const char *name;
    Nimbra::DatabaseType type;
};

void PrintTo(const Dialect &dialect, std::ostream *out);

// Ends every other connection to the killer's database, as an administrator
// or a restart of the database does, and waits until they are gone: the
// number ended, or -1 when that failed or they outlived the wait.
int endOtherConnections(QSqlDatabase &killer);

// A connection of the test's own, outside the pool, to the database that a
// "database" section of the server's configuration names.
class DatabaseProbe
{
public:
    explicit DatabaseProbe(const QString &connectionName)
        : m_name(connectionName)
    {
    }
    ~DatabaseProbe() { close(); }
    DatabaseProbe(const DatabaseProbe &) = delete;
    DatabaseProbe &operator=(const DatabaseProbe &) = delete;

    bool open(const QJsonObject &configuration);
    void close();
    QSqlDatabase &database() { return m_database; }

private:
    QString m_name;
    QSqlDatabase m_database;
};

// Every test gets an empty database of its own, the version registry of this
// application and a log recorder.
class DialectTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override;
    void TearDown() override;

    Nimbra::DatabaseType type() const { return GetParam().type; }
    bool isSqlite() const { return type() == Nimbra::DatabaseType::Sqlite; }
    bool isPostgreSql() const { return type() == Nimbra::DatabaseType::PostgreSql; }
    bool isMySql() const { return type() == Nimbra::DatabaseType::MySql; }

    // Settings of the test's database, as the server's administrator.
    Nimbra::DatabaseSettings settings() const { return m_settings; }
    // Settings of the server's maintenance (master) database.
    Nimbra::DatabaseSettings masterSettings() const;
    // A name unique to this run, usable as database or user name.
    QString uniqueName(const QString &prefix) const;

    // Runs statements on a connection of its own, outside the pool.
    bool exec(const QString &statement);
    QVariant scalar(const QString &statement);
    QStringList tables();
    // Ends every connection to the test's database but a probe of its own.
    int endOtherConnections();
    // A folded table name as the dialect's driver reports it.
    QString tableName(const QString &upper) const;

    // Drops a database or user made by the test at tear-down.
    void dropAtEnd(const QString &database) { m_databasesToDrop.append(database); }
    void dropUserAtEnd(const QString &user) { m_usersToDrop.append(user); }

    TestSupport::LogRecorder log;
    QTemporaryDir folder;

private:
    bool withConnection(const Nimbra::DatabaseSettings &settings, const std::function<void(QSqlDatabase &)> &work);
    void dropDatabase(const QString &name);

    Nimbra::DatabaseSettings m_settings;
    QString m_serverHost;
    int m_serverPort = 0;
    QString m_serverUser;
    QString m_serverPassword;
    QStringList m_databasesToDrop;
    QStringList m_usersToDrop;
};

// Registers what the application registers at start.
void registerApplicationVersions();

#define INSTANTIATE_FOR_EVERY_DIALECT(Fixture)                                                                \
    INSTANTIATE_TEST_SUITE_P(Dialects, Fixture,                                                              \
                             ::testing::Values(Dialect{"SQLite", Nimbra::DatabaseType::Sqlite},              \
                                               Dialect{"PostgreSQL", Nimbra::DatabaseType::PostgreSql},      \
                                               Dialect{"MariaDB", Nimbra::DatabaseType::MySql}),             \
                             [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); })
