/*
 * Tests the command-line database maintenance: which option combinations
 * validateMaintenanceOptions accepts, which names isPlainIdentifier lets through, and, per
 * dialect, the exit codes runMaintenanceCommand returns for creating and checking users, databases
 * and schemes, updating, and dropping. makeParser registers the maintenance options on a caller's
 * QCommandLineParser and parses test arguments into it. The Maintenance fixture validates each
 * parsed command before running it and uninstalls the pool afterwards, so the next command starts
 * from nothing.
 */
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseMaintenance.h"
#include "Database/DatabaseMaintenanceOptions.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"

#include "DialectFixture.h"

#include <QCommandLineParser>
#include <QFile>

using namespace Nimbra;

namespace {

const QVector<DatabaseKind> bothParts = {DatabaseKind::Control, DatabaseKind::Storage};

// QCommandLineParser::parse takes the first element as the program name, so one is prepended. A
// parse failure is recorded as a non-fatal expectation, and the same parser is returned.
QCommandLineParser *makeParser(QCommandLineParser &parser, QStringList arguments)
{
    addDatabaseMaintenanceOptions(parser);
    arguments.prepend(QStringLiteral("vistrel-server"));
    EXPECT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
    return &parser;
}

TEST(MaintenanceOptions, OnlyFittingCombinationsRunACommand)
{
    // Application versions are registered first, and the registry is cleared at the end so other
    // tests start with it empty.
    registerApplicationVersions();
    const struct
    {
        QStringList arguments;
        bool runs;
        const char *error;
    } cases[] = {
        {{}, false, nullptr},
        {{"--force-db-update"}, false, nullptr},
        {{"--check-database"}, true, nullptr},
        {{"--check-database", "--update-database"}, false, "incompatible database maintenance options"},
        {{"--drop-database", "--create-db-user", "--create-database"}, true, nullptr},
        {{"--create-database", "--update-database"}, false, "incompatible database maintenance options"},
        {{"--update-database", "--suggested-db-version", "0.1.2.3"}, false, "invalid version format: 0.1.2.3"},
        {{"--update-database", "--suggested-db-version", "2.10.0.192"}, true, nullptr},
    };
    for (const auto &c : cases) {
        // A fresh recorder and parser per case, so each case must log exactly its own error or
        // none at all.
        TestSupport::LogRecorder log;
        QCommandLineParser parser;
        makeParser(parser, c.arguments);
        EXPECT_EQ(Database::validateMaintenanceOptions(parser), c.runs) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(log.messages(Tessal::Log::Error), c.error ? QStringList{QLatin1String(c.error)} : QStringList())
            << c.arguments.join(' ').toStdString();
    }
    // Validation keeps the last accepted suggested version, here the one from the final case.
    EXPECT_EQ(Database::suggestedVersion(), Version(2, 10, 0, 192));
    Database::clearRegistry();
}

TEST(MaintenanceOptions, OnlyPlainNamesReachStatements)
{
    // Letters, digits and "_" are accepted. Empty names, spaces, quote characters, punctuation and
    // non-ASCII letters are refused.
    for (const char *name : {"vistrel", "Vistrel_2", "_"})
        EXPECT_TRUE(Database::isPlainIdentifier(QLatin1String(name))) << name;
    for (const char *name : {"", "a b", "x;DROP DATABASE y", "a\"b", "a`b", "a-b", "n\xC3\xA4me"})
        EXPECT_FALSE(Database::isPlainIdentifier(QString::fromUtf8(name))) << name;
}

class Maintenance : public DialectTest
{
protected:
    int run(const QStringList &arguments, const DatabaseSettings &with)
    {
        QCommandLineParser parser;
        makeParser(parser, arguments);
        EXPECT_TRUE(Database::validateMaintenanceOptions(parser)) << arguments.join(' ').toStdString();
        // Each command runs under the product name "vistrel" with the given settings and both
        // parts.
        const int code = Database::runMaintenanceCommand(QStringLiteral("vistrel"), with, parser, bothParts);
        DatabaseConnectionPool::uninstall();
        return code;
    }
    int run(const QStringList &arguments) { return run(arguments, settings()); }

