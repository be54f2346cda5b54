#pragma once

#include "Dicom/DicomTagReader.h"
#include "Dicom/Image/ImagePixelFormat.h"

#include <memory>

namespace Tessal {
namespace Dicom {

// The tags and frames of a segmentation; valid while its container is open.
class DicomSegmentationReader
{
public:
    virtual ~DicomSegmentationReader() = default;
    // Null when the container holds no object.
    virtual std::shared_ptr<DicomTagReader> tagReader() const = 0;
    // destination holds at least format.frameByteSize() rounded up to even.
    virtual bool readFrame(int frame, const ImagePixelFormat &format, void *destination) = 0;
};

} // namespace Dicom
} // namespace Tessal
