#pragma once

#include "Imaging/Kernels/ResizePassForms.h"

namespace Tessal::Imaging {
// Internal linkage: each SIMD width instantiates these with its own flags.
namespace {

// One output pixel of an rgba8 row: its span's taps four bytes apart.
inline void rowPixel(std::uint8_t *out, const std::uint8_t *row, const ResizeWeights &weights,
                     const ResizeWeights::Span &span)
{
    if (span.tapCount == 0)
        return;
    const std::uint8_t *in = row + qint64(span.firstSource) * 4;
    const std::int32_t *w = weights.weights.constData() + span.weightOffset;
    for (int c = 0; c < 4; ++c)
        out[c] = passSample(in + c, w, span.tapCount, 4);
}

} // namespace
} // namespace Tessal::Imaging
