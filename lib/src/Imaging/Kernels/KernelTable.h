#pragma once

#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeWeights.h"
#include "Platform/CpuFeatures.h"

#include <QRect>
#include <QtGlobal>

#include <cstdint>

namespace Tessal::Imaging {

// The imaging kernels of one SIMD width (buffers and regions as in
// Transpose.h and FilterPass32.h). Every width computes the same values.
// A kernel family still to come is one more member, filled in each table,
// and its dispatcher reads the lane count (SimdLanes.h) of its family.
struct KernelTable
{
    using TransposeRect = void (*)(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                                   const QRect &srcBuffer, const QRect &srcRegion);
    using FilterRows32 = void (*)(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion,
                                  const std::int32_t *src, const QRect &srcBuffer, const QRect &srcRegion,
                                  const ResizeWeights &table, int channels);

    // 4-byte and 3-byte pixels and 32-bit fills, by lanes32. The scalar
    // padded form is the exact one.
    TransposeRect transposeRect32;
    TransposeRect transposeRect32Padded;
    TransposeRect transposeRectRgb8;
    void (*fillInt32)(std::int32_t *p, std::int32_t value, int count);
    // The 32-bit vertical resize pass, by resizeLanes32.
    FilterRows32 filterRowsS32;
    FilterRows32 filterRowsU32;
    // 1- and 2-byte samples: transposes by lanes8 and lanes16, fills by the
    // same, vertical resize passes by resizeLanes8 and resizeLanes16.
    TransposeRect transposeRect8;
    TransposeRect transposeRect8Padded;
    TransposeRect transposeRect16;
    TransposeRect transposeRect16Padded;
    void (*fill8)(void *p, std::int32_t value, qint64 count);
    void (*fill16)(void *p, std::int32_t value, qint64 count);
    ResizePassFunction resizeVertical8S;
    ResizePassFunction resizeVertical8U;
    ResizePassFunction resizeVertical16S;
    ResizePassFunction resizeVertical16U;
    // Horizontal resize passes over rows, by resizeLanes16 and, for rgba8,
    // resizeLanes8; a width without one transposes around the vertical pass.
    ResizeRowsFunction resizeRows16S;
    ResizeRowsFunction resizeRows16U;
    ResizeRowsFunction resizeRowsRgba8;
    // 8-bit and rgb8 rows, by resizeLanes8, in the widths that have them.
    ResizeRowsFunction resizeRows8U;
    ResizeRowsFunction resizeRowsRgb8;
    // Whether rgba8 colour stays within alpha, by lanes32.
    bool (*colourWithinAlpha)(const void *pixels, qint64 count);
    // Bit counts, by the width allowed to a family needing POPCNT.
    int (*popCount)(std::uint32_t word);
    qint64 (*countSetBits)(const std::uint32_t *words, qint64 a, qint64 b);
};

const KernelTable &kernelTable(Platform::SimdWidth width);

// The table a lane count of `elementBits`-bit elements names.
inline const KernelTable &kernelsForLanes(int lanes, int elementBits)
{
    return kernelTable(Platform::widthOfLanes(lanes, elementBits));
}

} // namespace Tessal::Imaging
