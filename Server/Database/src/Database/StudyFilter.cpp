/*
 * Turns the date and text conditions of a TagQuery into SQL "and" clauses for a study search, and
 * binds matching values to them through SqlQuery. Each clause names its bind parameter with the
 * same function that binding uses later. studyFilterDateClauses and bindStudyFilterDates must
 * therefore get the same query and columns, and so must studyFilterTextClauses and
 * bindStudyFilterTexts. Date conditions on date-time columns become ranges bounded by the start of
 * a day; text conditions become equality or LIKE comparisons, against the upper-case column when
 * case does not matter.
 */
#include "Database/StudyFilter.h"

#include "Database/DatabaseConnectionPool.h"
#include "Database/SqlText.h"
#include "Dicom/Model/TagQuery.h"

namespace Nimbra {

namespace {

using Tessal::Dicom::TagQuery;

QString dateColumn(int field, const StudyFilterDateColumns &columns)
{
    switch (field) {
    case TagQuery::BirthDateField: return columns.birthDate;
    // The study date field always filters STUDY_DATETIME, whatever columns are given; an unknown
    // field gives an empty name.
    case TagQuery::StudyDateField: return QStringLiteral("STUDY_DATETIME");
    case TagQuery::StudyDateTimeField: return columns.dateTime;
    default: return QString();
    }
}

bool isDateTimeField(int field)
{
    return field == TagQuery::StudyDateField || field == TagQuery::StudyDateTimeField;
}

} // namespace

QString studyFilterDateBindName(int field, int mode, const StudyFilterDateColumns &columns)
{
    const QString column = dateColumn(field, columns);
    // Before and NotAfter share the _BEFORE suffix, After and NotBefore share the _AFTER suffix,
    // and every other mode uses the bare column name.
    if (mode == TagQuery::Before || mode == TagQuery::NotAfter)
        return column + QStringLiteral("_BEFORE");
    if (mode == TagQuery::After || mode == TagQuery::NotBefore)
        return column + QStringLiteral("_AFTER");
    return column;
}

QString studyFilterDateClause(const QString &prefix, int field, int mode, const StudyFilterDateColumns &columns)
{
    QString op;
    switch (mode) {
    case TagQuery::Same: op = QStringLiteral(" = :"); break;
    case TagQuery::Before: op = QStringLiteral(" < :"); break;
    // On date-time fields every bound value is the start of a day, so NotAfter D means before the
    // start of D+1, and After D means from the start of D+1 on; a plain date column compares the
    // date itself.
    case TagQuery::NotAfter: op = isDateTimeField(field) ? QStringLiteral(" < :") : QStringLiteral(" <= :"); break;
    case TagQuery::After: op = isDateTimeField(field) ? QStringLiteral(" >= :") : QStringLiteral(" > :"); break;
    case TagQuery::NotBefore: op = QStringLiteral(" >= :"); break;
    default: return QString();
    }
    return prefix + dateColumn(field, columns) + op + studyFilterDateBindName(field, mode, columns);
}

QString studyFilterDateClauses(const QString &prefix, const TagQuery &query, const StudyFilterDateColumns &columns)
{
    QString clauses;
    const auto conditions = query.dateConditions();
    for (auto it = conditions.cbegin(); it != conditions.cend(); ++it)
        clauses += QStringLiteral(" and ") + studyFilterDateClause(prefix, it->field, it->mode, columns);
    return clauses;
}

QVariant studyFilterDateValue(int field, const QDate &date, const QTimeZone &zone)
{
    if (field == TagQuery::StudyDateTimeField && zone.isValid())
        return QDateTime(date, QTime(0, 0), zone).toLocalTime();
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

void bindStudyFilterDates(SqlQuery &statement, const TagQuery &query, const QTimeZone &zone,
                          const StudyFilterDateColumns &columns)
{
    const auto conditions = query.dateConditions();
    for (auto it = conditions.cbegin(); it != conditions.cend(); ++it) {
        QVariant value;
        // Plain date columns and Same conditions bind the date as given; the date-time range modes
        // bind the start of a day, and NotAfter and After take the next day's to match the
        // operators chosen in studyFilterDateClause.
        if (!isDateTimeField(it->field) || it->mode == TagQuery::Same)
            value = it->date;
        else if (it->mode == TagQuery::Before || it->mode == TagQuery::NotBefore)
            value = studyFilterDateValue(it->field, it->date, zone);
        else if (it->mode == TagQuery::NotAfter || it->mode == TagQuery::After)
            value = studyFilterDateValue(it->field, it->date.addDays(1), zone);
        statement.bindValue(QLatin1Char(':') + studyFilterDateBindName(it->field, it->mode, columns), value);
    }
}

QString studyFilterTextColumn(int field, bool caseSensitive)
{
    QString column;
    switch (field) {
    case TagQuery::StudyUidField: return QStringLiteral("STUDY_UID");
    case TagQuery::PatientNameField: column = QStringLiteral("PATIENT_NAME"); break;
    case TagQuery::PatientIdField: column = QStringLiteral("PATIENT_ID"); break;
    case TagQuery::DescriptionField: column = QStringLiteral("STUDY_DESCRIPTION"); break;
    case TagQuery::AccessionNumberField: column = QStringLiteral("STUDY_ACCESSION_NUMBER"); break;
    default: return QString();
    }
    // Except for STUDY_UID, a condition that is not case-sensitive uses the column name plus
    // _UPPER_CASE, and studyFilterTextValue upper-cases its value to match.
    return caseSensitive ? column : column + QStringLiteral("_UPPER_CASE");
}

QString studyFilterTextValue(int field, int mode, const QString &text, bool caseSensitive)
{
    const QString value = field != TagQuery::StudyUidField && !caseSensitive ? text.toUpper() : text;
    switch (mode) {
    case TagQuery::Equal: return value;
    // The LIKE modes escape %, _ and the backslash in the text before adding their own %, so a
    // case-insensitive Contains on o_b binds %O\_B%.
    case TagQuery::StartsWith: return sqlLikeEscape(value, false) + QLatin1Char('%');
    case TagQuery::Contains: return QLatin1Char('%') + sqlLikeEscape(value, false) + QLatin1Char('%');
    case TagQuery::EndsWith: return QLatin1Char('%') + sqlLikeEscape(value, false);
    case TagQuery::Wildcard: return sqlLikeEscape(value, true);
    default: return QString();
    }
}

QString studyFilterTextClauses(const QString &prefix, const TagQuery &query)
{
    const int databaseType = DatabaseConnectionPool::databaseType();
    QString clauses;
    const auto conditions = query.textConditions();
    for (const TagQuery::TextCondition &condition : conditions) {
        const QString column = studyFilterTextColumn(condition.field, condition.caseSensitive);
        // MySQL's text columns compare without regard to case by their
        // collation; a binary comparison keeps a case-sensitive condition so.
        const QString operand = condition.caseSensitive && databaseType == int(DatabaseType::MySql)
            ? QStringLiteral("binary ") + prefix + column
            : prefix + column;
        clauses += QStringLiteral(" and ");
        if (condition.mode == TagQuery::Equal)
            clauses += operand + QStringLiteral(" = :") + column;
        else if (condition.mode >= TagQuery::StartsWith && condition.mode <= TagQuery::Wildcard)
            clauses += operand + QStringLiteral(" like :") + column + sqlLikeEscapeClause(databaseType);
    }
    return clauses;
}

void bindStudyFilterTexts(SqlQuery &statement, const TagQuery &query)
{
    const auto conditions = query.textConditions();
    for (const TagQuery::TextCondition &condition : conditions)
        statement.bindValue(QLatin1Char(':') + studyFilterTextColumn(condition.field, condition.caseSensitive),
                            studyFilterTextValue(condition.field, condition.mode, condition.text,
                                                 condition.caseSensitive));
}

QString studyFilterListColumn(int field)
{
    switch (field) {
    case TagQuery::ModalitiesField: return QStringLiteral("SERIES_MODALITY");
    case TagQuery::BodyPartsField: return QStringLiteral("SERIES_REGION");
    default: return QString();
    }
}

QString studyFilterListBindName(int field, int index)
{
    // There is one bind per list entry, with the index appended to the column: modalities at index
    // 0 and 1 give SERIES_MODALITY0 and SERIES_MODALITY1.
    return studyFilterListColumn(field) + QString::number(index);
}

} // namespace Nimbra
