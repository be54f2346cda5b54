/*
 * Stores and searches study view links. Each STUDY_VIEW_LINK row holds a UUID, an owner, JSON
 * parameters, a comment and a copy of the study's summary in the columns named by
 * studyColumnNames. bindStudyColumns and readStudyColumns are the write and read halves of that
 * copy, and they must stay in step with studyColumnNames, because the insert and the selects build
 * their column and bind lists from it. Modalities and regions are stored as backslash-delimited
 * text, so list filters can match whole elements with LIKE. findStudyViewLinks builds its
 * statement from the shared study filter helpers plus the local list clauses, and pages either in
 * SQL or by seeking.
 */
#include "Control/StudyViewLinkTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlText.h"
#include "Database/StudyFilter.h"
#include "Dicom/Model/TagQuery.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Log/Log.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

using Tessal::Dicom::StudyListRecord;
using Tessal::Dicom::TagQuery;

// Empty text binds a NULL of string type instead of an empty string. Only the study UID goes
// through this.
QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// \CT\MR\: every element, the first and the last too, between backslashes.
QVariant listText(const QStringList &list)
{
    // An empty list is stored as NULL rather than as two bare backslashes.
    if (list.isEmpty())
        return QVariant(QVariant::String);
    const QString separator(QLatin1Char('\\'));
    return separator + list.join(separator) + separator;
}

