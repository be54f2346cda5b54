/*
 * Scalar entries of the row resize for single-channel signed and unsigned 16-bit samples and for
 * four-channel 8-bit pixels. Each forwards its buffers, strides, row count, weights and output
 * range to the shared scalarRows template with the matching sample type and channel count, and
 * reads nothing from the plan.
 */
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"

namespace Tessal::Imaging::Scalar {

void resizeRows16S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &)
{
    scalarRows<std::int16_t, 1>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount);
}

void resizeRows16U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &)
{
    scalarRows<std::uint16_t, 1>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount);
}

void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &)
{
    // Four interleaved bytes per pixel share one span per output pixel; the 16-bit forms weigh one
    // sample per output.
    scalarRows<std::uint8_t, 4>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount);
}

} // namespace Tessal::Imaging::Scalar
