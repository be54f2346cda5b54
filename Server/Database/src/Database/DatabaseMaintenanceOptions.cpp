/*
 * Defines the command-line options of the database maintenance commands as global constants, built
 * during static initialization. addDatabaseMaintenanceOptions registers all of them with a parser,
 * which must happen before it parses so that isSet and value can find them. Options built with a
 * third argument take a value, the others are plain flags. updateDatabaseOptionText builds its
 * text from the update option's own first name, so messages stay right if that name changes.
 */
#include "Database/DatabaseMaintenanceOptions.h"

namespace Nimbra {

namespace DatabaseMaintenanceOptions {

const QCommandLineOption checkDatabase(QStringLiteral("check-database"),
                                       QStringLiteral("check node database and exit"));
const QCommandLineOption checkDatabaseUser(QStringLiteral("check-database-user"),
                                           QStringLiteral("check node database user and exit"));
const QCommandLineOption createDatabase(QStringLiteral("create-database"),
                                        QStringLiteral("create node database and exit"));
const QCommandLineOption createDatabaseUser(QStringLiteral("create-db-user"),
                                            QStringLiteral("create node database user and exit"));
const QCommandLineOption createDatabaseScheme(QStringLiteral("create-db-scheme"),
                                              QStringLiteral("create node database scheme and exit"));
const QCommandLineOption dropDatabase(QStringLiteral("drop-database"),
                                      QStringLiteral("drop node database and exit"));
const QCommandLineOption updateDatabase(QStringLiteral("update-database"),
                                        QStringLiteral("update node database and exit"));
// Used by two commands: it allows updating when no update is needed, and it allows scheme creation
// in a database that already has tables.
const QCommandLineOption forceDatabaseUpdate(
    QStringLiteral("force-db-update"),
    QStringLiteral("force to update database content even if not required"));
// Takes a value and replaces the configured database name for drop and create.
const QCommandLineOption databaseName(
    QStringLiteral("database-name"),
    QStringLiteral("real database name to drop/create(may be unknown in case of QODBC driver)"),
    QStringLiteral("name"));
// Used both by the user check, as the database to connect to, and by drop/create, as the database
// the administrator connects to.
const QCommandLineOption masterDatabaseName(QStringLiteral("master-db-name"),
                                            QStringLiteral("master database name for database creation"),
                                            QStringLiteral("name"));
// The user and password of this option and the next are used only for the administrator connection
// of drop, create user and create; the user check uses the configured account.
const QCommandLineOption masterDatabaseUser(QStringLiteral("master-db-user"),
                                            QStringLiteral("master user for database creation"),
                                            QStringLiteral("name"));
const QCommandLineOption masterDatabasePassword(
    QStringLiteral("master-db-password"),
    QStringLiteral("master user password for database creation"), QStringLiteral("password"));
// Parsed with Version::fromString during validation; an unparsable value rejects the command line.
const QCommandLineOption suggestedDatabaseVersion(QStringLiteral("suggested-db-version"),
                                                  QStringLiteral("suggested database version if unknown"),
                                                  QStringLiteral("x.x.x.x"));
// This option and the next override the configured initial passwords for one maintenance run.
const QCommandLineOption initialAdminPassword(
    QStringLiteral("initial-admin-password"),
    QStringLiteral("initial password of the administrator account of a new database"),
    QStringLiteral("password"));
const QCommandLineOption initialUserPassword(
    QStringLiteral("initial-user-password"),
    QStringLiteral("initial password of the user account of a new database"),
    QStringLiteral("password"));

} // namespace DatabaseMaintenanceOptions

void addDatabaseMaintenanceOptions(QCommandLineParser &parser)
{
    using namespace DatabaseMaintenanceOptions;
    // Registers all fifteen options. An option left out of this list would be unknown to the
    // parser, and isSet would never report it.
    for (const QCommandLineOption *option :
         {&checkDatabase, &checkDatabaseUser, &createDatabase, &createDatabaseUser,
          &createDatabaseScheme, &dropDatabase, &updateDatabase, &forceDatabaseUpdate, &databaseName,
          &masterDatabaseName, &masterDatabaseUser, &masterDatabasePassword, &suggestedDatabaseVersion,
          &initialAdminPassword, &initialUserPassword})
        parser.addOption(*option);
}

QString updateDatabaseOptionText()
{
    // The first name is the long name without dashes, so the result is "--" followed by that name.
    return QStringLiteral("--") + DatabaseMaintenanceOptions::updateDatabase.names().constFirst();
}

} // namespace Nimbra
