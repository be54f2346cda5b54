#pragma once

#include "Dicom/Documents/EquipmentRecord.h"
#include "Http/Result.h"
#include "Query/CaptureParams.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace Tessal::Dicom {
class Object;
}

namespace Nimbra::Storage {
class DicomSeries;
class DicomStudy;
} // namespace Nimbra::Storage

// Turns what a viewer captured into a new object of a study and stores it
// at once: file and rows in one transaction. The study is the data source's
// in-memory study, or null for the user's storage.
namespace Nimbra::SecondaryCapture {

using SeriesParams = CaptureSeriesParams;
using ImageParams = CaptureParams;

// The series that received the new object, and the object.
struct CapturedObject
{
    std::shared_ptr<Storage::DicomSeries> series;
    std::shared_ptr<Tessal::Dicom::Object> object;
};

Result createImage(int userId, const std::shared_ptr<Storage::DicomStudy> &study, const QImage &image,
                   const Tessal::Dicom::EquipmentRecord &equipment, const ImageParams &params, CapturedObject &out);
Result createPdf(int userId, const std::shared_ptr<Storage::DicomStudy> &study, const QString &title,
                 const QByteArray &pdf, const Tessal::Dicom::EquipmentRecord &equipment, const SeriesParams &params,
                 CapturedObject &out);
Result createReport(int userId, const std::shared_ptr<Storage::DicomStudy> &study, const QString &text,
                    const Tessal::Dicom::EquipmentRecord &equipment, const SeriesParams &params,
                    CapturedObject &out);

} // namespace Nimbra::SecondaryCapture
