/*
 * Turns looked-up tag values, held in a QVariant or as text, into int, double, text, sequence or
 * byte-array results, falling back to a caller's default or reporting failure through a bool. It
 * also supplies byte-order hooks for each sample width that leave the samples untouched.
 */
#include "Dicom/Tags/TypedValues.h"

#include "Dicom/DicomLog.h"

namespace Tessal {
namespace Dicom {

namespace {

// Called by the hooks wider than one byte; a call with swapped false logs nothing.
void reportConversion(bool swapped)
{
    if (swapped)
        logError(__FILE__, __LINE__, QStringLiteral("conversion required"));
}

} // namespace

// result starts at 0 only so that it is initialised. When tryToInt fails the default is returned
// instead, so a variant holding "abc" gives defaultValue.
int toInt(const QVariant &value, int defaultValue)
{
    int result = 0;
    return tryToInt(value, result) ? result : defaultValue;
}

bool tryToInt(const QVariant &value, int &out)
{
    // Strings are parsed in base 10 with success checked, so "12" gives 12, while "abc" or "0x10"
    // gives false and leaves out unchanged.
    if (value.userType() == QMetaType::QString) {
        bool ok = false;
        const int result = value.toString().toInt(&ok, 10);
        if (!ok)
            return false;
        out = result;
        return true;
    }
    if (value.isNull() || !value.canConvert<int>())
        return false;
    out = value.toInt();
    return true;
}

// Unlike tryToInt, a string is not parsed first; its result follows QVariant::toInt.
bool tryVariantToInt(const QVariant &value, int &out)
{
    if (value.isNull() || !value.canConvert<int>())
        return false;
    out = value.toInt();
    return true;
}

int toInt(const QString &text, int defaultValue)
{
    bool ok = false;
    const int result = text.toInt(&ok, 10);
    return ok ? result : defaultValue;
}

double toDouble(const QString &text, double defaultValue)
{
    bool ok = false;
    const double result = text.toDouble(&ok);
    return ok ? result : defaultValue;
}

QString toText(const QVariant &value, const QString &defaultValue)
{
    if (value.isNull() || !value.canConvert<QString>())
        return defaultValue;
    return value.toString();
}

TagSequence toTagSequence(const QVariant &value, const TagSequence &defaultValue)
{
    // Only an exact TagSequence type is accepted; a variant of any other type gives the default.
    if (value.isNull() || value.userType() != TagSequence::metaTypeId())
        return defaultValue;
    return value.value<TagSequence>();
}

QByteArray toByteArray(const QVariant &value, const QByteArray &defaultValue)
{
    if (value.isNull() || !value.canConvert<QByteArray>())
        return defaultValue;
    return value.toByteArray();
}

// The one-byte hooks have no byte order to report, so they ignore swapped.
void toHostOrderS8(int8_t *, int64_t, bool) {}
void toHostOrderU8(uint8_t *, int64_t, bool) {}
void toHostOrderS16(int16_t *, int64_t, bool swapped) { reportConversion(swapped); }
void toHostOrderU16(uint16_t *, int64_t, bool swapped) { reportConversion(swapped); }
void toHostOrderS32(int32_t *, int64_t, bool swapped) { reportConversion(swapped); }
void toHostOrderU32(uint32_t *, int64_t, bool swapped) { reportConversion(swapped); }
void toHostOrderS64(int64_t *, int64_t, bool swapped) { reportConversion(swapped); }
void toHostOrderU64(uint64_t *, int64_t, bool swapped) { reportConversion(swapped); }

} // namespace Dicom
} // namespace Tessal
