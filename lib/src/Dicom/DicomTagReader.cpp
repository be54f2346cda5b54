#include "Dicom/DicomTagReader.h"

#include "Dicom/Tags/TypedValues.h"

namespace Tessal {
namespace Dicom {

DicomTagReader::~DicomTagReader() = default;

int DicomTagReader::intValue(const TagKey &key, int defaultValue) const
{
    const TagLookupResult result = find(key);
    return result.found ? toInt(result.value, defaultValue) : defaultValue;
}

QString DicomTagReader::readTagString(const TagKey &key, const QString &defaultValue) const
{
    const TagLookupResult result = find(key);
    return result.found ? toText(result.value, defaultValue) : defaultValue;
}

bool DicomTagReader::tryValue(const TagKey &key, QVariant &out) const
{
    const TagLookupResult result = find(key);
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
