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
constexpr int controlKind = int(DatabaseKind::Control);
constexpr int storageKind = int(DatabaseKind::Storage);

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
void registerMinApplicationVersion(int kind, const Version &version);
void registerComponent(int kind, DatabaseComponent component, const Version &current, const DatabaseAction &check);
void registerComponentUpdater(int kind, DatabaseComponent component, const DatabaseAction &update);
void registerCreationHook(int kind, const DatabaseAction &hook);
// Empties the registry (and forgets the suggested version).
void clearRegistry();

QVector<Version> schemeVersions();
// Invalid when nothing is registered.
Version componentVersion(int kind, DatabaseComponent component);
QMap<DatabaseComponent, Version> componentVersions(int kind);
Version minApplicationVersion(int kind);
QMap<DatabaseComponent, DatabaseAction> componentChecks(int kind);
QMap<DatabaseComponent, DatabaseAction> componentUpdaters(int kind);
DatabaseAction creationHook(int kind);

// The version assumed for a part whose version table cannot be read.
void setSuggestedVersion(const Version &version);
Version suggestedVersion();

// "control" or "storage"; any kind but 0 is storage.
QString kindWord(int kind);
QString componentWord(DatabaseComponent component);
QString versionTable(int kind);
// Built-in script folder and create script of a part.
QString scriptFolder(int kind);
QString createScriptPath(int kind);

} // namespace Database

} // namespace Nimbra
