#pragma once

#include "Database/SqlQuery.h"

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <QVariant>

namespace Tessal {
namespace Dicom {
class TagQuery;
}
} // namespace Tessal

namespace Nimbra {

// The date columns of a study search: field 2's (import or link time) and
// field 0's (birth date).
struct StudyFilterDateColumns
{
    QString dateTime;
    QString birthDate;
};

// SQL conditions of a study search, each " and " + clause; every LIKE names
// the backslash as its escape character in the installed pool's dialect.
QString studyFilterDateClauses(const QString &prefix, const Tessal::Dicom::TagQuery &query,
                               const StudyFilterDateColumns &columns);
QString studyFilterDateClause(const QString &prefix, int field, int mode, const StudyFilterDateColumns &columns);
QString studyFilterDateBindName(int field, int mode, const StudyFilterDateColumns &columns);
void bindStudyFilterDates(SqlQuery &statement, const Tessal::Dicom::TagQuery &query, const QTimeZone &zone,
                          const StudyFilterDateColumns &columns);
// The start of the day on a date-time column, in the zone (local time when
// it is invalid); times are stored as instants.
QVariant studyFilterDateValue(int field, const QDate &date, const QTimeZone &zone);

QString studyFilterTextClauses(const QString &prefix, const Tessal::Dicom::TagQuery &query);
QString studyFilterTextColumn(int field, bool caseSensitive);
QString studyFilterTextValue(int field, int mode, const QString &text, bool caseSensitive);
void bindStudyFilterTexts(SqlQuery &statement, const Tessal::Dicom::TagQuery &query);

QString studyFilterListColumn(int field);
QString studyFilterListBindName(int field, int index);

} // namespace Nimbra
