/*
 * Implements DicomTagReader's typed getters on top of its virtual find and findForFrame, so each
 * backend only supplies lookups. Each getter returns its default when the tag is absent, and the
 * try functions leave their output untouched.
 */
#include "Dicom/DicomTagReader.h"

#include "Dicom/Tags/TypedValues.h"

namespace Tessal {
namespace Dicom {

DicomTagReader::~DicomTagReader() = default;

DicomTagSequenceReader::~DicomTagSequenceReader() = default;

int DicomTagReader::intValue(const TagKey &key, int defaultValue) const
{
    const TagLookupResult result = find(key);
    // A found tag is converted by toInt, which is also handed the default.
    return result.found ? toInt(result.value, defaultValue) : defaultValue;
}

float DicomTagReader::floatValue(const TagKey &key, float defaultValue) const
{
    const TagLookupResult result = find(key);
    // A found but null value counts as absent.
    if (!result.found || result.value.isNull())
        return defaultValue;
    // Decimal strings are parsed as text. "2.5" gives 2.5, while text such as "abc" falls back to
    // the default instead of whatever a QVariant conversion would give.
    if (result.value.userType() == QMetaType::QString) {
        bool ok = false;
        const float value = result.value.toString().toFloat(&ok);
        return ok ? value : defaultValue;
    }
    if (!result.value.canConvert<float>())
        return defaultValue;
    return result.value.value<float>();
}

QString DicomTagReader::readTagString(const TagKey &key, const QString &defaultValue) const
{
    const TagLookupResult result = find(key);
    return result.found ? toText(result.value, defaultValue) : defaultValue;
}

bool DicomTagReader::tryValue(const TagKey &key, QVariant &out) const
{
    const TagLookupResult result = find(key);
    // out is written only on success, so a value the caller preset survives a miss.
    if (result.found)
        out = result.value;
    return result.found;
}

bool DicomTagReader::tryValueForFrame(const TagKey &key, int frame, QVariant &out) const
{
    const TagLookupResult result = findForFrame(key, frame);
    if (result.found)
        out = result.value;
    return result.found;
}

} // namespace Dicom
} // namespace Tessal
