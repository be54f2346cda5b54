#pragma once

#include "Imaging/Kernels/TransposeAddress.h"

#include <cstdint>

namespace Tessal::Imaging {
// Internal linkage: each SIMD width instantiates these with its own flags.
namespace {

// Whole B x B blocks, reaching past the region's end.
template <int B, typename Block>
void transposePadded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion, Block block)
{
    for (int g = srcRegion.top(); g <= srcRegion.bottom(); g += B)
        for (int x = srcRegion.left(); x <= srcRegion.right(); x += B)
            block(pixelAddress(static_cast<std::uint32_t *>(dst), dstBuffer, dstRegion.left() + (g - srcRegion.top()),
                               dstRegion.top() + (x - srcRegion.left()), 4),
                  dstBuffer.width(), pixelAddress(static_cast<const std::uint32_t *>(src), srcBuffer, x, g, 4),
                  srcBuffer.width());
}

// The same for pixels of any size, the block taking byte pointers.
template <int B, int PixelSize, typename Block>
void transposePaddedBytes(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion, Block block)
{
    for (int g = srcRegion.top(); g <= srcRegion.bottom(); g += B)
        for (int x = srcRegion.left(); x <= srcRegion.right(); x += B)
            block(pixelAddress(static_cast<std::uint8_t *>(dst), dstBuffer, dstRegion.left() + (g - srcRegion.top()),
                               dstRegion.top() + (x - srcRegion.left()), PixelSize),
                  dstBuffer.width(), pixelAddress(static_cast<const std::uint8_t *>(src), srcBuffer, x, g, PixelSize),
                  srcBuffer.width());
}

// Blocks of B x B where they fit inside the source region (with the given
// reach past the block in each direction), single pixels elsewhere.
template <int B, int Reach, int PixelSize, typename Block>
void transposeExact(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion, Block block)
{
    int g = srcRegion.top();
    for (; g + Reach <= srcRegion.bottom(); g += B) {
        int x = srcRegion.left();
        for (; x + Reach <= srcRegion.right(); x += B)
            block(pixelAddress(static_cast<std::uint8_t *>(dst), dstBuffer, dstRegion.left() + (g - srcRegion.top()),
                               dstRegion.top() + (x - srcRegion.left()), PixelSize),
                  dstBuffer.width(), pixelAddress(static_cast<const std::uint8_t *>(src), srcBuffer, x, g, PixelSize),
                  srcBuffer.width());
        for (; x <= srcRegion.right(); ++x)
            for (int y = g; y < g + B; ++y)
                transposePixel(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, x, y, PixelSize);
    }
    for (; g <= srcRegion.bottom(); ++g)
        for (int x = srcRegion.left(); x <= srcRegion.right(); ++x)
            transposePixel(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, x, g, PixelSize);
}

} // namespace
} // namespace Tessal::Imaging
