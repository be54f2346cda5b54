/*
 * Byte-by-byte form of the rgba8 test; the SSE and AVX2 forms also call it for the pixels left
 * after their whole vectors.
 */
#include "Imaging/Kernels/AlphaOrder.h"

#include <cstdint>

namespace Tessal::Imaging::Scalar {

bool colourWithinAlpha(const void *pixels, qint64 count)
{
    const auto *p = static_cast<const std::uint8_t *>(pixels);
    std::uint32_t over = 0;
    for (qint64 i = 0; i < count; ++i, p += 4)
        over |= std::uint32_t(p[0] > p[3]) | std::uint32_t(p[1] > p[3]) | std::uint32_t(p[2] > p[3]);
    return over == 0;
}

} // namespace Tessal::Imaging::Scalar
