#include "Imaging/Kernels/Transpose.h"
#include "Imaging/Kernels/TransposeAddress.h"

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

} // namespace Tessal::Imaging::Scalar
