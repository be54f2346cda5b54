#pragma once

#include "Dicom/Network/StudyListRecord.h"

#include <QJsonObject>

namespace Nimbra {
namespace Control {

// The storage role's study JSON as links keep it: read from a link's
// creation body and written into the link search. Patient data is never
// anonymised here.
Tessal::Dicom::StudyListRecord linkStudyFromJson(const QJsonObject &object);
QJsonObject linkStudyToJson(const Tessal::Dicom::StudyListRecord &study);

} // namespace Control
} // namespace Nimbra
