#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace Tessal {
namespace Dicom {

// DICOM DA, TM, DT and number texts. Reduced-precision TM and DT values
// (hours only, year only, ...) parse with the missing parts at their minimum;
// a DT time-zone offset is accepted and ignored.
QString formatDate(const QDate &date);
QString formatTime(const QTime &time);
QString formatDateTime(const QDateTime &dateTime);
QDate parseDate(const QString &text);
QTime parseTime(const QString &text);
QDateTime parseDateTime(const QString &text);
QString formatInteger(int value);
QString formatDecimal(double value);

} // namespace Dicom
} // namespace Tessal
