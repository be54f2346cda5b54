/*
 * Fills an EquipmentRecord from tag lookups and turns it back into tag entries. Both factory
 * methods hand the same private read routine a lookup function, so a DicomTagReader and a
 * TagsHierarchy give the same fields with the same rules. toTagEntries writes the record out under
 * the same tag keys that read uses.
 */
#include "Dicom/Documents/EquipmentRecord.h"

#include "Dicom/DicomTagReader.h"

#include <functional>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey manufacturerKey(0x0008, 0x0070);
const TagKey modelNameKey(0x0008, 0x1090);
const TagKey serialNumberKey(0x0018, 0x1000);
const TagKey stationNameKey(0x0008, 0x1010);
const TagKey softwareVersionsKey(0x0018, 0x1020);
const TagKey institutionNameKey(0x0008, 0x0080);
const TagKey departmentNameKey(0x0008, 0x1040);
const TagKey institutionAddressKey(0x0008, 0x0081);

// Sequences convert to nothing; only values that read as text count.
QString textOf(const TagLookupResult &result)
{
    // Missing, null and sequence values all read as an empty string. A sequence is rejected by its
    // type before canConvert is asked.
    if (!result.found || result.value.isNull() || result.value.userType() == TagSequence::metaTypeId()
        || !result.value.canConvert<QString>())
        return QString();
    return result.value.toString();
}

// The lookup is passed in as a function so one body serves both sources. This routine never fills
// deviceSerialNumber, so that field stays empty unless the constructor sets it.
EquipmentRecord read(const std::function<TagLookupResult(const TagKey &)> &find)
{
    EquipmentRecord record;
    record.manufacturer = textOf(find(manufacturerKey));
    record.manufacturerModelName = textOf(find(modelNameKey));
    record.stationName = textOf(find(stationNameKey));
    record.institutionName = textOf(find(institutionNameKey));
    record.institutionalDepartmentName = textOf(find(departmentNameKey));
    record.institutionAddress = textOf(find(institutionAddressKey));
    // The multi-valued text is split on backslashes. An absent tag gives a list holding one empty
    // string, not an empty list.
    record.softwareVersions = textOf(find(softwareVersionsKey)).split(QLatin1Char('\\'));
    return record;
}

} // namespace

EquipmentRecord::EquipmentRecord(const QString &manufacturer, const QString &manufacturerModelName,
                                 const QString &deviceSerialNumber, const QStringList &softwareVersions)
    : manufacturer(manufacturer)
    , manufacturerModelName(manufacturerModelName)
    , deviceSerialNumber(deviceSerialNumber)
    , softwareVersions(softwareVersions)
{
}

EquipmentRecord EquipmentRecord::fromTagReader(const DicomTagReader &reader)
{
    return read([&reader](const TagKey &key) { return reader.find(key); });
}

EquipmentRecord EquipmentRecord::fromTags(const TagsHierarchy &tags)
{
    return read([&tags](const TagKey &key) { return tags.find(key); });
}

TagList EquipmentRecord::toTagEntries() const
{
    // Manufacturer is always written, even when empty. Every later field is written only when its
    // text is non-empty.
    TagList entries{TagEntry(manufacturerKey, manufacturer)};
    const auto addText = [&entries](const TagKey &key, const QString &text) {
        if (!text.isEmpty())
            entries.append(TagEntry(key, text));
    };
    addText(modelNameKey, manufacturerModelName);
    addText(serialNumberKey, deviceSerialNumber);
    addText(stationNameKey, stationName);
    // The versions are joined back with backslashes. The one-empty-string list that read makes
    // from an absent tag joins to "", so no entry is added.
    addText(softwareVersionsKey, softwareVersions.join(QLatin1Char('\\')));
    addText(institutionNameKey, institutionName);
    addText(departmentNameKey, institutionalDepartmentName);
    addText(institutionAddressKey, institutionAddress);
    return entries;
}

} // namespace Dicom
} // namespace Tessal
