/*
 * Plain C++ forms of the 32-bit vertical pass, built on the shared row driver with a span that
 * does no vector work.
 */
#include "Imaging/Kernels/FilterPass32.h"
#include "Imaging/Kernels/FilterPass32Forms.h"

namespace Tessal::Imaging::Scalar {

namespace {

// Claims no samples, so filterRows computes every sample of every row through filterSample.
qint64 noSpan(std::int32_t *, const std::int32_t *, const std::int32_t *, int, qint64, qint64)
{
    return 0;
}

} // namespace

void filterRowsS32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels)
{
    // false selects the signed clamps of Limits32; filterRowsU32 passes true for the unsigned
    // ones.
    filterRows<false>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, table, channels, noSpan);
}

void filterRowsU32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels)
{
    filterRows<true>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, table, channels, noSpan);
}

} // namespace Tessal::Imaging::Scalar
