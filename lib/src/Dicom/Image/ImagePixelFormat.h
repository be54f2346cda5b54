#pragma once

#include <cstdint>

namespace Tessal {
namespace Dicom {

// The sample layout of an image as its tags give it.
struct ImageSampleFormat
{
    int32_t samplesPerPixel = 0;
    int32_t bitsAllocated = 0;
    int32_t bitsStored = 0;
    int32_t highBit = 0;
    int32_t pixelRepresentation = 0;
};

// The pixel description of an image as its tags give it.
struct ImagePixelFormat
{
    int32_t numberOfFrames = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t samplesPerPixel = 0;
    int32_t bitsAllocated = 0;
    int32_t bitsStored = 0;
    int32_t highBit = 0;
    int32_t pixelRepresentation = 0;

    bool isUsable() const;
    ImageSampleFormat sampleFormat() const;
    // Bytes of one frame; 1-bit frames are packed without row padding.
    // Computed in 64 bits so that any tag values fit; -1 when not usable.
    int64_t frameByteSize() const;
    // Tessal::PixelType code, 0 for layouts without one.
    int pixelType() const;
};

} // namespace Dicom
} // namespace Tessal
