#include "Imaging/Kernels/Transpose.h"

#include "Platform/SimdLanes.h"

namespace Tessal::Imaging {

void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    switch (lanes32) {
    case 8: Avx2::transposeRect32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    case 4: Sse::transposeRect32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    default: Scalar::transposeRect32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    }
}

void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    switch (lanes32) {
    case 8: Avx2::transposeRect32Padded(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    case 4: Sse::transposeRect32Padded(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    default: Scalar::transposeRect32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    }
}

void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion)
{
    switch (lanes32) {
    case 8: Avx2::transposeRectRgb8(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    case 4: Sse::transposeRectRgb8(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    default: Scalar::transposeRectRgb8(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion); break;
    }
}

void fillSamples32(std::int32_t *p, std::int32_t value, int count)
{
    if (lanes32 == 8)
        fillInt32(p, value, count);
    else
        Scalar::fillInt32(p, value, count);
}

} // namespace Tessal::Imaging
