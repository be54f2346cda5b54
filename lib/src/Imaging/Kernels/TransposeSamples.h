#pragma once

#include <QRect>

#include <cstdint>

// Rectangle transposes of 8-bit and 16-bit samples and sample fills, the
// counterparts of the 32-bit kernels of Transpose.h. Source pixel (x, y) of
// the source region goes to column dstRegion.left + (y - srcRegion.top), row
// dstRegion.top + (x - srcRegion.left); only the two regions are touched.
// Padded forms run whole blocks (8, 16 or 32 samples a side) from the
// region's corner and need buffers that hold the regions rounded up.
namespace Tessal::Imaging {

namespace Scalar {
void transposeRect8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect8Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect16(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect16Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion);
// The low 8 or 16 bits of value in count samples; nothing for count <= 0.
void fill8(void *p, std::int32_t value, qint64 count);
void fill16(void *p, std::int32_t value, qint64 count);
} // namespace Scalar

namespace Sse {
void transposeRect8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect8Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect16(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect16Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion);
void fill8(void *p, std::int32_t value, qint64 count);
void fill16(void *p, std::int32_t value, qint64 count);
} // namespace Sse

namespace Avx2 {
void transposeRect8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect8Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect16(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion);
void transposeRect16Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion);
void fill8(void *p, std::int32_t value, qint64 count);
void fill16(void *p, std::int32_t value, qint64 count);
} // namespace Avx2

} // namespace Tessal::Imaging
