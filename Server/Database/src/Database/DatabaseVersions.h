#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/Version.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVector>

namespace Nimbra {

namespace Database {

// Invalid when the row is missing or unreadable (logged); a database older
// than the version tables reads the suggested version when one was given.
Version readComponentVersion(QSqlDatabase &db, DatabaseKind kind, DatabaseComponent component);
// Writes the row, inserting it when it is missing; from is for the message.
bool writeComponentVersion(QSqlQuery &query, DatabaseKind kind, DatabaseComponent component, const Version &from,
                           const Version &to);
// "2, 11, 0, 664": the four numbers of an insert into a version table.
QString versionValues(const Version &version);
// True when every part may be used by this application as it is. When not,
// updateRequired tells whether an update would help.
bool checkVersions(QSqlDatabase &db, const QVector<DatabaseKind> &kinds, bool &updateRequired);

} // namespace Database

} // namespace Nimbra
