/*
 * Builds the SQL fragments that many statements share: column, bind and assignment lists from one
 * column list, LIKE conditions whose escape literal follows the dialect, and escaping of search
 * text for them. It also turns times read back from the database into UTC instants, and DICOM date
 * and time texts into local times to bind. The functions that take no dialect read it from the
 * installed connection pool.
 */
#include "Database/SqlText.h"

#include "Database/DatabaseConnectionPool.h"
#include "Dicom/Model/StudyInfo.h"
#include "Dicom/Tags/DateTimeText.h"

namespace Nimbra {

QString sqlColumnList(const QStringList &columns)
{
    return columns.join(QLatin1Char(','));
}

QString sqlBindList(const QStringList &columns)
{
    // Each name gets a colon, in the same order as sqlColumnList, so the list A, B gives :A,:B.
    return QLatin1Char(':') + columns.join(QLatin1String(",:"));
}

QString sqlAssignmentList(const QStringList &columns)
{
    QStringList assignments;
    assignments.reserve(columns.size());
    for (const QString &column : columns)
        assignments.append(QStringLiteral("%1=:%1").arg(column));
    return assignments.join(QLatin1Char(','));
}

QString sqlPrefixedColumnList(const QString &alias, const QStringList &columns)
{
    const QString prefix = alias + QLatin1Char('.');
    // The prefix goes before the first name and after each comma: alias t with columns A and B
    // gives t.A,t.B.
    return prefix + columns.join(QLatin1Char(',') + prefix);
}

QString sqlLikeEscapeClause(int databaseType)
{
    // MySQL reads a backslash inside a literal as an escape of its own.
    if (databaseType == int(DatabaseType::MySql))
        return QStringLiteral(" escape '\\\\'");
    return QStringLiteral(" escape '\\'");
}

QString sqlLikeCondition(const QString &column, int databaseType)
{
    return QStringLiteral("%1 like :%1").arg(column) + sqlLikeEscapeClause(databaseType);
}

QString sqlLikeCondition(const QString &column)
{
    return sqlLikeCondition(column, DatabaseConnectionPool::databaseType());
}

QString sqlLikeEscape(const QString &text, bool wildcards)
{
    const QChar escape = sqlLikeEscapeCharacter();
    QString result;
    // At worst every character is escaped, which doubles the length; with wildcards the text
    // 50%_a* becomes 50\%\_a%.
    result.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == escape) {
            result.append(escape);
            result.append(c);
        } else if (wildcards && c == QLatin1Char('*')) {
            result.append(QLatin1Char('%'));
        } else if (wildcards && c == QLatin1Char('?')) {
            result.append(QLatin1Char('_'));
        } else {
            result.append(c);
        }
    }
    return result;
}

QChar sqlLikeEscapeCharacter()
{
    return QLatin1Char('\\');
}

QDateTime sqlUtcDateTime(const QVariant &value, int databaseType)
{
    if (value.isNull())
        return QDateTime();
    const QDateTime time = value.toDateTime();
    if (!time.isValid())
        return time;
    if (databaseType == int(DatabaseType::MySql))
        return QDateTime(time.date(), time.time(), Qt::UTC);
    return time.toUTC();
}

QDateTime sqlUtcDateTime(const QVariant &value)
{
    return sqlUtcDateTime(value, DatabaseConnectionPool::databaseType());
}

} // namespace Nimbra

namespace Nimbra {

QDateTime studyDateTime(const Tessal::Dicom::StudyInfo &study)
{
    return dicomDateTime(study.date, study.time);
}

QVariant nullableDateTime(const QDateTime &time)
{
    // A null QVariant that still carries the date-time type.
    return time.isValid() ? QVariant(time) : QVariant(QVariant::DateTime);
}

QDateTime dicomDateTime(const QString &dateText, const QString &timeText)
{
    const QDate date = Tessal::Dicom::parseDate(dateText);
    if (!date.isValid())
        return QDateTime();
    // An empty or unreadable time gives midnight of the date.
    const QTime time = timeText.isEmpty() ? QTime() : Tessal::Dicom::parseTime(timeText);
    return QDateTime(date, time.isValid() ? time : QTime(0, 0), Qt::LocalTime);
}

} // namespace Nimbra
