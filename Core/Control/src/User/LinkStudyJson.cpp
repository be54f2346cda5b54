#include "User/LinkStudyJson.h"

#include "Json/StudyInfo.h"

namespace Nimbra {
namespace Control {

Tessal::Dicom::StudyListRecord linkStudyFromJson(const QJsonObject &object)
{
    const StudyInfo info = StudyInfo::fromJson(object);
    Tessal::Dicom::StudyListRecord study;
    study.studyInstanceUid = info.studyUid;
    study.patient = info.patient;
    study.study = info.study;
    study.modalities = info.modalities;
    study.regions = info.regions;
    study.seriesCount = info.seriesCount;
    study.objectCount = info.objectCount;
    study.imageCount = info.imageCount;
    return study;
}

QJsonObject linkStudyToJson(const Tessal::Dicom::StudyListRecord &study)
{
    StudyInfo info;
    info.studyUid = study.studyInstanceUid;
    info.patient = study.patient;
    info.study = study.study;
    info.modalities = study.modalities;
    info.regions = study.regions;
    info.seriesCount = study.seriesCount;
    info.objectCount = study.objectCount;
    info.imageCount = study.imageCount;
    return info.writeJson(false, true);
}

} // namespace Control
} // namespace Nimbra
