/*
 * Reads, writes and checks the version rows that each database kind keeps in its version table,
 * one row per component with MAJOR, MINOR, PATCH and REVISION. checkVersions drives the reading
 * side. For each kind it first reads the minimal application version, and only if the application
 * meets it does it compare every stored component version with what componentVersions requires.
 * writeComponentVersion works on a query the caller supplies. Failures are logged here and reach
 * callers as an invalid Version or as false.
 */
#include "Database/DatabaseVersions.h"

#include "Database/SqlQuery.h"
#include "Log/Log.h"

#include <QSqlError>

namespace Nimbra {

namespace Database {

// Only the table name is formatted into the text, while the component word is bound. A statement
// that fails to run, such as one on a missing table, yields suggestedVersion() without logging
// when that version is valid. A query that ran but found no row is always logged and gives an
// invalid Version.
Version readComponentVersion(QSqlDatabase &db, DatabaseKind kind, DatabaseComponent component)
{
    QSqlQuery query(db);
    const bool executed =
        SqlQuery::prepare(query, QStringLiteral("select MAJOR, MINOR, PATCH, REVISION from %1 where COMPONENT = :COMPONENT")
                                     .arg(versionTable(kind)))
            .bindValue(QStringLiteral(":COMPONENT"), componentWord(component))
            .exec();
    if (!executed) {
        const Version suggested = suggestedVersion();
        if (suggested.isValid())
            return suggested;
        Tessal::Log::error(QStringLiteral("failed to get %1 database %2 version: %3")
                               .arg(kindWord(kind), componentWord(component), query.lastError().text()));
        return Version();
    }
    if (!query.next()) {
        Tessal::Log::error(QStringLiteral("no %1 database %2 version").arg(kindWord(kind), componentWord(component)));
        return Version();
    }
    // Columns are read by name, so the order of the select list does not matter; a value that is
    // not a number reads as 0 through toInt.
    return Version(query.value(QStringLiteral("MAJOR")).toInt(), query.value(QStringLiteral("MINOR")).toInt(),
                   query.value(QStringLiteral("PATCH")).toInt(), query.value(QStringLiteral("REVISION")).toInt());
}

bool writeComponentVersion(QSqlQuery &query, DatabaseKind kind, DatabaseComponent component, const Version &from,
                           const Version &to)
{
    const QString table = versionTable(kind);
    const QString word = componentWord(component);
    // A missing row is inserted: an update that changed nothing would be
    // reported as done while the next start still fails on it. Existence is
    // asked first because MySQL counts only rows whose values changed.
    bool written = SqlQuery::prepare(query, QStringLiteral("select COUNT(*) from %1 where COMPONENT=:COMPONENT").arg(table))
                       .bindValue(QStringLiteral(":COMPONENT"), word)
                       .exec()
        && query.next();
    if (written) {
        const bool exists = query.value(0).toLongLong() > 0;
        // finish() releases the count result before the same query object is prepared again for
        // the write.
        query.finish();
        const QString statement = exists
            ? QStringLiteral("update %1 set MAJOR=:MAJOR, MINOR=:MINOR, PATCH=:PATCH, REVISION=:REVISION "
                             "where COMPONENT=:COMPONENT")
            : QStringLiteral("insert into %1 (COMPONENT, MAJOR, MINOR, PATCH, REVISION) "
                             "values (:COMPONENT, :MAJOR, :MINOR, :PATCH, :REVISION)");
        written = SqlQuery::prepare(query, statement.arg(table))
                      .bindValue(QStringLiteral(":MAJOR"), to.major)
                      .bindValue(QStringLiteral(":MINOR"), to.minor)
                      .bindValue(QStringLiteral(":PATCH"), to.patch)
                      .bindValue(QStringLiteral(":REVISION"), to.revision)
                      .bindValue(QStringLiteral(":COMPONENT"), word)
                      .exec();
    }
    // Reached when either the existence check or the write failed; lastError then belongs to
    // whichever statement ran last.
    if (!written) {
        Tessal::Log::error(QStringLiteral("failed to update %1 database %2 version from %3 to %4")
                               .arg(kindWord(kind), word, from.toString(), to.toString()));
        Tessal::Log::error(query.lastError().text());
    }
    return written;
}

QString versionValues(const Version &version)
{
    return QStringLiteral("%1, %2, %3, %4").arg(version.major).arg(version.minor).arg(version.patch).arg(version.revision);
}

bool checkVersions(QSqlDatabase &db, const QVector<DatabaseKind> &kinds, bool &updateRequired)
{
    // With an empty kinds list nothing is read: the result is true and updateRequired false.
    updateRequired = !kinds.isEmpty();
    bool result = true;
    const Version application = Version::application();
    for (const DatabaseKind kind : kinds) {
        const Version minimal = readComponentVersion(db, kind, DatabaseComponent::MinApplicationVersion);
        // A kind with an unknown minimal version, or one above the application, clears
        // updateRequired because updating the database cannot help there. Unreadable or outdated
        // components leave it set.
        if (!minimal.isValid()) {
            Tessal::Log::info(QStringLiteral("unknown minimal application version for %1 database").arg(kindWord(kind)));
            result = false;
            updateRequired = false;
            continue;
        }
        if (application < minimal) {
            Tessal::Log::info(
                QStringLiteral("minimal application version %1 for %2 database is greater than current application version %3")
                    .arg(minimal.toString(), kindWord(kind), application.toString()));
            result = false;
            updateRequired = false;
            continue;
        }
        const QMap<DatabaseComponent, Version> required = componentVersions(kind);
        // Every component is read even after one fails, so all outdated ones get logged. An
        // invalid stored version fails silently here because readComponentVersion already logged
        // it.
        for (auto it = required.cbegin(); it != required.cend(); ++it) {
            const Version stored = readComponentVersion(db, kind, it.key());
            if (!stored.isValid()) {
                result = false;
            } else if (stored < it.value()) {
                Tessal::Log::info(QStringLiteral("%1 database %2 component version %3 is lesser than required %4")
                                      .arg(kindWord(kind), componentWord(it.key()), stored.toString(),
                                           it.value().toString()));
                result = false;
            }
        }
    }
    // Success overrides the flag. For example, one component stored at 2.10 when 2.11 is required
    // gives false with updateRequired still true, while all components current gives true and
    // false.
    if (result)
        updateRequired = false;
    return result;
}

} // namespace Database

} // namespace Nimbra
