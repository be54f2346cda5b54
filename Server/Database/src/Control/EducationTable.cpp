/*
 * Reads and writes each user's progress through the named steps of the guided introduction. The
 * step list is read from EDUCATION_STEP_NAME into a process-wide cache, which educationStepNames
 * and educationStepId share under one mutex. Per-user rows live in USER_EDUCATION_SETTINGS.
 * initUserEducation creates them, and updateEducationProgress updates them after mapping each step
 * name to its id through the cache.
 */
#include "Control/EducationTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"

#include <QSqlQuery>
#include <QVariant>

#include <mutex>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

// Both caches are filled once by whichever request comes first; a failed
// fill leaves them empty so that a later call tries again.
struct StepCaches
{
    // Both functions hold this lock for the whole of their fill and read, so only one fill runs at
    // a time.
    std::mutex mutex;
    QStringList names;
    QHash<QString, int> ids;
};

StepCaches &stepCaches()
{
    // As a function-local static, the caches are built on first use and shared by every thread.
    static StepCaches caches;
    return caches;
}

} // namespace

Result educationStepNames(QStringList &names)
{
    StepCaches &caches = stepCaches();
    std::lock_guard<std::mutex> lock(caches.mutex);
    // An empty step table also leaves the cache empty, so the select is repeated on every call.
    if (caches.names.isEmpty()) {
        DatabaseConnection connection;
        QSqlQuery query(connection.database(true));
        // On failure the function returns before touching the cache.
        if (!SqlQuery::prepare(query, QStringLiteral("select NAME from EDUCATION_STEP_NAME")).exec())
            return statementFailure(QStringLiteral("failed to execute sql query to get education step names: %1")
                                        .arg(lastErrorText(query)));
        QStringList read;
        while (query.next())
            read.append(query.value(0).toString());
        // Rows are gathered in a local list and stored in the cache only once all have been read.
        caches.names = read;
    }
    names = caches.names;
    return Result();
}

int educationStepId(QSqlDatabase &db, const QString &stepName)
{
    StepCaches &caches = stepCaches();
    std::lock_guard<std::mutex> lock(caches.mutex);
    // The fill uses the caller's connection, so it runs inside the caller's transaction. A failed
    // select leaves the cache empty, and every lookup returns -1 until a later call fills it.
    if (caches.ids.isEmpty()) {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("select ID, NAME from EDUCATION_STEP_NAME"))) {
            // Column 1 holds the name and column 0 the id.
            while (query.next())
                caches.ids.insert(query.value(1).toString(), query.value(0).toInt());
        }
    }
    return caches.ids.value(stepName, -1);
}

Result educationProgress(int userId, QHash<QString, bool> &progress)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    if (!SqlQuery::prepare(query, QStringLiteral("select esn.NAME as STEP_NAME, ues.IS_COMPLETE as IS_COMPLETE from "
                                                 "EDUCATION_STEP_NAME esn inner join USER_EDUCATION_SETTINGS ues ON "
                                                 "esn.ID = ues.STEP_NAME_ID where ues.USER_ID = :USER_ID and esn.ID = "
                                                 "ues.STEP_NAME_ID"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to get education progress for user #%1: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    // Only steps that have a row for this user appear, so a step added after the user's rows were
    // created is absent.
    while (query.next())
        progress.insert(query.value(0).toString(), query.value(1).toBool());
    return Result();
}

Result initUserEducation(QSqlDatabase &db, int userId)
{
    QSqlQuery query(db);
    // The insert-select writes one row per existing step. IS_COMPLETE is not named, so it takes
    // the column's default.
    if (!SqlQuery::prepare(query, QStringLiteral("insert into USER_EDUCATION_SETTINGS (USER_ID, STEP_NAME_ID) select "
                                                 ":USER_ID, x.ID from EDUCATION_STEP_NAME x"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to init education for user #%1: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    return Result();
}

Result updateEducationProgress(int userId, const QHash<QString, bool> &progress)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        QSqlQuery query(db);
        // The statement is prepared once and reused. USER_ID is bound once, and the other two
        // values are rebound for each step.
        SqlQuery update = SqlQuery::prepare(query, QStringLiteral("update USER_EDUCATION_SETTINGS set IS_COMPLETE = "
                                                                  ":IS_COMPLETE where USER_ID = :USER_ID and STEP_NAME_ID "
                                                                  "= :STEP_NAME_ID"));
        if (update.failed())
            return statementFailure(
                QStringLiteral("failed to prepare sql query to update education progress for user #%1: %2")
                    .arg(QString::number(userId), lastErrorText(query)));
        update.bindValue(QStringLiteral(":USER_ID"), userId);
        for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
            // educationStepId locks the cache mutex on each call.
            const int stepId = educationStepId(db, it.key());
            if (stepId < 0)
                continue;
            // A step for which the user has no row updates nothing and is not treated as an error.
            if (!update.bindValue(QStringLiteral(":IS_COMPLETE"), it.value())
                     .bindValue(QStringLiteral(":STEP_NAME_ID"), stepId)
                     .exec())
                return statementFailure(
                    QStringLiteral("failed to execute sql query to update education progress for user #%1: %2")
                        .arg(QString::number(userId), lastErrorText(query)));
        }
        return Result();
    });
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
