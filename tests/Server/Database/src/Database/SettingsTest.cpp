#include "Database/DatabaseSettings.h"

#include "RecordingLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

// The folder matters only for relative SQLite names; other tests ignore it.
DatabaseSettings parse(const char *json, const QDir &folder = QDir(QStringLiteral("/etc/vistrel")))
{
    return DatabaseSettings::fromJson(QJsonDocument::fromJson(json).object(), folder);
}

TEST(DatabaseSettings, DriverAndTypeDecideTheDialect)
{
    const struct
    {
        const char *json;
        DatabaseType type;
        const char *driver;
        bool valid;
    } cases[] = {
        {R"({"driver": "QPSQL", "name": "v", "host": "h", "port": 5432})", DatabaseType::PostgreSql, "QPSQL", true},
        {R"({"type": "postgresql", "name": "v"})", DatabaseType::PostgreSql, "", false},
        {R"({"driver": "QSQLITE", "type": "mysql", "name": "v"})", DatabaseType::MySql, "QSQLITE", true},
        {R"({"driver": "QODBC", "name": "v"})", DatabaseType::Unknown, "QODBC", true},
        {R"({"driver": "QODBC", "type": "PostGres", "name": "v"})", DatabaseType::PostgreSql, "QODBC", true},
        {R"({"driver": "qsqlite", "name": "v"})", DatabaseType::Unknown, "qsqlite", true},
        {R"({"driver": "QMYSQL"})", DatabaseType::MySql, "QMYSQL", false},
    };
    for (const auto &c : cases) {
        const DatabaseSettings settings = parse(c.json);
        EXPECT_EQ(settings.type(), c.type) << c.json;
        EXPECT_EQ(settings.driver(), QLatin1String(c.driver)) << c.json;
        EXPECT_EQ(settings.isValid(), c.valid) << c.json;
    }
}

TEST(DatabaseSettings, MalformedSectionsGiveTheEmptyRecordAndOneError)
{
    const struct
    {
        QJsonValue value;
        QString error;
    } cases[] = {
        {QJsonValue(QStringLiteral("QSQLITE")),
         "database configuration parsing error: json object expected for database configuration"},
        {QJsonDocument::fromJson(R"({"driver": "QPSQL", "type": "Oracle", "name": "v"})").object(),
         "database configuration parsing error: unknown database type 'Oracle'"},
        {QJsonDocument::fromJson(R"({"driver": "QPSQL", "name": "v", "max_connections": 0})").object(),
         "database configuration parsing error: invalid 'max_connections', expected positive integer"},
        {QJsonDocument::fromJson(R"({"driver": "QPSQL", "name": "v", "max_connections": "10"})").object(),
         "database configuration parsing error: invalid 'max_connections', expected positive integer"},
        {QJsonDocument::fromJson(R"({"driver": "QPSQL", "name": "v", "initial_admin_password": 5})").object(),
         "database configuration parsing error: 'initial_admin_password' must be a string"},
    };
    for (const auto &c : cases) {
        TestSupport::LogRecorder log;
        const DatabaseSettings settings = DatabaseSettings::fromJson(c.value, QDir::root());
        EXPECT_FALSE(settings.isValid());
        EXPECT_TRUE(settings.driver().isEmpty());
        EXPECT_EQ(log.messages(Tessal::Log::Error), QStringList{c.error});
    }
}

