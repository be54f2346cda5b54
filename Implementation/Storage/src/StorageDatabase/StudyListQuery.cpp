/*
 * Runs one filtered study search for a user and appends each matching DICOM_STUDY row as a
 * StudyRecord. The filter is first rewritten so that same-day conditions on date-time columns
 * become day ranges. Modality and body-part conditions are turned into exists-subqueries over the
 * study's series. The statement text and its bound values are built in two passes, so each pass
 * must produce the same clauses and the same placeholder names for the statement to bind.
 */
#include "StorageDatabase/StudyListQuery.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/StudyFilter.h"
#include "Dicom/Model/TagQuery.h"
#include "Log/Log.h"
#include "StorageDatabase/StudyTable.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace Nimbra::Storage::Database {

namespace {

using Tessal::Dicom::TagQuery;

// The same column pair goes to both studyFilterDateClauses and bindStudyFilterDates, so the clause
// text and the bound placeholders line up.
const StudyFilterDateColumns dateColumns = {QStringLiteral("IMPORT_DATETIME"), QStringLiteral("PATIENT_DOB_DATE")};

// "On a date" of a date-time column means the whole day, not its midnight.
TagQuery withDayRanges(const TagQuery &filter)
{
    // Holds only date conditions; text conditions are still read from the original filter.
    TagQuery dates;
    const auto conditions = filter.dateConditions();
    for (const TagQuery::DateCondition &condition : conditions) {
        // A Same condition on date D becomes NotBefore D plus NotAfter D. Birth dates are kept as
        // Same because PATIENT_DOB_DATE holds a date without a time.
        if (condition.mode == TagQuery::Same && condition.field != TagQuery::BirthDateField) {
            dates.addDateCondition(condition.field, condition.date, TagQuery::NotBefore);
            dates.addDateCondition(condition.field, condition.date, TagQuery::NotAfter);
        } else {
            dates.addDateCondition(condition.field, condition.date, condition.mode);
        }
    }
    return dates;
}

// Only "any of these values" has a meaning, and only with values.
bool listClauses(const TagQuery &filter, QString *clauses)
{
    const auto conditions = filter.listConditions();
    for (const TagQuery::ListCondition &condition : conditions) {
        // A single unsupported or empty condition rejects the whole filter; clauses already
        // appended are left in the string, but the caller stops.
        if (condition.mode != TagQuery::ContainsAny || condition.values.isEmpty())
            return false;
        // One placeholder per value, joined by commas, so two values give two placeholders in the
        // in-list.
        QStringList binds;
        for (int i = 0; i < condition.values.size(); ++i)
            binds.append(QLatin1Char(':') + studyFilterListBindName(condition.field, i));
        *clauses += QStringLiteral(" and exists (select ID from DICOM_SERIES sr where sr.STUDY_ID=st.ID and %1 in (%2))")
                        .arg(studyFilterListColumn(condition.field), binds.join(QLatin1Char(',')));
    }
    return true;
}

// Walks the list conditions and values in the same order as listClauses, so each name bound here
// matches a placeholder in the text. It is only called after listClauses has succeeded.
void bindListValues(SqlQuery &statement, const TagQuery &filter)
{
    const auto conditions = filter.listConditions();
    for (const TagQuery::ListCondition &condition : conditions) {
        for (int i = 0; i < condition.values.size(); ++i)
            statement.bindValue(QLatin1Char(':') + studyFilterListBindName(condition.field, i), condition.values.at(i));
    }
}

} // namespace

Result filterStudies(int userId, const TagQuery &filter, const QTimeZone &zone, QVector<StudyRecord> *studies)
{
    const TagQuery dates = withDayRanges(filter);
    QString lists;
    // Fails before any connection is opened, so an unusable filter never reaches the database.
    if (!listClauses(filter, &lists)) {
        Tessal::Log::error(QStringLiteral("unsupported modality or body part condition in study filter"));
        return Result::internalError(Errors::databaseError());
    }
    // Text clauses come from the original filter and date clauses from the rewritten one; the
    // binds below use the same two sources.
    const QString statementText = QStringLiteral("select %1 from DICOM_STUDY st where USER_ID=:user").arg(studyColumns)
                                  + studyFilterTextClauses(QString(), filter)
                                  + studyFilterDateClauses(QString(), dates, dateColumns) + lists;

    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    QSqlQuery query(db);
    query.setForwardOnly(true);
    SqlQuery statement = SqlQuery::prepare(query, statementText);
    statement.bindValue(QStringLiteral(":user"), userId);
    bindStudyFilterTexts(statement, filter);
    bindStudyFilterDates(statement, dates, zone, dateColumns);
    bindListValues(statement, filter);
    if (!statement.exec()) {
        Tessal::Log::error(query.lastError().text());
        return Result::internalError(Errors::databaseError());
    }
    // Rows are appended to whatever studies already holds, so the pointer must be non-null and is
    // not cleared first.
    while (query.next())
        studies->append(StudyRecord::fromSqlRecord(query.record()));
    return Result();
}

} // namespace Nimbra::Storage::Database
