#pragma once

#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Writers/DicomSegmentationWriter.h"

#include <memory>

class DcmItem;

namespace Tessal {
namespace Dicom {

// Writes a new segmentation into a dataset it does not own.
class DcmtkDicomSegmentationWriter : public DicomSegmentationWriter
{
public:
    DcmtkDicomSegmentationWriter(DcmItem *dataset, const QString &characterSet);
    ~DcmtkDicomSegmentationWriter() override;

    DicomTagWriter *tagWriter() const override { return m_tagWriter.get(); }
    bool writePixelData(const char *bytes, int byteCount) override;

private:
    DcmItem *m_dataset = nullptr;
    std::unique_ptr<DcmtkDicomTagWriter> m_tagWriter;
};

} // namespace Dicom
} // namespace Tessal
