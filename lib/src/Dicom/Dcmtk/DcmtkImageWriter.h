#pragma once

#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Writers/DicomImageWriter.h"

#include <memory>

class DcmItem;

namespace Tessal {
namespace Dicom {

// Writes a new image into a dataset it does not own; its tag writer converts
// no text.
class DcmtkImageWriter : public DicomImageWriter
{
public:
    explicit DcmtkImageWriter(DcmItem *dataset);
    ~DcmtkImageWriter() override;

    DicomTagWriter *tagWriter() const override { return m_tagWriter.get(); }
    bool writePixelData(const char *bytes, int byteCount) override;

private:
    DcmItem *m_dataset = nullptr;
    std::unique_ptr<DcmtkDicomTagWriter> m_tagWriter;
};

} // namespace Dicom
} // namespace Tessal
