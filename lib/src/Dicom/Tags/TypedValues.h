#pragma once

#include "Dicom/Tags/TagSequence.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace Tessal {
namespace Dicom {

// Conversions of looked-up values with defaults, shared by every tag source.
int toInt(const QVariant &value, int defaultValue);
bool tryToInt(const QVariant &value, int &out);
bool tryVariantToInt(const QVariant &value, int &out);
int toInt(const QString &text, int defaultValue);
double toDouble(const QString &text, double defaultValue);
QString toText(const QVariant &value, const QString &defaultValue);
TagSequence toTagSequence(const QVariant &value, const TagSequence &defaultValue = TagSequence());
QByteArray toByteArray(const QVariant &value, const QByteArray &defaultValue = QByteArray());

// Byte-order hooks of sample readers. Samples are used as they are; a
// mismatching byte order is only reported.
void toHostOrderS8(int8_t *samples, int64_t count, bool swapped);
void toHostOrderU8(uint8_t *samples, int64_t count, bool swapped);
void toHostOrderS16(int16_t *samples, int64_t count, bool swapped);
void toHostOrderU16(uint16_t *samples, int64_t count, bool swapped);
void toHostOrderS32(int32_t *samples, int64_t count, bool swapped);
void toHostOrderU32(uint32_t *samples, int64_t count, bool swapped);
void toHostOrderS64(int64_t *samples, int64_t count, bool swapped);
void toHostOrderU64(uint64_t *samples, int64_t count, bool swapped);

} // namespace Dicom
} // namespace Tessal
