#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QRect>

#include <cstdint>

// The vertical filter pass of the separable resize for signed32 and
// unsigned32 samples: one output row is a 10-bit fixed-point weighted sum of
// a few source rows, samples and sums clamped to the 20-bit stored ranges.
// Every width computes the same values.
namespace Tessal::Imaging {

namespace Scalar {
void filterRowsS32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels);
void filterRowsU32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels);
} // namespace Scalar

namespace Sse {
void filterRowsS32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels);
void filterRowsU32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels);
} // namespace Sse

namespace Avx2 {
void filterRowsS32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels);
void filterRowsU32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels);
} // namespace Avx2

// The width resizeLanes32 names, for pixel type 7 or 8 (others do
// nothing).
void filterRows32(int pixelType, std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion,
                  const std::int32_t *src, const QRect &srcBuffer, const QRect &srcRegion,
                  const ResizeWeights &table);

} // namespace Tessal::Imaging
