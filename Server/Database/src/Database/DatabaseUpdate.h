#pragma once

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"
#include "Database/Version.h"

#include <QSqlDatabase>
#include <QString>
#include <QVector>

namespace Nimbra {

namespace Database {

// One part's step of an upgrade: from the stored scheme to the registered one.
struct UpgradePlanEntry
{
    DatabaseKind kind = DatabaseKind::Control;
    Version current;
    Version target;
};
using UpgradePlan = QVector<UpgradePlanEntry>;

// The action of --update-database; force rewrites content and versions of an
// up-to-date database.
bool updateDatabase(const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds, bool force);
// Runs the chain of update scripts, the component updaters and the version
// writes of every part in one transaction.
bool performUpdate(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds);
bool updateSchemes(QSqlDatabase &db, int databaseType, const UpgradePlan &plan);
// An open, set-up connection under the name, or an invalid handle. The
// caller removes the name when done.
QSqlDatabase openMaintenanceConnection(const DatabaseSettings &settings, const QString &connectionName);

} // namespace Database

} // namespace Nimbra
