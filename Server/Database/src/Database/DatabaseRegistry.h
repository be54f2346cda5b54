#pragma once

#include "Database/Version.h"

#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <functional>

namespace Nimbra {

// The two parts of the one database.
enum class DatabaseKind : int {
    Control = 0,
    Storage = 1,
};

// Rows of a version table.
enum class DatabaseComponent : int {
    Scheme = 0,
    Tools = 1,
    MinApplicationVersion = 2,
};

// Creation hooks, component checks and updaters: work on an open connection,
// true on success.
using DatabaseAction = std::function<bool(QSqlDatabase &)>;

namespace Database {

// What the application expects of each part, filled at start before any
// database work and only read afterwards.
void registerSchemeVersions(const QVector<Version> &versions);
void registerMinApplicationVersion(DatabaseKind kind, const Version &version);
void registerComponent(DatabaseKind kind, DatabaseComponent component, const Version &current, const DatabaseAction &check);
void registerComponentUpdater(DatabaseKind kind, DatabaseComponent component, const DatabaseAction &update);
void registerCreationHook(DatabaseKind kind, const DatabaseAction &hook);
// Empties the registry (and forgets the suggested version).
void clearRegistry();

QVector<Version> schemeVersions();
// Invalid when nothing is registered.
Version componentVersion(DatabaseKind kind, DatabaseComponent component);
QMap<DatabaseComponent, Version> componentVersions(DatabaseKind kind);
Version minApplicationVersion(DatabaseKind kind);
QMap<DatabaseComponent, DatabaseAction> componentChecks(DatabaseKind kind);
QMap<DatabaseComponent, DatabaseAction> componentUpdaters(DatabaseKind kind);
DatabaseAction creationHook(DatabaseKind kind);

// The version assumed for a part whose version table cannot be read.
void setSuggestedVersion(const Version &version);
Version suggestedVersion();

// "control" or "storage".
QString kindWord(DatabaseKind kind);
QString componentWord(DatabaseComponent component);
QString versionTable(DatabaseKind kind);
// Built-in script folder and create script of a part.
QString scriptFolder(DatabaseKind kind);
QString createScriptPath(DatabaseKind kind);

} // namespace Database

} // namespace Nimbra
