/*
 * Entry point of the 32-bit vertical resize pass: picks the kernel table from resizeLanes32 for
 * 32-bit elements and runs it on one-channel samples.
 */
#include "Imaging/Kernels/FilterPass32.h"

#include "Imaging/2D/PixelType.h"
#include "Imaging/Kernels/KernelTable.h"
#include "Platform/SimdLanes.h"

namespace Tessal::Imaging {

void filterRows32(int pixelType, std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion,
                  const std::int32_t *src, const QRect &srcBuffer, const QRect &srcRegion,
                  const ResizeWeights &table)
{
    const KernelTable &kernels = kernelsForLanes(resizeLanes32, 32);
    // Any other pixel type fails both tests and leaves dst untouched.
    if (pixelType == PixelType::Unsigned32)
        kernels.filterRowsU32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, table, 1);
    else if (pixelType == PixelType::Signed32)
        kernels.filterRowsS32(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, table, 1);
}

} // namespace Tessal::Imaging