QStringList listFromText(const QVariant &value)
{
    // SkipEmptyParts drops the empty pieces before the first backslash and after the last. For
    // example, "\CT\MR\" gives CT and MR, and NULL reads as an empty string and so gives an empty
    // list.
    return value.toString().split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

QJsonObject parametersFromText(const QVariant &value)
{
    // Invalid or NULL text parses to a null document, whose object() is empty.
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

QString withoutTrailingBlanks(QString text)
{
    // Only spaces are trimmed, and only from the end.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// One whole element of a backslash-delimited list.
QString listConditionValue(const QString &value)
{
    // The escaped value is wrapped in the separator on both sides, so CT gives %\\CT\\%. That
    // pattern matches "\CT\MR\" but not "\CTA\". The doubled backslash stands for one literal
    // backslash where backslash is the LIKE escape character.
    const QString separator = QStringLiteral("\\\\");
    return QLatin1Char('%') + separator + sqlLikeEscape(value, false) + separator + QLatin1Char('%');
}

QString listColumn(int field)
{
    // Any field other than modalities maps to STUDY_REGIONS. Callers only get here for fields that
    // studyFilterListColumn accepts.
    return field == TagQuery::ModalitiesField ? QStringLiteral("STUDY_MODALITIES") : QStringLiteral("STUDY_REGIONS");
}

QString listClauses(const TagQuery &filter)
{
    QString clauses;
    const auto conditions = filter.listConditions();
    for (const TagQuery::ListCondition &condition : conditions) {
        // Skips conditions that are not ContainsAny, that have no values, or whose field has no
        // list column.
        if (condition.mode != TagQuery::ContainsAny || condition.values.isEmpty()
            || studyFilterListColumn(condition.field).isEmpty())
            continue;
        QStringList tests;
        // Each value gets its own like test on the field's column, with a bind name from
        // studyFilterListBindName. The tests of one condition are joined with "and", and each
        // condition is appended as " and (...)" after the earlier where text.
        for (int i = 0; i < condition.values.size(); ++i)
            tests.append(QStringLiteral("svl.%1 like :%2").arg(listColumn(condition.field),
                                                               studyFilterListBindName(condition.field, i))
                         + sqlLikeEscapeClause(DatabaseConnectionPool::databaseType()));
        clauses += QStringLiteral(" and (") + tests.join(QStringLiteral(" and ")) + QLatin1Char(')');
    }
    return clauses;
}

void bindListConditions(SqlQuery &statement, const TagQuery &filter)
{
    const auto conditions = filter.listConditions();
    for (const TagQuery::ListCondition &condition : conditions) {
        // These skips must match the ones in listClauses, or values would be bound to names that
        // the statement lacks. Empty conditions need no check here, because their loop binds
        // nothing.
        if (condition.mode != TagQuery::ContainsAny || studyFilterListColumn(condition.field).isEmpty())
            continue;
        for (int i = 0; i < condition.values.size(); ++i)
            statement.bindValue(QLatin1Char(':') + studyFilterListBindName(condition.field, i),
                                listConditionValue(condition.values.at(i)));
    }
}

// The database skips and cuts the rows of a page itself rather than sending
// every row before the offset; a whole list is read without one.
QString pageClause(int startOffset, int count)
{
    // Returns no clause when the count is below 1 or the offset is negative. For example, offset
    // 20 and count 10 give " limit 10 offset 20".
    if (count < 1 || startOffset < 0)
        return QString();
    return QStringLiteral(" limit %1 offset %2").arg(count).arg(startOffset);
}

// These are the columns of this table that the shared date filter helpers are given.
const StudyFilterDateColumns linkDateColumns{QStringLiteral("GENERATION_DATETIME"), QStringLiteral("PATIENT_DOB")};

} // namespace

// The order is used for both the column list and the bind list of the insert. Each name must match
// a placeholder that bindStudyColumns binds.
QStringList studyColumnNames()
{
    return {QStringLiteral("STUDY_UID"),
            QStringLiteral("PATIENT_NAME"),
            QStringLiteral("PATIENT_NAME_UPPER_CASE"),
            QStringLiteral("PATIENT_ID"),
            QStringLiteral("PATIENT_ID_UPPER_CASE"),
            QStringLiteral("PATIENT_SEX"),
            QStringLiteral("PATIENT_DOB"),
            QStringLiteral("PATIENT_AGE"),
            QStringLiteral("STUDY_DATETIME"),
            QStringLiteral("STUDY_DESCRIPTION"),
            QStringLiteral("STUDY_DESCRIPTION_UPPER_CASE"),
            QStringLiteral("STUDY_ACCESSION_NUMBER"),
            QStringLiteral("STUDY_ACCESSION_NUMBER_UPPER_CASE"),
            QStringLiteral("STUDY_MODALITIES"),
            QStringLiteral("STUDY_REGIONS")};
}

void bindStudyColumns(SqlQuery &statement, const StudyListRecord &study)
{
    // An unparsable birth date is stored as a NULL of date type.
    const QDate birthDate = Tessal::Dicom::parseDate(study.patient.birthDate);
    const QDateTime studyTime = studyDateTime(study.study);
    // Each searchable text is stored twice: once as given and once upper-cased into its
    // _UPPER_CASE column.
    statement.bindValue(QStringLiteral(":STUDY_UID"), textOrNull(study.studyInstanceUid))
        .bindValue(QStringLiteral(":PATIENT_NAME"), study.patient.name)
        .bindValue(QStringLiteral(":PATIENT_NAME_UPPER_CASE"), study.patient.name.toUpper())
        .bindValue(QStringLiteral(":PATIENT_ID"), study.patient.patientId)
        .bindValue(QStringLiteral(":PATIENT_ID_UPPER_CASE"), study.patient.patientId.toUpper())
        .bindValue(QStringLiteral(":PATIENT_SEX"), study.patient.sex)
        .bindValue(QStringLiteral(":PATIENT_DOB"), birthDate.isValid() ? QVariant(birthDate) : QVariant(QVariant::Date))
        .bindValue(QStringLiteral(":PATIENT_AGE"), study.study.patientAge)
        .bindValue(QStringLiteral(":STUDY_DATETIME"),
                   nullableDateTime(studyTime))
        .bindValue(QStringLiteral(":STUDY_DESCRIPTION"), study.study.description)
        .bindValue(QStringLiteral(":STUDY_DESCRIPTION_UPPER_CASE"), study.study.description.toUpper())
        .bindValue(QStringLiteral(":STUDY_ACCESSION_NUMBER"), study.study.accessionNumber)
        .bindValue(QStringLiteral(":STUDY_ACCESSION_NUMBER_UPPER_CASE"), study.study.accessionNumber.toUpper())
        .bindValue(QStringLiteral(":STUDY_MODALITIES"), listText(study.modalities))
        .bindValue(QStringLiteral(":STUDY_REGIONS"), listText(study.regions));
}

StudyListRecord readStudyColumns(const QSqlRecord &record)
{
    StudyListRecord study;
    study.studyInstanceUid = record.value(QStringLiteral("STUDY_UID")).toString();
    study.patient.name = record.value(QStringLiteral("PATIENT_NAME")).toString();
    study.patient.patientId = record.value(QStringLiteral("PATIENT_ID")).toString();
    study.patient.sex = record.value(QStringLiteral("PATIENT_SEX")).toString();
    const QVariant birthDate = record.value(QStringLiteral("PATIENT_DOB"));
    // A NULL birth date stays an empty string rather than a formatted invalid date.
    study.patient.birthDate = birthDate.isNull() ? QString() : Tessal::Dicom::formatDate(birthDate.toDate());
    study.study.patientAge = record.value(QStringLiteral("PATIENT_AGE")).toString();
    study.study.accessionNumber = record.value(QStringLiteral("STUDY_ACCESSION_NUMBER")).toString();
    study.study.description = record.value(QStringLiteral("STUDY_DESCRIPTION")).toString();
    // Stored as an instant; the study's own clock is local time.
    const QDateTime studyTime = sqlUtcDateTime(record.value(QStringLiteral("STUDY_DATETIME"))).toLocalTime();
    // A NULL or invalid stored time leaves the study's date and time empty.
    if (studyTime.isValid()) {
        study.study.date = Tessal::Dicom::formatDate(studyTime.date());
        study.study.time = Tessal::Dicom::formatTime(studyTime.time());
    }
    study.modalities = listFromText(record.value(QStringLiteral("STUDY_MODALITIES")));
    study.regions = listFromText(record.value(QStringLiteral("STUDY_REGIONS")));
    return study;
}

// The generation time is the server's current local time at insert. The comment is also stored
// upper-cased.
Result addStudyViewLink(quint32 userId, const QString &linkUuid, const QJsonObject &parameters,
                        const StudyListRecord &study, const QString &comment)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    const QStringList columns = studyColumnNames();
    SqlQuery insert = SqlQuery::prepare(
        query, QStringLiteral("insert into STUDY_VIEW_LINK(USER_ID,GENERATION_DATETIME,LINK_UUID,PARAMS_JSON,%1,"
                              "LINK_COMMENT,LINK_COMMENT_UPPER_CASE) values (:USER_ID,:GENERATION_DATETIME,:UUID,"
                              ":PARAMS,%2,:LINK_COMMENT,:LINK_COMMENT_UPPER_CASE)")
                   .arg(sqlColumnList(columns), sqlBindList(columns)));
    insert.bindValue(QStringLiteral(":USER_ID"), userId)
        .bindValue(QStringLiteral(":GENERATION_DATETIME"), QDateTime::currentDateTime())
        .bindValue(QStringLiteral(":UUID"), linkUuid)
        .bindValue(QStringLiteral(":PARAMS"), QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact)))
        .bindValue(QStringLiteral(":LINK_COMMENT"), comment)
        .bindValue(QStringLiteral(":LINK_COMMENT_UPPER_CASE"), comment.toUpper());
    // The study columns are bound into the same prepared statement after the link's own values.
    bindStudyColumns(insert, study);
    if (!insert.exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to insert study view link: %1").arg(lastErrorText(query)));
    return Result();
}

