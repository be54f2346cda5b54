#pragma once

#include <QRect>

#include <cstdint>

// Rectangle transposes of the separable resize and 32-bit fills. A buffer
// is a pointer and its rectangle in image coordinates, rows without gaps;
// source pixel (x, y) of the source region goes to column
// dstRegion.left + (y - srcRegion.top), row dstRegion.top + (x - srcRegion.left).
// Exact forms touch nothing outside the two regions; padded forms run whole
// blocks and need buffers covering the regions rounded up to blocks.
namespace Tessal::Imaging {

namespace Scalar {
void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion);
void fillInt32(std::int32_t *p, std::int32_t value, int count);
} // namespace Scalar

// Q14 narrowing of the resize arithmetic: each int32 v becomes
// (v + 8192) >> 14, halves rounding up, saturated to int16. The 128-bit
// form reads eight values from 16-byte-aligned memory, the 256-bit form
// sixteen from anywhere; both return out. The 256-bit form keeps the pack's
// per-half order: out 0-3 from values 0-3, 4-7 from values 8-11, 8-11 from
// values 4-7, 12-15 from values 12-15.
namespace Scalar {
std::int16_t descale16(std::int32_t v);
} // namespace Scalar

namespace Sse {
std::int16_t *descale16(const std::int32_t *values, std::int16_t *out);
void transposeBlock4x4(std::uint32_t *dst, int dstStride, const std::uint32_t *src, int srcStride);
void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion);
} // namespace Sse

namespace Avx2 {
std::int16_t *descale16(const std::int32_t *values, std::int16_t *out);
void transposeBlock8x8(std::uint32_t *dst, int dstStride, const std::uint32_t *src, int srcStride);
void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion);
} // namespace Avx2

void fillInt32(std::int32_t *p, std::int32_t value, int count);
void fillUInt32(std::uint32_t *p, std::uint32_t value, int count);

// Dispatchers: the width lanes32 names. The padded form
// falls back to the exact scalar form on processors without SIMD.
void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion);
void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion);
void fillSamples32(std::int32_t *p, std::int32_t value, int count);

} // namespace Tessal::Imaging
