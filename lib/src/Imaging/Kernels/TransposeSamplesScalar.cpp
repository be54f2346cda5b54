/*
 * Portable forms of the 8- and 16-bit transposes and fills. The transposes run transposeExact with
 * a generic block, 8 x 8 for bytes and 4 x 4 for 16-bit samples. The padded names call the exact
 * forms, which touch only the regions. Fills use memset for bytes and per-sample byte copies for
 * 16-bit samples.
 */
#include "Imaging/Kernels/TransposeSamples.h"
#include "Imaging/Kernels/TransposeForms.h"

#include <cstring>

namespace Tessal::Imaging::Scalar {

namespace {

// One B x B block; the compiler keeps a block row in a register.
template <typename T, int B>
void block(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    // Strides count samples, and memcpy keeps unaligned rows legal; each column goes out as one
    // destination row.
    T rows[B][B];
    for (int r = 0; r < B; ++r)
        std::memcpy(rows[r], src + qint64(r) * srcStride * qint64(sizeof(T)), sizeof(rows[r]));
    for (int c = 0; c < B; ++c) {
        T column[B];
        for (int r = 0; r < B; ++r)
            column[r] = rows[r][c];
        std::memcpy(dst + qint64(c) * dstStride * qint64(sizeof(T)), column, sizeof(column));
    }
}

} // namespace

void transposeRect8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeExact<8, 7, 1>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block<std::uint8_t, 8>);
}

void transposeRect16(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    // Reach 3 runs a 4 x 4 block only where it fits whole, with single samples elsewhere.
    transposeExact<4, 3, 2>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block<std::uint16_t, 4>);
}

void transposeRect8Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeRect8(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion);
}

void transposeRect16Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeRect16(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion);
}

void fill8(void *p, std::int32_t value, qint64 count)
{
    // The guard stops a negative count from turning into a huge size_t.
    if (count > 0)
        std::memset(p, value & 0xFF, size_t(count));
}

void fill16(void *p, std::int32_t value, qint64 count)
{
    // Runs may start at odd addresses.
    const std::uint16_t v = std::uint16_t(value);
    auto *bytes = static_cast<std::uint8_t *>(p);
    // A count of 0 or below stores nothing.
    for (qint64 i = 0; i < count; ++i)
        std::memcpy(bytes + 2 * i, &v, 2);
}

} // namespace Tessal::Imaging::Scalar