Result findStudyViewLink(const QString &linkUuid, qint64 &id, int &userId, StudyListRecord &study,
                         QJsonObject &parameters)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    // Only the first returned row is read. An empty UUID is refused even when a row matches it.
    if (!SqlQuery::prepare(query, QStringLiteral("select ID,USER_ID,PARAMS_JSON,LINK_UUID,%1 from STUDY_VIEW_LINK where "
                                                 "LINK_UUID=:UUID")
                                      .arg(sqlColumnList(studyColumnNames())))
             .bindValue(QStringLiteral(":UUID"), linkUuid)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to select study view link %1: %2")
                                    .arg(linkUuid, lastErrorText(query)));
    // The column pads with blanks, and comparisons ignore trailing ones.
    if (!query.next() || withoutTrailingBlanks(query.value(QStringLiteral("LINK_UUID")).toString()) != linkUuid
        || linkUuid.isEmpty())
        return Result::notFound(Errors::linkNotFound());
    const QSqlRecord record = query.record();
    id = record.value(QStringLiteral("ID")).toLongLong();
    userId = record.value(QStringLiteral("USER_ID")).toInt();
    parameters = parametersFromText(record.value(QStringLiteral("PARAMS_JSON")));
    study = readStudyColumns(record);
    return Result();
}

