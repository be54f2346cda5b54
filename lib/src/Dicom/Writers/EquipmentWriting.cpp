/*
 * Checks that an equipment record has all four identifying fields filled, and writes the record's
 * own tag entries through a DicomTagWriter.
 */
#include "Dicom/Writers/EquipmentWriting.h"

#include "Dicom/DicomTagWriter.h"

namespace Tessal {
namespace Dicom {

bool isCompleteEquipment(const EquipmentRecord &equipment)
{
    return !equipment.manufacturer.isEmpty() && !equipment.manufacturerModelName.isEmpty()
        && !equipment.deviceSerialNumber.isEmpty() && !equipment.softwareVersions.isEmpty();
}

bool writeEquipment(const EquipmentRecord &equipment, DicomTagWriter &writer)
{
    // The result of writeTags is returned as is, so a failed write reaches the caller.
    return writer.writeTags(equipment.toTagEntries(), true);
}

} // namespace Dicom
} // namespace Tessal
