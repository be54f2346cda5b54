/*
 * Plain C++ forms of the transpose, fill and descale kernels. Each source pixel of the inclusive
 * region goes to transposePixel in turn, with a pixel size of 4 bytes for 32-bit pixels and 3 for
 * RGB8. fillInt32 writes count words and does nothing when count is zero or less.
 */
#include "Imaging/Kernels/Transpose.h"
#include "Imaging/Kernels/TransposeAddress.h"

#include <algorithm>

namespace Tessal::Imaging::Scalar {

namespace {

void transposeRect(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src, const QRect &srcBuffer,
                   const QRect &srcRegion, int pixelSize)
{
    for (int y = srcRegion.top(); y <= srcRegion.bottom(); ++y)
        for (int x = srcRegion.left(); x <= srcRegion.right(); ++x)
            transposePixel(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, x, y, pixelSize);
}

} // namespace

void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeRect(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, 4);
}

void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeRect(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, 3);
}

void fillInt32(std::int32_t *p, std::int32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        p[i] = value;
}

std::int16_t descale16(std::int32_t v)
{
    // The rounding constant wraps at 32 bits, as in the vector forms.
    const std::int32_t rounded = std::int32_t(std::uint32_t(v) + 8192u) >> 14;
    // Adding 8192 and then shifting by 14 rounds v / 16384 to the nearest integer: 40000 gives
    // 48192 >> 14 = 2. The result is then saturated to the int16 range.
    return std::int16_t(std::clamp(rounded, -32768, 32767));
}

} // namespace Tessal::Imaging::Scalar
