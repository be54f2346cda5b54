#pragma once

#include "Dicom/Network/StudyListRecord.h"

#include <QJsonObject>

namespace Nimbra {
namespace Control {

// The study JSON as links keep it: the study summary of the storage role,
// held in the study columns of a link. Patient data is never anonymised here.
Tessal::Dicom::StudyListRecord linkStudyFromJson(const QJsonObject &object);
QJsonObject linkStudyToJson(const Tessal::Dicom::StudyListRecord &study);

} // namespace Control
} // namespace Nimbra
