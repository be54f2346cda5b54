#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace Nimbra {

// The command-line options of the database maintenance commands, created
// when the program loads.
namespace DatabaseMaintenanceOptions {

extern const QCommandLineOption checkDatabase;
extern const QCommandLineOption checkDatabaseUser;
extern const QCommandLineOption createDatabase;
extern const QCommandLineOption createDatabaseUser;
extern const QCommandLineOption createDatabaseScheme;
extern const QCommandLineOption dropDatabase;
extern const QCommandLineOption updateDatabase;
extern const QCommandLineOption forceDatabaseUpdate;
extern const QCommandLineOption databaseName;
extern const QCommandLineOption masterDatabaseName;
extern const QCommandLineOption masterDatabaseUser;
extern const QCommandLineOption masterDatabasePassword;
extern const QCommandLineOption suggestedDatabaseVersion;
extern const QCommandLineOption initialAdminPassword;
extern const QCommandLineOption initialUserPassword;

} // namespace DatabaseMaintenanceOptions

void addDatabaseMaintenanceOptions(QCommandLineParser &parser);

// "--update-database", for messages that tell how to upgrade.
QString updateDatabaseOptionText();

} // namespace Nimbra
