#pragma once

#include "Api/AnonymizationFlags.h"

#include <QJsonObject>

namespace Tessal::Dicom {
struct StudyListRecord;
}

namespace Nimbra::Storage {

class DicomStudy;
struct SeriesRecord;

// The study and series JSON of the remote study events.
QJsonObject foundStudyJson(const Tessal::Dicom::StudyListRecord &record);
QJsonObject remoteStudyJson(const DicomStudy &study, const AnonymizationFlags &flags);
QJsonObject remoteSeriesJson(const SeriesRecord &record, const AnonymizationFlags &flags);

} // namespace Nimbra::Storage
