#pragma once

#include "Dicom/Documents/EquipmentRecord.h"

#include <QUrlQuery>

namespace Nimbra {

// The equipment of a captured object as query items, one per field; the
// software versions are joined with backslashes.
Tessal::Dicom::EquipmentRecord equipmentRecordFromQuery(const QUrlQuery &query);
void addEquipmentRecordToQuery(QUrlQuery &query, const Tessal::Dicom::EquipmentRecord &record);

} // namespace Nimbra
