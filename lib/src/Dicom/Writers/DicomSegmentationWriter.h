#pragma once

#include "Dicom/Writers/DicomImageMetaDataWriter.h"

namespace Tessal {
namespace Dicom {

// Writes the frames of a new segmentation object.
class DicomSegmentationWriter : public DicomImageMetaDataWriter
{
public:
    ~DicomSegmentationWriter() override = default;
    virtual bool writePixelData(const char *bytes, int byteCount) = 0;
};

} // namespace Dicom
} // namespace Tessal
