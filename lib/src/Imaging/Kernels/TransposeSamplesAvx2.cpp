// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/TransposeForms.h"
#include "Imaging/Kernels/TransposeSamples.h"

#include <immintrin.h>

#include <cstring>

namespace Tessal::Imaging::Avx2 {

namespace {

inline __m256i loadRow(const std::uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

inline void storeRow(std::uint8_t *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// 32 x 32 bytes: row k and row k + 16 share registers by 128-bit halves,
// then the 16 x 16 interleave stages run inside each half.
void block8(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    // Half 0 takes source columns 0-15 and half 1 takes columns 16-31. Each lane runs its own 16 x
    // 16 transpose, the low lane on rows 0-15 and the high lane on rows 16-31, so each result
    // register is one whole 32-byte destination row.
    for (int half = 0; half < 2; ++half) {
        __m256i a[16], b[16];
        for (int k = 0; k < 16; ++k) {
            const __m256i top = loadRow(src + qint64(k) * srcStride);
            const __m256i bottom = loadRow(src + qint64(k + 16) * srcStride);
            // 0x20 pairs the low 128 bits of rows k and k + 16, and 0x31 pairs their high 128
            // bits.
            a[k] = half ? _mm256_permute2x128_si256(top, bottom, 0x31) : _mm256_permute2x128_si256(top, bottom, 0x20);
        }
        for (int p = 0; p < 8; ++p) {
            // In each lane, rows 2p and 2p + 1 interleave bytewise: columns 0-7 go to b[2p] and
            // columns 8-15 to b[2p + 1].
            b[2 * p] = _mm256_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
            b[2 * p + 1] = _mm256_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
        }
        for (int q = 0; q < 4; ++q)
            for (int h = 0; h < 2; ++h) {
                const __m256i x = b[4 * q + h], y = b[4 * q + 2 + h];
                // In each lane, a[4g + q] now holds columns 4g .. 4g + 3 of rows 4q .. 4q + 3, one
                // column per dword.
                a[4 * (2 * h) + q] = _mm256_unpacklo_epi16(x, y);
                a[4 * (2 * h + 1) + q] = _mm256_unpackhi_epi16(x, y);
            }
        for (int o = 0; o < 2; ++o)
            for (int g = 0; g < 4; ++g) {
                const __m256i x = a[4 * g + 2 * o], y = a[4 * g + 2 * o + 1];
                // b[8o + c] holds columns 2c and 2c + 1 of rows 8o .. 8o + 7.
                b[8 * o + 2 * g] = _mm256_unpacklo_epi32(x, y);
                b[8 * o + 2 * g + 1] = _mm256_unpackhi_epi32(x, y);
            }
        std::uint8_t *rows = dst + qint64(16 * half) * dstStride;
        for (int c = 0; c < 8; ++c) {
            // Joining column 2c of rows 0-7 with rows 8-15 fills one lane of destination row 2c.
            storeRow(rows + qint64(2 * c) * dstStride, _mm256_unpacklo_epi64(b[c], b[8 + c]));
            storeRow(rows + qint64(2 * c + 1) * dstStride, _mm256_unpackhi_epi64(b[c], b[8 + c]));
        }
    }
}

// 16 x 16 16-bit samples the same way with the 8 x 8 stages.
void block16(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    for (int half = 0; half < 2; ++half) {
        __m256i a[8], b[8];
        // The same lane split serves 16-bit samples: rows k and k + 8 share a register, and each
        // lane transposes 8 x 8. Strides count samples, hence the factor 2.
        for (int k = 0; k < 8; ++k) {
            const __m256i top = loadRow(src + qint64(k) * srcStride * 2);
            const __m256i bottom = loadRow(src + qint64(k + 8) * srcStride * 2);
            a[k] = half ? _mm256_permute2x128_si256(top, bottom, 0x31) : _mm256_permute2x128_si256(top, bottom, 0x20);
        }
        for (int p = 0; p < 4; ++p) {
            b[2 * p] = _mm256_unpacklo_epi16(a[2 * p], a[2 * p + 1]);
            b[2 * p + 1] = _mm256_unpackhi_epi16(a[2 * p], a[2 * p + 1]);
        }
        for (int q = 0; q < 2; ++q)
            for (int h = 0; h < 2; ++h) {
                const __m256i x = b[4 * q + h], y = b[4 * q + 2 + h];
                // In each lane, a[4h + 2s + q] holds columns 4h + 2s and 4h + 2s + 1 of rows 4q ..
                // 4q + 3.
                a[4 * h + q] = _mm256_unpacklo_epi32(x, y);
                a[4 * h + 2 + q] = _mm256_unpackhi_epi32(x, y);
            }
        std::uint8_t *rows = dst + qint64(8 * half) * dstStride * 2;
        for (int c = 0; c < 4; ++c) {
            storeRow(rows + qint64(2 * c) * dstStride * 2, _mm256_unpacklo_epi64(a[2 * c], a[2 * c + 1]));
            storeRow(rows + qint64(2 * c + 1) * dstStride * 2, _mm256_unpackhi_epi64(a[2 * c], a[2 * c + 1]));
        }
    }
}

// Head to the vector alignment, whole vectors, then the rest.
template <typename Sample>
void fill(void *p, std::int32_t value, qint64 count)
{
    // Runs of 16-bit samples may start at odd addresses: single samples are
    // stored bytewise.
    auto *s = static_cast<std::uint8_t *>(p);
    const Sample v = Sample(value);
    const qint64 misalignment = qint64(reinterpret_cast<quintptr>(s) & 31);
    // At s % 32 == 24 the head is 8 bytes, or 4 16-bit samples. At an odd address a 16-bit head
    // stops one byte short of the boundary, which the unaligned stores tolerate.
    qint64 head = misalignment ? (32 - misalignment) / qint64(sizeof(Sample)) : 0;
    // A run shorter than the head is done entirely by single stores, and a count of 0 or below
    // skips every loop.
    head = head < count ? head : count;
    qint64 i = 0;
    for (; i < head; ++i)
        std::memcpy(s + i * qint64(sizeof(Sample)), &v, sizeof(Sample));
    // Only the low 8 or 16 bits of value reach the vector.
    const __m256i vector = sizeof(Sample) == 1 ? _mm256_set1_epi8(char(v)) : _mm256_set1_epi16(short(v));
    constexpr qint64 step = 32 / qint64(sizeof(Sample));
    for (; i + step <= count; i += step)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(s + i * qint64(sizeof(Sample))), vector);
    for (; i < count; ++i)
        std::memcpy(s + i * qint64(sizeof(Sample)), &v, sizeof(Sample));
}

} // namespace

void transposeRect8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion)
{
    // Reach 31 runs a 32 x 32 block only where it lies whole in the region, because its loads and
    // stores span exactly 32 bytes.
    transposeExact<32, 31, 1>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block8);
}

void transposeRect8Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion)
{
    // Runs whole 32 x 32 blocks from the regions' corners, so the buffers must cover the regions
    // rounded up to 32.
    transposePaddedBytes<32, 1>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block8);
}

void transposeRect16(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    // Sixteen 16-bit samples make 32 bytes, so blocks are 16 x 16 with reach 15.
    transposeExact<16, 15, 2>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block16);
}

void transposeRect16Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    transposePaddedBytes<16, 2>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block16);
}

void fill8(void *p, std::int32_t value, qint64 count)
{
    fill<std::uint8_t>(p, value, count);
}

void fill16(void *p, std::int32_t value, qint64 count)
{
    fill<std::uint16_t>(p, value, count);
}

} // namespace Tessal::Imaging::Avx2
