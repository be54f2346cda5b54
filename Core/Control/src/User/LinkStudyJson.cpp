/*
 * Converts between a link's study JSON and a study list record, both ways through StudyInfo; the
 * two writeJson flags are passed as they stand.
 */
#include "User/LinkStudyJson.h"

#include "Json/StudyInfo.h"

namespace Nimbra {
namespace Control {

Tessal::Dicom::StudyListRecord linkStudyFromJson(const QJsonObject &object)
{
    return StudyInfo::fromJson(object).toStudyListRecord();
}

QJsonObject linkStudyToJson(const Tessal::Dicom::StudyListRecord &study)
{
    return StudyInfo::fromStudyListRecord(study).writeJson(false, true);
}

} // namespace Control
} // namespace Nimbra
