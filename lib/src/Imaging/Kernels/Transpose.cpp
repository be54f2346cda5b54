/*
 * Entry points of the 32-bit and RGB transposes and the 32-bit fill. Each one passes its arguments
 * unchanged to the matching entry of the table that kernelsForLanes(lanes32, 32) returns. The
 * table is looked up again on every call, so the chosen SIMD width decides the block sizes and
 * whether the padded form really pads.
 */
#include "Imaging/Kernels/Transpose.h"

#include "Imaging/Kernels/KernelTable.h"
#include "Platform/SimdLanes.h"

namespace Tessal::Imaging {

void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    kernelsForLanes(lanes32, 32).transposeRect32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion);
}

void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    kernelsForLanes(lanes32, 32).transposeRect32Padded(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion);
}

void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion)
{
    kernelsForLanes(lanes32, 32).transposeRectRgb8(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion);
}

void fillSamples32(std::int32_t *p, std::int32_t value, int count)
{
    kernelsForLanes(lanes32, 32).fillInt32(p, value, count);
}

} // namespace Tessal::Imaging
