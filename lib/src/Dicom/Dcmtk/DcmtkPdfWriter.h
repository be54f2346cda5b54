#pragma once

#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Writers/PdfWriter.h"

#include <memory>

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

// Writes a new Encapsulated PDF object into a file format it does not own.
class DcmtkPdfWriter : public PdfWriter
{
public:
    DcmtkPdfWriter(DcmFileFormat *fileFormat, const QString &characterSet);
    ~DcmtkPdfWriter() override;

    DicomTagWriter *tagWriter() const override { return m_tagWriter.get(); }
    bool writeDocument(const char *bytes, int byteCount) override;

private:
    DcmFileFormat *m_fileFormat = nullptr;
    std::unique_ptr<DcmtkDicomTagWriter> m_tagWriter;
};

} // namespace Dicom
} // namespace Tessal