// On any error the caller's list is left unchanged.
Result findStudyViewLinks(int userId, const TagQuery &filter, const QTimeZone &zone, int startOffset, int count,
                          StudyViewLinks &links)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    query.setForwardOnly(true);
    const QString statement =
        QStringLiteral("select svl.ID,svl.USER_ID,svl.GENERATION_DATETIME,svl.LINK_UUID,svl.PARAMS_JSON,")
        + sqlPrefixedColumnList(QStringLiteral("svl"), studyColumnNames())
        + QStringLiteral(",svl.LINK_COMMENT from STUDY_VIEW_LINK svl where ")
        + (userId >= 0 ? QStringLiteral("USER_ID=:USER ") : QStringLiteral("1=1 "))
        + studyFilterTextClauses(QStringLiteral("svl."), filter)
        + studyFilterDateClauses(QStringLiteral("svl."), filter, linkDateColumns) + listClauses(filter)
        + QStringLiteral(" order by GENERATION_DATETIME desc") + pageClause(startOffset, count);
    // The statement is prepared separately here, so that the user bind can be skipped when its
    // placeholder is absent.
    SqlQuery select = SqlQuery::prepare(query, statement);
    if (select.failed())
        return statementFailure(
            QStringLiteral("failed to prepare sql statement to find study view links: %1").arg(lastErrorText(query)));
    if (userId >= 0)
        select.bindValue(QStringLiteral(":USER"), userId);
    bindStudyFilterTexts(select, filter);
    bindStudyFilterDates(select, filter, zone, linkDateColumns);
    bindListConditions(select, filter);
    if (!select.exec())
        return statementFailure(
            QStringLiteral("failed to execute sql statement to find study view links: %1").arg(lastErrorText(query)));

    // This recomputes whether LIMIT/OFFSET went into the statement, and so whether the result
    // already starts at the page.
    const bool paged = !pageClause(startOffset, count).isEmpty();
    // A paged result starts at row 0, while an unpaged one is seeked to the offset. A failed seek
    // means an empty result: that is an error only for a non-zero offset. For example, 5 links
    // with offset 10 and count 5 give a 400, while offset 0 with no links succeeds and adds
    // nothing.
    if (!query.seek(paged ? 0 : startOffset)) {
        if (startOffset != 0)
            return Result::badRequest("invalid start offset");
        return Result();
    }
    StudyViewLinks found;
    bool onRow = true;
    // A negative count reads to the end. A count of 0 adds no rows, because the size test fails at
    // once.
    while (onRow && (count < 0 || found.size() < count)) {
        const QSqlRecord record = query.record();
        StudyViewLink link;
        link.id = record.value(QStringLiteral("ID")).toLongLong();
        link.userId = record.value(QStringLiteral("USER_ID")).toLongLong();
        link.linkUuid = record.value(QStringLiteral("LINK_UUID")).toString();
        // The generation time is returned as read, not converted to local time as the study time
        // is.
        link.generationTime = sqlUtcDateTime(record.value(QStringLiteral("GENERATION_DATETIME")));
        link.parameters = parametersFromText(record.value(QStringLiteral("PARAMS_JSON")));
        link.comment = record.value(QStringLiteral("LINK_COMMENT")).toString();
        link.study = readStudyColumns(record);
        found.append(link);
        onRow = query.next();
    }
    // Rows are appended only after all have been read, and existing entries are kept.
    links += found;
    return Result();
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
