/*
 * Reads and writes the REPORT_TEMPLATE table on behalf of one user. Each function opens its own
 * DatabaseConnection: reads pass true to database() and writes pass false. Errors come back as a
 * Result, either a databaseError from statementFailure or the 404 built by notFound. Lists and
 * single reads join USERS, so templates owned by any admin user show up beside the caller's own
 * and are flagged global. Updates and removals carry USER_ID in their SQL, so they only ever touch
 * the caller's own rows.
 */
#include "Control/ReportTemplateTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"

#include <QSqlQuery>
#include <QVariant>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

// This is the one 404 for a template that is missing and for one that belongs to someone else, so
// a caller cannot tell the two apart.
Result notFound()
{
    return Result::notFound(Errors::reportTemplateNotFound());
}

// Changes of the caller's own template; MySQL counts only changed rows, so
// ownership is looked up rather than read from the affected count.
Result ownTemplateExists(QSqlDatabase &db, int userId, int templateId, const QString &failure)
{
    // Runs on the caller's connection, so the check and the update that follows it share one
    // database handle.
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from REPORT_TEMPLATE where ID=:ID and USER_ID=:USER_ID"))
             .bindValue(QStringLiteral(":ID"), templateId)
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(failure.arg(QString::number(userId), QString::number(templateId), lastErrorText(query)));
    // A row exists only when the id belongs to this user. An admin's template that
    // findReportTemplate shows as global still yields notFound here for a non-admin.
    return query.next() ? Result() : notFound();
}

} // namespace

// On success templateId gets the id the driver reports for the inserted row. On failure templateId
// is left untouched.
Result addReportTemplate(int userId, const QString &name, const QString &content, int &templateId)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("insert into REPORT_TEMPLATE(USER_ID, NAME, CONTENT) values(:USER_ID, "
                                                 ":NAME, :CONTENT)"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":NAME"), name)
             .bindValue(QStringLiteral(":CONTENT"), content)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to add user #%1 report template: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    // lastInsertId is invalid when the driver reports no id, and then toInt gives 0.
    templateId = query.lastInsertId().toInt();
    return Result();
}

// Rows are appended to whatever the list already holds. A failed statement appends nothing.
Result findReportTemplates(int userId, QList<ReportTemplate> &templates)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    // A row qualifies when its owner is the caller or is any admin, and IS_GLOBAL is the owner's
    // admin flag. For example, non-admin user 5 gets their own templates with global false and
    // admin 1's templates with global true; an admin's own templates come back global.
    if (!SqlQuery::prepare(query, QStringLiteral("select rt.ID as TEMPLATE_ID, rt.NAME, u.IS_ADMIN as IS_GLOBAL from "
                                                 "REPORT_TEMPLATE rt join USERS u on u.ID = rt.USER_ID where "
                                                 "u.ID=:USER_ID or u.IS_ADMIN = true"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find user #%1 report templates: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    // No order by is given, so rows come in whatever order the database returns them.
    while (query.next()) {
        ReportTemplate found;
        found.id = query.value(QStringLiteral("TEMPLATE_ID")).toInt();
        found.name = query.value(QStringLiteral("NAME")).toString();
        found.global = query.value(QStringLiteral("IS_GLOBAL")).toBool();
        templates.append(found);
    }
    return Result();
}

Result findReportTemplate(int userId, int templateId, ReportTemplate &reportTemplate)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    if (!SqlQuery::prepare(query, QStringLiteral("select rt.ID as TEMPLATE_ID, rt.NAME, rt.CONTENT, u.IS_ADMIN as "
                                                 "IS_GLOBAL from REPORT_TEMPLATE rt join USERS u on u.ID = rt.USER_ID "
                                                 "where rt.ID=:ID and (u.ID=:USER_ID or u.IS_ADMIN = true)"))
             .bindValue(QStringLiteral(":ID"), templateId)
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find user #%1 report template #%2: %3")
                                    .arg(QString::number(userId), QString::number(templateId), lastErrorText(query)));
    // This path covers a template id that does not exist and one owned by another non-admin user
    // alike.
    if (!query.next())
        return notFound();
    reportTemplate.id = query.value(QStringLiteral("TEMPLATE_ID")).toInt();
    reportTemplate.name = query.value(QStringLiteral("NAME")).toString();
    reportTemplate.content = query.value(QStringLiteral("CONTENT")).toString();
    reportTemplate.global = query.value(QStringLiteral("IS_GLOBAL")).toBool();
    return Result();
}

Result updateReportTemplate(int userId, const ReportTemplate &reportTemplate)
{
    const QString failure = QStringLiteral("failed to execute sql query to update user #%1 report template #%2: %3");
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(false);
    // MySQL counts only rows whose values changed. Saving an unchanged name and content would
    // therefore report 0 affected rows and look like a missing template, so ownership is checked
    // first.
    const Result owned = ownTemplateExists(db, userId, reportTemplate.id, failure);
    if (owned.isError())
        return owned;
    QSqlQuery query(db);
    // USER_ID stays in the where clause even after the check, so the write itself cannot reach
    // another user's row.
    if (!SqlQuery::prepare(query, QStringLiteral("update REPORT_TEMPLATE set NAME=:NAME, CONTENT=:CONTENT where ID=:ID and "
                                                 "USER_ID=:USER_ID"))
             .bindValue(QStringLiteral(":NAME"), reportTemplate.name)
             .bindValue(QStringLiteral(":CONTENT"), reportTemplate.content)
             .bindValue(QStringLiteral(":ID"), reportTemplate.id)
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(
            failure.arg(QString::number(userId), QString::number(reportTemplate.id), lastErrorText(query)));
    return Result();
}

Result removeReportTemplate(int userId, int templateId)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("delete from REPORT_TEMPLATE where ID=:ID and USER_ID=:USER_ID"))
             .bindValue(QStringLiteral(":ID"), templateId)
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to remove user #%1 report template #%2: %3")
                                    .arg(QString::number(userId), QString::number(templateId), lastErrorText(query)));
    // A deleted row is always counted, so 0 here means the id is missing or belongs to someone
    // else.
    if (query.numRowsAffected() < 1)
        return notFound();
    return Result();
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
