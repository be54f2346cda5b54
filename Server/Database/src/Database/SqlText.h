#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QStringList>

namespace Tessal {
namespace Dicom {
struct StudyInfo;
}
} // namespace Tessal

namespace Nimbra {

// Pieces of SQL text that many statements share.
QString sqlColumnList(const QStringList &columns);
// :A,:B
QString sqlBindList(const QStringList &columns);
// A=:A,B=:B
QString sqlAssignmentList(const QStringList &columns);
// t.A,t.B
QString sqlPrefixedColumnList(const QString &alias, const QStringList &columns);

// "COLUMN like :COLUMN escape ..." with the escape literal spelled for the
// dialect; without a dialect, the installed pool's.
QString sqlLikeCondition(const QString &column);
QString sqlLikeCondition(const QString &column, int databaseType);
// The ESCAPE clause alone, with its leading blank.
QString sqlLikeEscapeClause(int databaseType);
// Escapes %, _ and the escape character; with wildcards * and ? become % and _.
QString sqlLikeEscape(const QString &text, bool wildcards);
QChar sqlLikeEscapeCharacter();

// A time read from the database as the UTC instant it was stored as.
// Times are bound as UTC (SqlQuery does it); MySQL gives them back with
// their fields unchanged but marked as local time.
QDateTime sqlUtcDateTime(const QVariant &value);
QDateTime sqlUtcDateTime(const QVariant &value, int databaseType);

// The study's date and time in the system zone; invalid without a date,
// midnight without a readable time.
QDateTime studyDateTime(const Tessal::Dicom::StudyInfo &study);
// A DA and a TM text in the system time zone; invalid without a valid date.
QDateTime dicomDateTime(const QString &date, const QString &time);
// A time to bind, NULL when it is invalid.
QVariant nullableDateTime(const QDateTime &time);

} // namespace Nimbra
