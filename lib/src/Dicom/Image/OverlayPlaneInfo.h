#pragma once

#include <cstdint>

namespace Tessal {
namespace Dicom {

// Description of one overlay plane (group 60xx).
struct OverlayPlaneInfo
{
    int32_t numberOfFrames = 0;
    int32_t imageFrameOrigin = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t originRow = 0;
    int32_t originColumn = 0;

    bool isValid() const
    {
        return numberOfFrames > 0 && imageFrameOrigin >= 1 && rows > 0 && columns > 0;
    }
    // Byte counts are 64-bit: 65535 x 65535 bits do not fit an int.
    int64_t bitsPerFrame() const { return int64_t(rows) * int64_t(columns); }
    int64_t packedByteCount() const { return (bitsPerFrame() - 1) / 8 + 1; }
    int64_t rowPaddedByteCount() const { return ((int64_t(columns) - 1) / 8 + 1) * rows; }
};

} // namespace Dicom
} // namespace Tessal
