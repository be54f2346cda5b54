#pragma once

#include <QRect>

#include <cstdint>

namespace Tessal::Imaging {
// Internal linkage: these are compiled into kernels of different SIMD
// widths, and no width may borrow another's copy.
namespace {

// Byte address of pixel (x, y) of a buffer with the given rectangle.
template <typename T>
inline T *pixelAddress(T *buffer, const QRect &rect, int x, int y, int pixelSize)
{
    using Byte = std::conditional_t<std::is_const<T>::value, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T *>(reinterpret_cast<Byte *>(buffer)
                                 + ((qint64(y) - rect.top()) * rect.width() + (qint64(x) - rect.left())) * pixelSize);
}

// One pixel of the transpose, as the tails of every width do it.
inline void transposePixel(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion, int x, int y, int pixelSize)
{
    const std::uint8_t *from = pixelAddress(static_cast<const std::uint8_t *>(src), srcBuffer, x, y, pixelSize);
    std::uint8_t *to = pixelAddress(static_cast<std::uint8_t *>(dst), dstBuffer, dstRegion.left() + (y - srcRegion.top()),
                                    dstRegion.top() + (x - srcRegion.left()), pixelSize);
    for (int k = 0; k < pixelSize; ++k)
        to[k] = from[k];
}

} // namespace
} // namespace Tessal::Imaging
