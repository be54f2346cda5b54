/*
 * Brings the control and storage parts of an existing database up to the scheme and component
 * versions the registry expects. updateDatabase opens a named maintenance connection, asks
 * checkVersions whether an update is needed, and hands off to performUpdate. performUpdate builds
 * one plan entry per part and runs updateSchemes inside a single transaction. Scheme scripts are
 * found by their from-to index names in each part's resource folder and chained until the target
 * is reached, and the component updaters and version rows follow.
 */
#include "Database/DatabaseUpdate.h"

#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseVersions.h"
#include "Database/SchemaScript.h"
#include "Log/Log.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace Nimbra {

namespace Database {

namespace {

const QString schemeMaintenanceConnection = QStringLiteral("database-scheme-maintenance-connection");

using ScriptMap = QMap<Version, QMap<Version, QString>>;

// Maps each script's start version to its end versions; for example, "update_database_0-2" links
// the first registered scheme to the third. Names that do not match, and indexes beyond the
// registered list, are skipped.
ScriptMap updateScripts(DatabaseKind kind)
{
    const QVector<Version> versions = schemeVersions();
    static const QRegularExpression pattern(QStringLiteral("^update_database_([0-9]+)-([0-9]+)"));
    ScriptMap scripts;
    const QDir folder(scriptFolder(kind));
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
        const QRegularExpressionMatch match = pattern.match(file.fileName());
        if (!match.hasMatch())
            continue;
        bool fromOk = false, toOk = false;
        const int from = match.captured(1).toInt(&fromOk);
        const int to = match.captured(2).toInt(&toOk);
        // A name outside the known schemes is no step of the chain.
        if (!fromOk || !toOk || from >= versions.size() || to >= versions.size())
            continue;
        scripts[versions.at(from)][versions.at(to)] = file.absoluteFilePath();
    }
    return scripts;
}

} // namespace

QSqlDatabase openMaintenanceConnection(const DatabaseSettings &settings, const QString &connectionName)
{
    {
        QSqlDatabase db = settings.addDatabase(connectionName);
        if (!db.isValid()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName);
            Tessal::Log::failure(QStringLiteral("database driver initialization failure"));
            return QSqlDatabase();
        }
        // Each failure path clears the local handle before removeDatabase, so no handle to the
        // connection is still alive when its name is removed.
        if (!db.open()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName);
            Tessal::Log::failure(QStringLiteral("unable to connect to the database"));
            return QSqlDatabase();
        }
        if (setupDatabaseConnection(settings.driver(), db))
            return db;
        db.close();
    }
    // Reached only after setup failed. The inner block has ended by then, so db no longer holds
    // the connection.
    QSqlDatabase::removeDatabase(connectionName);
    return QSqlDatabase();
}

bool updateSchemes(QSqlDatabase &db, int databaseType, const UpgradePlan &plan)
{
    QSqlQuery query(db);
    for (const UpgradePlanEntry &entry : plan) {
        Version current = entry.current;
        if (current < entry.target) {
            const ScriptMap scripts = updateScripts(entry.kind);
            while (current < entry.target) {
                const QMap<Version, QString> steps = scripts.value(current);
                auto step = steps.cend();
                // The map is ordered by version, so the last step not past the target wins. For
                // example, from v0 with scripts to v1 and v2 and a target of v2, the single script
                // to v2 runs.
                for (auto it = steps.cbegin(); it != steps.cend(); ++it) {
                    if (it.key() <= entry.target)
                        step = it;
                }
                if (step == steps.cend()) {
                    Tessal::Log::error(QStringLiteral("dont't know how to update %1 database scheme from version %2 to %3")
                                           .arg(kindWord(entry.kind), current.toString(), entry.target.toString()));
                    return false;
                }
                if (!runScript(step.value(), query, databaseType))
                    return false;
                if (!writeComponentVersion(query, entry.kind, DatabaseComponent::Scheme, current, step.key()))
                    return false;
                current = step.key();
            }
        }

        // Runs once the scheme is at its target. A null updater is skipped, but that component's
        // version is still written.
        const auto updaters = componentUpdaters(entry.kind);
        for (auto it = updaters.cbegin(); it != updaters.cend(); ++it) {
            if (it.value() && !it.value()(db))
                return false;
            const Version registered = componentVersion(entry.kind, it.key());
            // A version row is written only for a component with a registered version, moving it
            // from the stored value to the registered one.
            if (registered.isValid()
                && !writeComponentVersion(query, entry.kind, it.key(), readComponentVersion(db, entry.kind, it.key()),
                                          registered))
                return false;
        }
        // The minimum application version row is rewritten for every part, even when nothing else
        // changed.
        const Version stored = readComponentVersion(db, entry.kind, DatabaseComponent::MinApplicationVersion);
        if (!writeComponentVersion(query, entry.kind, DatabaseComponent::MinApplicationVersion, stored,
                                   minApplicationVersion(entry.kind)))
            return false;
    }
    return true;
}

bool performUpdate(QSqlDatabase &db, const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds)
{
    // A type of 0 means an unknown dialect, already logged by databaseType, so no transaction is
    // started.
    const int type = settings.databaseType();
    if (type == 0)
        return false;
    UpgradePlan plan;
    for (const DatabaseKind kind : kinds)
        plan.append({kind, readComponentVersion(db, kind, DatabaseComponent::Scheme),
                     componentVersion(kind, DatabaseComponent::Scheme)});

    if (!db.transaction()) {
        Tessal::Log::error(
            QStringLiteral("starting database update transaction failed: %1").arg(db.lastError().text()));
        return false;
    }
    // A failed script, updater or version write rolls back the whole update, so no part is left
    // half upgraded.
    if (!updateSchemes(db, type, plan)) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        Tessal::Log::error(
            QStringLiteral("commiting database update transaction failed: %1").arg(db.lastError().text()));
        db.rollback();
        return false;
    }
    return true;
}

bool updateDatabase(const DatabaseSettings &settings, const QVector<DatabaseKind> &kinds, bool force)
{
    Tessal::Log::info(QStringLiteral("connecting database..."));
    bool result = false;
    {
        QSqlDatabase db = openMaintenanceConnection(settings, schemeMaintenanceConnection);
        if (!db.isValid())
            return false;
        Tessal::Log::info(QStringLiteral("verifying database version..."));
        bool updateRequired = false;
        const bool current = checkVersions(db, kinds, updateRequired);
        // If the database is neither current nor updatable, nothing runs. An up-to-date database
        // is left alone unless force is set, and result then stays false; with force set, the
        // update runs again.
        if (!updateRequired && !current) {
            Tessal::Log::error(QStringLiteral("unable to update database"));
        } else if (!updateRequired && !force) {
            Tessal::Log::info(QStringLiteral("no database update required"));
        } else {
            Tessal::Log::info(QStringLiteral("updating database..."));
            result = performUpdate(db, settings, kinds);
            if (result)
                Tessal::Log::info(QStringLiteral("done"));
        }
        db.close();
    }
    // The block above has ended, so the handle is gone before its name is removed.
    QSqlDatabase::removeDatabase(schemeMaintenanceConnection);
    return result;
}

} // namespace Database

} // namespace Nimbra
