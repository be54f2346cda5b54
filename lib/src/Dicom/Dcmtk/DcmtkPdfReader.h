#pragma once

#include "Dicom/Readers/PdfReader.h"

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

class DcmtkPdfReader : public PdfReader
{
public:
    // The file format belongs to the container; it may be null.
    explicit DcmtkPdfReader(DcmFileFormat *fileFormat)
        : m_fileFormat(fileFormat)
    {
    }

    uint32_t documentSize() const override;
    bool readDocument(void *destination) const override;

private:
    DcmFileFormat *m_fileFormat = nullptr;
};

} // namespace Dicom
} // namespace Tessal
