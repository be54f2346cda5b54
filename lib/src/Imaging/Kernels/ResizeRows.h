#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QtGlobal>

#include <cstdint>

// The horizontal pass of the separable resize for rgba8 rows, in place of
// the two transposes around a vertical pass: output pixel x of each row is
// the weighted sum of the source pixels of its span, channel by channel,
// with the vertical pass's arithmetic (ResizePass.h), so both give the same
// values. Source rows start at column 0; outputs run from firstOutput.
// Every width computes the same values.
namespace Tessal::Imaging {

using ResizeRowsFunction = void (*)(std::uint8_t *dst, qint64 dstStride, const std::uint8_t *src, qint64 srcStride,
                                    int rows, const ResizeWeights &weights, int firstOutput, int outputCount);

namespace Scalar {
void resizeRowsRgba8(std::uint8_t *dst, qint64 dstStride, const std::uint8_t *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount);
} // namespace Scalar

// Two-tap spans two pixels a step; needs SSE4.1.
namespace Sse {
void resizeRowsRgba8(std::uint8_t *dst, qint64 dstStride, const std::uint8_t *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount);
} // namespace Sse

} // namespace Tessal::Imaging
