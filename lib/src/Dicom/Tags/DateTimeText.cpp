/*
 * Formats and parses DICOM DA, TM and DT texts, plus integer and decimal numbers. Parsing reads
 * fixed-width digit runs through digitsAt, and parseTime and parseDateTime share readTimeOfDay for
 * the time part. Malformed text yields a null QDate, QTime or QDateTime, and formatting an invalid
 * value yields an empty string.
 */
#include "Dicom/Tags/DateTimeText.h"

namespace Tessal {
namespace Dicom {

namespace {

// Fails without touching value when the run would pass the end of text or holds a non-digit.
bool digitsAt(const QString &text, int position, int count, int *value)
{
    if (position + count > text.size())
        return false;
    int result = 0;
    for (int i = position; i < position + count; ++i) {
        const int digit = text.at(i).digitValue();
        if (digit < 0 || digit > 9)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Reads HH[MM[SS[.F{1,6}]]] from position up to end (exclusive).
bool readTimeOfDay(const QString &text, int position, int end, QTime *time)
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
    const int length = end - position;
    // "09" alone is a valid time; "093" fails because the minutes need two digits.
    if (length < 2 || !digitsAt(text, position, 2, &hours))
        return false;
    int pos = position + 2;
    if (pos < end) {
        if (end - pos < 2 || !digitsAt(text, pos, 2, &minutes))
            return false;
        pos += 2;
    }
    // A '.' right after the minutes skips the seconds, so "0930.5" reaches the fraction check at
    // position 4 and fails there.
    if (pos < end && text.at(pos) != QLatin1Char('.')) {
        if (end - pos < 2 || !digitsAt(text, pos, 2, &seconds))
            return false;
        pos += 2;
    }
    if (pos < end) {
        // A fraction only follows complete seconds.
        if (text.at(pos) != QLatin1Char('.') || pos != position + 6)
            return false;
        ++pos;
        const int fractionLength = end - pos;
        for (int i = pos; i < end; ++i) {
            const int digit = text.at(i).digitValue();
            if (digit < 0 || digit > 9)
                return false;
        }
        // Only the first three fraction digits count, truncated rather than rounded: ".5" gives
        // 500 ms and ".123456" gives 123 ms; the later digits are still checked.
        const int used = qMin(fractionLength, 3);
        int value = 0;
        if (used > 0)
            digitsAt(text, pos, used, &value);
        for (int i = used; i < 3; ++i)
            value *= 10;
        milliseconds = value;
    }
    // QTime rejects hour 24, minute 60 and second 60, so "240000" and "235960" fail.
    if (!QTime::isValid(hours, minutes, seconds, milliseconds))
        return false;
    *time = QTime(hours, minutes, seconds, milliseconds);
    return true;
}

} // namespace

QString formatDate(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyyMMdd")) : QString();
}

QString formatTime(const QTime &time)
{
    if (!time.isValid())
        return QString();
    // Milliseconds are written only when nonzero: 09:30:15.5 gives "093015.500" and 09:30:15 gives
    // "093015".
    return time.toString(time.msec() != 0 ? QStringLiteral("HHmmss.zzz") : QStringLiteral("HHmmss"));
}

QString formatDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QString();
    return dateTime.toString(dateTime.toMSecsSinceEpoch() % 1000 != 0 ? QStringLiteral("yyyyMMddHHmmss.zzz")
                                                                      : QStringLiteral("yyyyMMddHHmmss"));
}

QDate parseDate(const QString &text)
{
    int year = 0;
    int month = 0;
    int day = 0;
    if (text.size() != 8 || !digitsAt(text, 0, 4, &year) || !digitsAt(text, 4, 2, &month)
        || !digitsAt(text, 6, 2, &day))
        return QDate();
    // An impossible day such as 30 February gives an invalid QDate.
    return QDate(year, month, day);
}

QTime parseTime(const QString &text)
{
    QTime time;
    if (!readTimeOfDay(text, 0, text.size(), &time))
        return QTime();
    return time;
}

QDateTime parseDateTime(const QString &text)
{
    int end = text.size();
    // An offset &ZZXX ends the value; it is accepted and ignored.
    const int sign = qMax(text.lastIndexOf(QLatin1Char('+')), text.lastIndexOf(QLatin1Char('-')));
    if (sign >= 0) {
        int offset = 0;
        // The offset must be the last five characters, a sign and four digits such as "+0100"; a
        // '+' or '-' anywhere else fails the whole value.
        if (sign != end - 5 || !digitsAt(text, sign + 1, 4, &offset))
            return QDateTime();
        end = sign;
    }
    int year = 0;
    int month = 1;
    int day = 1;
    if (end < 4 || !digitsAt(text, 0, 4, &year))
        return QDateTime();
    // A year-only value keeps month and day at 1, but a five-character value fails because the
    // month needs two digits.
    if (end > 4 && (end < 6 || !digitsAt(text, 4, 2, &month)))
        return QDateTime();
    if (end > 6 && (end < 8 || !digitsAt(text, 6, 2, &day)))
        return QDateTime();
    const QDate date(year, month, day);
    if (!date.isValid())
        return QDateTime();
    QTime time(0, 0);
    if (end > 8 && !readTimeOfDay(text, 8, end, &time))
        return QDateTime();
    // With no time part the result is midnight in local time.
    return QDateTime(date, time, Qt::LocalTime);
}

QString formatInteger(int value)
{
    return QString::number(value, 10);
}

QString formatDecimal(double value)
{
    // Six significant digits: 0.1234567 gives "0.123457".
    return QString::number(value, 'g', 6);
}

} // namespace Dicom
} // namespace Tessal
