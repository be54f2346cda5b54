#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"

#include <QSqlDatabase>
#include <QString>
#include <QVector>

namespace Nimbra {

// Outcome of the open-and-check at start; anything but Ok ends the run with
// the code as exit code.
enum class DatabaseStatus : int {
    Ok = 0,
    DriverFailure = 1,
    InitializationFailure = 2,
    NoDatabase = 3,
    SchemeInvalid = 4,
    ComponentCheckFailed = 5,
    IncompatibleVersion = 6,
    UpdateRequired = 7,
};

namespace Database {

// Opens the configured database, creates both parts in an empty one (with
// create), or checks versions, tables and components. The connection pool
// stays installed for the run.
DatabaseStatus openAndCheck(const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds, bool create);
bool checkComponents(QSqlDatabase &db, const QVector<DatabaseKind> &kinds);
// Creates the folder of a database file with its missing parents.
bool ensureDatabaseFolder(const QString &filePath);
void closeConnectionPool();

} // namespace Database

} // namespace Nimbra
