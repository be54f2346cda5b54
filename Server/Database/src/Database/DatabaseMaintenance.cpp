/*
 * Runs the database maintenance commands chosen on the command line: validating which options may
 * be combined, dispatching to one command, and driving the server-side statements that drop a
 * database, create its user, create it and fill in its scheme. Each command opens its own named Qt
 * connection from a copy of the settings with some fields replaced, does its work, closes it and
 * removes the connection name again. Database and user names are checked as plain identifiers and
 * then escaped by the driver before being pasted into statements, and passwords are passed as
 * driver-formatted string literals. Schema creation itself is left to createScheme.
 */
#include "Database/DatabaseMaintenance.h"

#include "Database/DatabaseMaintenanceOptions.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseUpdate.h"
#include "Database/SchemaScript.h"
#include "Log/Log.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

namespace Nimbra {

namespace Database {

namespace {

namespace Options = DatabaseMaintenanceOptions;

// Connection names reused by each command; every command removes its connection before returning,
// so a later command can add it again.
const QString masterConnectionName = QStringLiteral("database-maintenance-connection");
const QString schemeConnectionName = QStringLiteral("database-scheme-maintenance-connection");

// Runs one statement on the given connection; on failure the driver's error text is logged and
// false is returned.
bool execute(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    Tessal::Log::error(query.lastError().text());
    return false;
}

// Quotes a name the way the connected driver quotes table names, for statements where a name
// cannot be a bound parameter.
QString identifier(const QSqlDatabase &db, const QString &name)
{
    return db.driver()->escapeIdentifier(name, QSqlDriver::TableName);
}

// An unnamed string field lets the driver format the text as a quoted, escaped SQL literal, as
// used for passwords and MySQL user names.
QString literal(const QSqlDatabase &db, const QString &text)
{
    QSqlField field(QString(), QVariant::String);
    field.setValue(text);
    return db.driver()->formatValue(field);
}

// The name is logged with `what` (for example "database" or "user") so the message tells which
// argument was refused.
bool checkName(const QString &name, const QString &what)
{
    if (isPlainIdentifier(name))
        return true;
    Tessal::Log::error(QStringLiteral("invalid database %1 name '%2': only letters, digits and '_' are allowed")
                           .arg(what, name));
    return false;
}

} // namespace

bool isPlainIdentifier(const QString &name)
{
    // Compiled once for all calls. The `+` means an empty name does not match, so it is refused;
    // "node_db1" passes, "node-db" fails.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    return plain.match(name).hasMatch();
}

// A bad suggested version fails the whole check; a valid one is stored before the combination
// check, even if that check then fails.
bool validateMaintenanceOptions(const QCommandLineParser &parser)
{
    if (parser.isSet(Options::suggestedDatabaseVersion)) {
        const QString text = parser.value(Options::suggestedDatabaseVersion);
        const Version version = Version::fromString(text);
        if (!version.isValid()) {
            Tessal::Log::error(QStringLiteral("invalid version format: %1").arg(text));
            return false;
        }
        setSuggestedVersion(version);
    }
    // Counts the commands that must run alone. Dropping, creating the user and creating the
    // database may be given together but never with one of these.
    int single = 0;
    for (const QCommandLineOption *option : {&Options::checkDatabaseUser, &Options::checkDatabase,
                                             &Options::updateDatabase, &Options::createDatabaseScheme}) {
        if (parser.isSet(*option))
            ++single;
    }
    const bool combinable = parser.isSet(Options::createDatabase) || parser.isSet(Options::createDatabaseUser)
        || parser.isSet(Options::dropDatabase);
    // For example, --create-db-user with --create-database passes, --drop-database with
    // --update-database fails, and --check-database with --update-database fails.
    if ((combinable && single > 0) || single > 1) {
        Tessal::Log::error(QStringLiteral("incompatible database maintenance options"));
        return false;
    }
    // With no maintenance option at all the result is false, without any log message.
    return combinable || single == 1;
}

int runMaintenanceCommand(const QString &label, const DatabaseSettings &configured, const QCommandLineParser &parser,
                          const QVector<DatabaseKind> &kinds)
{
    // The initial passwords from the command line override those in the configured settings, for
    // this command only.
    DatabaseSettings settings = configured;
    if (parser.isSet(Options::initialAdminPassword))
        settings.setInitialAdminPassword(parser.value(Options::initialAdminPassword));
    if (parser.isSet(Options::initialUserPassword))
        settings.setInitialUserPassword(parser.value(Options::initialUserPassword));

    if (parser.isSet(Options::checkDatabase)) {
        Tessal::Log::info(QStringLiteral("checking %1 database...").arg(label));
        // The exit code is the numeric value of the returned DatabaseStatus. The final false means
        // an empty database is not created.
        return int(openAndCheck(settings, kinds, false));
    }
    Tessal::Log::info(QStringLiteral("performing %1 database actions...").arg(label));
    if (!runMaintenance(settings, parser, kinds))
        return 1;
    Tessal::Log::info(QStringLiteral("%1 database actions successfully performed").arg(label));
    return 0;
}

// The commands are tried in a fixed order and only the first one set runs;
// validateMaintenanceOptions keeps more than one from being set.
bool runMaintenance(const DatabaseSettings &settings, const QCommandLineParser &parser, const QVector<DatabaseKind> &kinds)
{
    if (parser.isSet(Options::checkDatabaseUser))
        return checkDatabaseUser(settings, parser.value(Options::masterDatabaseName));
    if (parser.isSet(Options::updateDatabase))
        return updateDatabase(settings, kinds, parser.isSet(Options::forceDatabaseUpdate));
    // Without --force-db-update the scheme is only created in a database that has no tables; with
    // it, creation goes ahead whatever tables exist.
    if (parser.isSet(Options::createDatabaseScheme))
        return createSchemeInDatabase(settings, kinds, !parser.isSet(Options::forceDatabaseUpdate));
    // --database-name replaces the configured name as the target of drop and create.
    const QString name =
        parser.isSet(Options::databaseName) ? parser.value(Options::databaseName) : settings.name();
    return manageDatabase(settings, name, parser.value(Options::masterDatabaseName),
                          parser.value(Options::masterDatabaseUser), parser.value(Options::masterDatabasePassword),
                          parser.isSet(Options::dropDatabase), parser.isSet(Options::createDatabaseUser),
                          parser.isSet(Options::createDatabase), kinds);
}

// Connects to the master database with the configured user and password; a successful open is
// taken to mean the user exists.
bool checkDatabaseUser(const DatabaseSettings &settings, const QString &masterName)
{
    DatabaseSettings master = settings;
    master.setName(masterName);
    Tessal::Log::info(QStringLiteral("checking database user..."));
    bool result = false;
    {
        QSqlDatabase db = master.addDatabase(masterConnectionName);
        if (!db.isValid()) {
            Tessal::Log::failure(QStringLiteral("database driver initialization failure"));
        } else {
            Tessal::Log::info(QStringLiteral("establishing database connection..."));
            if (db.open()) {
                db.close();
                Tessal::Log::info(QStringLiteral("user exists"));
                result = true;
            } else {
                Tessal::Log::failure(QStringLiteral("unable to connect to the database"));
            }
        }
    }
    QSqlDatabase::removeDatabase(masterConnectionName);
    return result;
}

bool manageDatabase(const DatabaseSettings &settings, const QString &name, const QString &masterName,
                    const QString &masterUser, const QString &masterPassword, bool drop, bool createUser, bool create,
                    const QVector<DatabaseKind> &kinds)
{
    // The master connection uses the administrator's user, password and database, while the
    // unchanged `settings` still hold the account to create.
    DatabaseSettings masterSettings = settings;
    masterSettings.setUser(masterUser);
    masterSettings.setPassword(masterPassword);
    masterSettings.setName(masterName);

    bool result = false;
    {
        QSqlDatabase master = masterSettings.addDatabase(masterConnectionName);
        if (!master.isValid()) {
            // The handle is reset before removeDatabase on each early return, for the same reason
            // as the block scope.
            master = QSqlDatabase();
            QSqlDatabase::removeDatabase(masterConnectionName);
            Tessal::Log::failure(QStringLiteral("database driver initialization failure"));
            return false;
        }
        Tessal::Log::info(QStringLiteral("establishing database connection..."));
        if (!master.open()) {
            master = QSqlDatabase();
            QSqlDatabase::removeDatabase(masterConnectionName);
            Tessal::Log::failure(QStringLiteral("unable to connect to the database"));
            return false;
        }
        const int type = settings.databaseType();
        // The steps run in the order drop, create user, create, and each runs only if every
        // earlier one succeeded. Dropping and creating together therefore recreates the database
        // under the same name.
        result = true;
        if (drop) {
            Tessal::Log::info(QStringLiteral("dropping database..."));
            result = dropDatabase(master, type, name);
        }
        if (result && createUser) {
            Tessal::Log::info(QStringLiteral("creating database user..."));
            result = createDatabaseUser(master, settings);
        }
        if (result && create) {
            Tessal::Log::info(QStringLiteral("creating database..."));
            result = createDatabase(master, type, name, settings, kinds);
        }
        master.close();
    }
    QSqlDatabase::removeDatabase(masterConnectionName);
    return result;
}

// For SQLite the name is a file path, and a file that does not exist counts as already dropped.
// Any other database type fails.
bool dropDatabase(QSqlDatabase &master, int databaseType, const QString &name)
{
    switch (databaseType) {
    case int(DatabaseType::Sqlite):
        if (!QFile::exists(name))
            return true;
        if (!QFile::remove(name)) {
            Tessal::Log::error(QStringLiteral("unable to remove database file: %1").arg(name));
            return false;
        }
        return true;
    case int(DatabaseType::PostgreSql):
    case int(DatabaseType::MySql):
        return checkName(name, QStringLiteral("database"))
            && execute(master, QStringLiteral("DROP DATABASE %1").arg(identifier(master, name)));
    default:
        return false;
    }
}

bool createDatabaseUser(QSqlDatabase &master, const DatabaseSettings &settings)
{
    const int type = settings.databaseType();
    // SQLite has no users, so the step succeeds without doing anything.
    if (type == int(DatabaseType::Sqlite))
        return true;
    if (type != int(DatabaseType::PostgreSql) && type != int(DatabaseType::MySql))
        return false;
    if (!checkName(settings.user(), QStringLiteral("user")))
        return false;
    const QString password = literal(master, settings.password());
    if (type == int(DatabaseType::PostgreSql))
        return execute(master, QStringLiteral("CREATE USER %1 WITH PASSWORD %2")
                                   .arg(identifier(master, settings.user()), password));
    // On MySQL the user is created for any host ('%'), with the name written as a string literal
    // instead of an identifier.
    return execute(master, QStringLiteral("CREATE USER %1@'%' IDENTIFIED BY %2")
                               .arg(literal(master, settings.user()), password));
}

bool createDatabase(QSqlDatabase &master, int databaseType, const QString &name, const DatabaseSettings &settings,
                    const QVector<DatabaseKind> &kinds)
{
    // A SQLite database is created by opening its file, so only the scheme is created. Any
    // existing tables do not stop it, because onlyWhenEmpty is false.
    if (databaseType == int(DatabaseType::Sqlite)) {
        DatabaseSettings target = settings;
        target.setName(name);
        return createSchemeInDatabase(target, kinds, false);
    }
    if (databaseType != int(DatabaseType::PostgreSql) && databaseType != int(DatabaseType::MySql))
        return false;
    if (!checkName(name, QStringLiteral("database")) || !checkName(settings.user(), QStringLiteral("user")))
        return false;
    const QString database = identifier(master, name);
    if (databaseType == int(DatabaseType::PostgreSql)) {
        const QString user = identifier(master, settings.user());
        // PostgreSQL: the new user owns the database, which is created in UTF-8 and fully granted
        // to that user. Either statement failing stops the creation before the scheme.
        if (!execute(master, QStringLiteral("CREATE DATABASE %1 WITH OWNER %2 ENCODING 'UTF8'").arg(database, user))
            || !execute(master, QStringLiteral("GRANT ALL ON DATABASE %1 TO %2").arg(database, user)))
            return false;
    } else {
        // MySQL: created with the utf8mb4 character set, and all rights on its tables are granted
        // to the user at any host.
        if (!execute(master, QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(database))
            || !execute(master, QStringLiteral("GRANT ALL ON %1.* TO %2@'%'").arg(database, literal(master, settings.user()))))
            return false;
    }
    // The scheme is created through a new connection to the new database, made from the target
    // user's settings.
    DatabaseSettings target = settings;
    target.setName(name);
    return createSchemeInDatabase(target, kinds, false);
}

bool createSchemeInDatabase(const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds, bool onlyWhenEmpty)
{
    // A SQLite file cannot be created in a missing folder, so the folder is made first.
    if (settings.type() == DatabaseType::Sqlite && !ensureDatabaseFolder(settings.name()))
        return false;
    bool result = false;
    {
        QSqlDatabase db = openMaintenanceConnection(settings, schemeConnectionName);
        if (!db.isValid())
            return false;
        // With onlyWhenEmpty, any existing table makes the call log an error and return false
        // without touching the database.
        if (onlyWhenEmpty && !db.tables(QSql::Tables).isEmpty())
            Tessal::Log::error(QStringLiteral("database is not empty"));
        else
            result = createScheme(db, settings, kinds);
        db.close();
    }
    QSqlDatabase::removeDatabase(schemeConnectionName);
    return result;
}

} // namespace Database

} // namespace Nimbra
