/*
 * Derives a usability check, the sample layout, a frame's byte size and a pixel-type code from the
 * tag values held in ImagePixelFormat; each method only reads the fields.
 */
#include "Dicom/Image/ImagePixelFormat.h"

#include "Imaging/2D/PixelType.h"

namespace Tessal {
namespace Dicom {

bool ImagePixelFormat::isUsable() const
{
    return numberOfFrames > 0 && rows > 0 && columns > 0 && samplesPerPixel > 0 && bitsAllocated > 0
        && pixelRepresentation >= 0;
}

ImageSampleFormat ImagePixelFormat::sampleFormat() const
{
    return {samplesPerPixel, bitsAllocated, bitsStored, highBit, pixelRepresentation};
}

int64_t ImagePixelFormat::frameByteSize() const
{
    if (rows <= 0 || columns <= 0 || samplesPerPixel <= 0 || bitsAllocated <= 0)
        return -1;
    const int64_t pixels = int64_t(rows) * int64_t(columns);
    // One-bit samples are packed across rows and rounded up once per frame: 3 x 3 pixels of one
    // sample give (9 + 7) / 8 = 2 bytes. Other depths use whole bytes per sample, so 512 x 512 at
    // 16 bits gives 524288 bytes.
    if (bitsAllocated == 1)
        return (pixels * samplesPerPixel + 7) / 8;
    return pixels * samplesPerPixel * (bitsAllocated / 8);
}

int ImagePixelFormat::pixelType() const
{
    const bool isSigned = pixelRepresentation != 0;
    if (samplesPerPixel == 1) {
        switch (bitsAllocated) {
        case 1:
            return PixelType::Bit;
        case 8:
            return isSigned ? PixelType::Signed8 : PixelType::Unsigned8;
        case 16:
            return isSigned ? PixelType::Signed16 : PixelType::Unsigned16;
        case 32:
            return isSigned ? PixelType::Signed32 : PixelType::Unsigned32;
        default:
            return PixelType::Invalid;
        }
    }
    // Only the 8-bit three-sample layout gets a colour code; 16-bit three-sample data maps to
    // Invalid.
    if (samplesPerPixel == 3 && bitsAllocated == 8)
        return PixelType::Rgb8;
    return PixelType::Invalid;
}

} // namespace Dicom
} // namespace Tessal
