#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

// The horizontal pass of the separable resize over rows, in place of the
// two transposes around a vertical pass: output x of each row is the
// weighted sum of the source pixels of its span, channel by channel, with
// the vertical pass's arithmetic (ResizePass.h), so both give the same
// values. Source rows start at column 0; outputs run from firstOutput.
// Strides are in bytes. Every width computes the same values.
namespace Tessal::Imaging {

// What a kernel works out from the weights before its first row; it fills
// an empty plan and reads a filled one, so a call with no rows can prepare
// the plan that parallel calls then share. Kernels that need none ignore it.
struct ResizeRowsPlan
{
    bool ready = false;
    std::vector<int> taps, at;
    std::vector<qint64> base;
    std::vector<std::int32_t> lanes, choices, pairs;
    // Outputs from two source samples, 32 output bytes a block: per block
    // the first samples loaded in base (-1: one at a time), the lane
    // selectors of those blended from and toward (of the 16-bit pairs in
    // from), and per output byte the weight toward (16-bit pairs: weight
    // pairs in pairs). Unusable: a kernel that would go one at a time
    // somewhere, where the transposes are faster.
    bool blends = false;
    bool usable = true;
    std::vector<std::int32_t> from, toward;
    std::vector<std::int16_t> blendWeights;
};

using ResizeRowsFunction = void (*)(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                                    const ResizeWeights &weights, int firstOutput, int outputCount,
                                    ResizeRowsPlan &plan);

// One-channel 16-bit samples and rgba8 pixels; 8-bit samples and rgb8
// pixels transpose faster but for blends of one- and two-tap spans in 256
// bits.
namespace Scalar {
void resizeRows16S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
void resizeRows16U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
} // namespace Scalar

// Two-tap spans two pixels a step; needs SSE4.1.
namespace Sse {
void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
} // namespace Sse

// Eight samples a step; rows of one- and two-tap spans 32 bytes a step.
namespace Avx2 {
void resizeRows8U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                  const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
void resizeRowsRgb8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                    const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
void resizeRows16S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
void resizeRows16U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan);
} // namespace Avx2

} // namespace Tessal::Imaging
