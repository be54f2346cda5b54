#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"

#include <QCommandLineParser>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

namespace Nimbra {

namespace Database {

// True when the command line asks for a maintenance command whose options
// fit together; a refused combination or a bad suggested version is logged
// and the server then starts normally.
bool validateMaintenanceOptions(const QCommandLineParser &parser);
// Runs the requested command; the result is the process exit code.
int runMaintenanceCommand(const QString &label, const DatabaseSettings &settings, const QCommandLineParser &parser,
                          const QVector<DatabaseKind> &kinds);

bool runMaintenance(const DatabaseSettings &settings, const QCommandLineParser &parser, const QVector<DatabaseKind> &kinds);
bool manageDatabase(const DatabaseSettings &settings, const QString &name, const QString &masterName,
                    const QString &masterUser, const QString &masterPassword, bool drop, bool createUser, bool create,
                    const QVector<DatabaseKind> &kinds);
bool checkDatabaseUser(const DatabaseSettings &settings, const QString &masterName);
bool createDatabase(QSqlDatabase &master, int databaseType, const QString &name, const DatabaseSettings &settings,
                    const QVector<DatabaseKind> &kinds);
bool createDatabaseUser(QSqlDatabase &master, const DatabaseSettings &settings);
bool dropDatabase(QSqlDatabase &master, int databaseType, const QString &name);
bool createSchemeInDatabase(const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds, bool onlyWhenEmpty);

// Database and user names pasted into maintenance statements must be plain.
bool isPlainIdentifier(const QString &name);

} // namespace Database

} // namespace Nimbra