TEST(DatabaseSettings, ReadsEveryKeyAndKeepsDefaultsForTheRest)
{
    // A port given as a string is ignored, so the port stays 0 instead of being converted.
    const DatabaseSettings defaults = parse(R"({"driver": "QPSQL", "name": "v", "port": "5432"})");
    EXPECT_EQ(defaults.port(), 0);
    EXPECT_EQ(defaults.maxConnections(), DatabaseSettings::defaultMaxConnections);
    EXPECT_EQ(defaults.initialAdminPassword(), "prixl");
    EXPECT_EQ(defaults.initialUserPassword(), "ravo");

    const DatabaseSettings all = parse(R"({"driver": "QMYSQL", "name": "v", "host": "db", "port": 3307,
        "user": "u", "password": "p", "options": "MYSQL_OPT_RECONNECT=1", "driver_library_path": "/opt/lib",
        "max_connections": 8, "initial_admin_password": "a-secret", "initial_user_password": "u-secret"})");
    EXPECT_EQ(all.host(), "db");
    EXPECT_EQ(all.port(), 3307);
    EXPECT_EQ(all.user(), "u");
    EXPECT_EQ(all.password(), "p");
    EXPECT_EQ(all.options(), "MYSQL_OPT_RECONNECT=1");
    EXPECT_EQ(all.driverLibraryPath(), "/opt/lib");
    EXPECT_EQ(all.maxConnections(), 8);
    EXPECT_EQ(all.initialAdminPassword(), "a-secret");
    EXPECT_EQ(all.initialUserPassword(), "u-secret");
}

TEST(DatabaseSettings, SqliteNameIsAPathBesideTheConfiguration)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // A relative SQLite name is joined to the configuration folder.
    EXPECT_EQ(parse(R"({"driver": "QSQLITE", "name": "data/v.sqlite"})", dir).name(), dir.filePath("data/v.sqlite"));
    // Another dialect keeps the name as written, even with the SQLite driver.
    EXPECT_EQ(parse(R"({"driver": "QSQLITE", "type": "mysql", "name": "data/v"})", dir).name(), "data/v");
}

TEST(DatabaseSettings, UnknownDialectIsReportedWhereTheDialectMatters)
{
    TestSupport::LogRecorder log;
    // databaseType gives the numeric dialect code: 0 for Unknown, with an error logged, and 1 for
    // PostgreSQL.
    EXPECT_EQ(parse(R"({"driver": "QODBC", "name": "v"})").databaseType(), 0);
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "unsupported database driver: QODBC"));
    EXPECT_EQ(parse(R"({"driver": "QPSQL", "name": "v"})").databaseType(), 1);
}

TEST(DatabaseSettings, UnloadableDriverGivesAnInvalidConnection)
{
    TestSupport::LogRecorder log;
    {
        // Creating a connection with an unloadable driver still returns a handle, but it is
        // invalid, and exactly one error carries the driver's text.
        const QSqlDatabase db = parse(R"({"driver": "QNOSUCH", "name": "v"})").addDatabase("no-driver");
        EXPECT_FALSE(db.isValid());
    }
    QSqlDatabase::removeDatabase("no-driver");
    EXPECT_EQ(log.messages(Tessal::Log::Error).filter("SQL driver text: ").size(), 1);
}

TEST(DatabaseSettings, NewSqliteConnectionsShareTheLogAndEnforceForeignKeys)
{
    QTemporaryDir folder;
    const DatabaseSettings settings = parse(R"({"driver": "QSQLITE", "name": "v.sqlite"})", QDir(folder.path()));
    {
        QSqlDatabase db = settings.addDatabase("setup");
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(setupDatabaseConnection(settings.driver(), db));
        QSqlQuery query(db);
        // Setup switches the file to WAL journaling, turns on foreign-key enforcement, and makes
        // LIKE case-sensitive, as the three checks below confirm.
        ASSERT_TRUE(query.exec("PRAGMA journal_mode") && query.next());
        EXPECT_EQ(query.value(0).toString(), "wal");
        ASSERT_TRUE(query.exec("PRAGMA foreign_keys") && query.next());
        EXPECT_EQ(query.value(0).toInt(), 1);
        ASSERT_TRUE(query.exec("create table T (A varchar(8))"));
        ASSERT_TRUE(query.exec("insert into T values ('Ab')"));
        ASSERT_TRUE(query.exec("select count(*) from T where A like 'ab'") && query.next());
        EXPECT_EQ(query.value(0).toInt(), 0) << "LIKE must compare case-sensitively";
        db.close();
    }
    QSqlDatabase::removeDatabase("setup");
}

} // namespace
