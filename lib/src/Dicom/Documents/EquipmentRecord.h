/*
 * Declares the record of equipment and institution fields that can be read from either tag source
 * and written out as a tag list.
 */
#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <QString>
#include <QStringList>

namespace Tessal {
namespace Dicom {

class DicomTagReader;

// General Equipment attributes written into the objects the system creates.
struct EquipmentRecord
{
    QString manufacturer;
    QString manufacturerModelName;
    QString deviceSerialNumber;
    QString stationName;
    // Holds one element for each backslash-separated value of the multi-valued software versions
    // tag.
    QStringList softwareVersions;
    QString institutionName;
    QString institutionalDepartmentName;
    QString institutionAddress;

    EquipmentRecord() = default;
    EquipmentRecord(const QString &manufacturer, const QString &manufacturerModelName,
                    const QString &deviceSerialNumber, const QStringList &softwareVersions);

    static EquipmentRecord fromTagReader(const DicomTagReader &reader);
    static EquipmentRecord fromTags(const TagsHierarchy &tags);
    TagList toTagEntries() const;
};

} // namespace Dicom
} // namespace Tessal
