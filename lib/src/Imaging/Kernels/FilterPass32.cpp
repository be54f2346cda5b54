#include "Imaging/Kernels/FilterPass32.h"

#include "Imaging/2D/PixelType.h"
#include "Platform/SimdLanes.h"

namespace Tessal::Imaging {

void filterRows32(int pixelType, std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion,
                  const std::int32_t *src, const QRect &srcBuffer, const QRect &srcRegion,
                  const ResizeWeights &table)
{
    const bool isUnsigned = pixelType == PixelType::Unsigned32;
    if (!isUnsigned && pixelType != PixelType::Signed32)
        return;
    switch (resizeLanes32) {
    case 8:
        (isUnsigned ? Avx2::filterRowsU32 : Avx2::filterRowsS32)(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion,
                                                                 table, 1);
        break;
    case 4:
        (isUnsigned ? Sse::filterRowsU32 : Sse::filterRowsS32)(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion,
                                                               table, 1);
        break;
    default:
        (isUnsigned ? Scalar::filterRowsU32 : Scalar::filterRowsS32)(dst, dstBuffer, dstRegion, src, srcBuffer,
                                                                     srcRegion, table, 1);
        break;
    }
}

} // namespace Tessal::Imaging
