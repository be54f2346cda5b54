#pragma once

#include "Dicom/Model/PatientInfo.h"
#include "Dicom/Model/StudyInfo.h"

#include <QString>
#include <QStringList>

namespace Tessal {
namespace Dicom {

// One study a search found. Counts a search cannot report stay -1.
struct StudyListRecord
{
    QString studyInstanceUid;
    PatientInfo patient;
    StudyInfo study;
    QStringList modalities;
    QStringList regions;
    int seriesCount = -1;
    int objectCount = 0;
    int imageCount = -1;
};

} // namespace Dicom
} // namespace Tessal