    QStringList masterOptions() const
    {
        const DatabaseSettings master = masterSettings();
        return {"--master-db-name", master.name(), "--master-db-user", master.user(), "--master-db-password",
                master.password()};
    }
};

TEST_P(Maintenance, CreatesUserAndDatabaseChecksThemAndDropsTheDatabase)
{
    DatabaseSettings configured = settings();
    if (isSqlite()) {
        // On SQLite the database name is a file path nested inside the fixture's folder. On
        // servers the test uses unique names and a password with quotes and a backslash, and drops
        // the database and user at the end.
        configured.setName(folder.filePath("nested/folder/vistrel.sqlite"));
    } else {
        configured.setName(uniqueName("Made_By_Test"));
        configured.setUser(uniqueName("vt_user"));
        configured.setPassword(QStringLiteral("it's a \"secret\" \\ pass"));
        dropAtEnd(configured.name());
        dropUserAtEnd(configured.user());
    }
    EXPECT_EQ(run(QStringList{"--create-db-user", "--create-database", "--initial-user-password", "changed"} + masterOptions(),
                  configured),
              0)
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "vistrel database actions successfully performed"));

    EXPECT_EQ(run({"--check-database"}, configured), 0) << log.messages().join('\n').toStdString();
    if (!isSqlite()) {
        // The new user owns the new database and may log in to it.
        EXPECT_EQ(run({"--check-database-user", "--master-db-name", configured.name()}, configured), 0);
        DatabaseSettings wrong = configured;
        wrong.setPassword(QStringLiteral("wrong"));
        log.clear();
        // A wrong password for the new user must fail the user check with exit code 1 and a logged
        // failure.
        EXPECT_EQ(run({"--check-database-user", "--master-db-name", configured.name()}, wrong), 1);
        EXPECT_TRUE(log.contains(Tessal::Log::Failure, "unable to connect to the database"));
    }
    EXPECT_EQ(run(QStringList{"--drop-database"} + masterOptions(), configured), 0)
        << log.messages().join('\n').toStdString();
    // After the drop, the SQLite file is gone; on servers the user can no longer log in to the
    // dropped database, so the check exits with 1.
    if (isSqlite())
        EXPECT_FALSE(QFile::exists(configured.name()));
    else
        EXPECT_EQ(run({"--check-database-user", "--master-db-name", configured.name()}, configured), 1);
}

TEST_P(Maintenance, NamesThatAreNotPlainAreRefused)
{
    if (isSqlite())
        GTEST_SKIP_("SQLite names are file paths");
    DatabaseSettings configured = settings();
    // A quote and SQL text in the user name, and ";" or a space in a database name, must each be
    // refused with exit code 1 and one logged error, three in total.
    configured.setUser(QStringLiteral("x\" WITH SUPERUSER --"));
    log.clear();
    EXPECT_EQ(run(QStringList{"--create-db-user"} + masterOptions(), configured), 1);
    EXPECT_EQ(run(QStringList{"--create-database", "--database-name", "a;b"} + masterOptions()), 1);
    EXPECT_EQ(run(QStringList{"--drop-database", "--database-name", "a b"} + masterOptions()), 1);
    EXPECT_EQ(log.messages(Tessal::Log::Error).filter("only letters, digits and '_' are allowed").size(), 3)
        << log.messages().join('\n').toStdString();
}

TEST_P(Maintenance, SchemeCommandsKeepTheirExitCodes)
{
    // On an empty database the check returns 2 on SQLite and 3 on servers.
    EXPECT_EQ(run({"--check-database"}), isSqlite() ? 2 : 3);
    EXPECT_EQ(run({"--create-db-scheme"}), 0);
    EXPECT_EQ(tables().size(), 30);
    log.clear();
    EXPECT_EQ(run({"--create-db-scheme"}), 1);
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "database is not empty"));
    // Force does not let the scheme be created again: the scripts still fail, and the table count
    // stays at 30.
    EXPECT_EQ(run({"--create-db-scheme", "--force-db-update"}), 1) << "the scripts fail on the first table";
    EXPECT_EQ(tables().size(), 30);

    EXPECT_EQ(run({"--check-database"}), 0);
    EXPECT_EQ(run({"--update-database"}), 1) << "nothing to update";
    EXPECT_EQ(run({"--update-database", "--force-db-update"}), 0);
    ASSERT_TRUE(exec("drop table USER_SETTINGS"));
    ASSERT_TRUE(exec("alter table STUDY_VIEW_LINK drop column STUDY_UID"));
    // The same damage as in the update tests makes the check exit with 7, and a plain update
    // repairs it.
    ASSERT_TRUE(exec("update CONTROL_DATABASE_VERSION set MINOR = 10, PATCH = 1, REVISION = 219 where COMPONENT = 'SCHEME'"));
    EXPECT_EQ(run({"--check-database"}), 7);
    EXPECT_EQ(run({"--update-database"}), 0);
    EXPECT_EQ(run({"--check-database"}), 0);
    // Creating the user again succeeds on SQLite but fails with exit code 1 on servers, where the
    // user already exists.
    EXPECT_EQ(run(QStringList{"--create-db-user"} + masterOptions()), isSqlite() ? 0 : 1)
        << "the user exists already";
}

INSTANTIATE_FOR_EVERY_DIALECT(Maintenance);

} // namespace
