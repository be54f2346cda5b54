#pragma once

#include "Dicom/Readers/DicomSegmentationReader.h"

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

class DcmtkDicomSegmentationReader : public DicomSegmentationReader
{
public:
    // The file format belongs to the container; it may be null.
    explicit DcmtkDicomSegmentationReader(DcmFileFormat *fileFormat)
        : m_fileFormat(fileFormat)
    {
    }

    std::shared_ptr<DicomTagReader> tagReader() const override;
    bool readFrame(int frame, const ImagePixelFormat &format, void *destination) override;

private:
    DcmFileFormat *m_fileFormat = nullptr;
};

} // namespace Dicom
} // namespace Tessal
