#pragma once

#include "Dicom/Documents/EquipmentRecord.h"

namespace Tessal {
namespace Dicom {

class DicomTagWriter;

// Manufacturer, model, serial number and at least one software version.
bool isCompleteEquipment(const EquipmentRecord &equipment);
bool writeEquipment(const EquipmentRecord &equipment, DicomTagWriter &writer);

} // namespace Dicom
} // namespace Tessal
