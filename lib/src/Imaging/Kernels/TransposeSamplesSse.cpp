// Built for the x86-64 baseline (SSE2) only: these run in 128 bits on every
// x86-64 processor.
#include "Imaging/Kernels/TransposeForms.h"
#include "Imaging/Kernels/TransposeSamples.h"

#include <emmintrin.h>

#include <cstring>

namespace Tessal::Imaging::Sse {

namespace {

inline __m128i loadRow(const std::uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void storeRow(std::uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// 16 x 16 bytes: interleaves of bytes, then 2-, 4- and 8-byte groups.
void block8(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    __m128i a[16], b[16];
    for (int r = 0; r < 16; ++r)
        a[r] = loadRow(src + qint64(r) * srcStride);
    // b[2p], b[2p + 1]: columns 0-7 and 8-15 of rows 2p and 2p + 1.
    for (int p = 0; p < 8; ++p) {
        b[2 * p] = _mm_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
        b[2 * p + 1] = _mm_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
    }
    // a[4g + q]: columns 4g .. 4g + 3 of rows 4q .. 4q + 3.
    for (int q = 0; q < 4; ++q)
        for (int half = 0; half < 2; ++half) {
            const __m128i x = b[4 * q + half], y = b[4 * q + 2 + half];
            a[4 * (2 * half) + q] = _mm_unpacklo_epi16(x, y);
            a[4 * (2 * half + 1) + q] = _mm_unpackhi_epi16(x, y);
        }
    // b[8o + c]: columns 2c and 2c + 1 of rows 8o .. 8o + 7.
    for (int o = 0; o < 2; ++o)
        for (int g = 0; g < 4; ++g) {
            const __m128i x = a[4 * g + 2 * o], y = a[4 * g + 2 * o + 1];
            b[8 * o + 2 * g] = _mm_unpacklo_epi32(x, y);
            b[8 * o + 2 * g + 1] = _mm_unpackhi_epi32(x, y);
        }
    for (int c = 0; c < 8; ++c) {
        storeRow(dst + qint64(2 * c) * dstStride, _mm_unpacklo_epi64(b[c], b[8 + c]));
        storeRow(dst + qint64(2 * c + 1) * dstStride, _mm_unpackhi_epi64(b[c], b[8 + c]));
    }
}

// 8 x 8 16-bit samples: interleaves of 2-, 4- and 8-byte groups.
void block16(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    __m128i a[8], b[8];
    for (int r = 0; r < 8; ++r)
        a[r] = loadRow(src + qint64(r) * srcStride * 2);
    for (int p = 0; p < 4; ++p) {
        b[2 * p] = _mm_unpacklo_epi16(a[2 * p], a[2 * p + 1]);
        b[2 * p + 1] = _mm_unpackhi_epi16(a[2 * p], a[2 * p + 1]);
    }
    // a[2h + q + 4s]: columns 4h + 2s, 4h + 2s + 1 of rows 4q .. 4q + 3.
    for (int q = 0; q < 2; ++q)
        for (int h = 0; h < 2; ++h) {
            const __m128i x = b[4 * q + h], y = b[4 * q + 2 + h];
            a[4 * h + q] = _mm_unpacklo_epi32(x, y);
            a[4 * h + 2 + q] = _mm_unpackhi_epi32(x, y);
        }
    for (int c = 0; c < 4; ++c) {
        storeRow(dst + qint64(2 * c) * dstStride * 2, _mm_unpacklo_epi64(a[2 * c], a[2 * c + 1]));
        storeRow(dst + qint64(2 * c + 1) * dstStride * 2, _mm_unpackhi_epi64(a[2 * c], a[2 * c + 1]));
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
    const qint64 misalignment = qint64(reinterpret_cast<quintptr>(s) & 15);
    qint64 head = misalignment ? (16 - misalignment) / qint64(sizeof(Sample)) : 0;
    head = head < count ? head : count;
    qint64 i = 0;
    for (; i < head; ++i)
        std::memcpy(s + i * qint64(sizeof(Sample)), &v, sizeof(Sample));
    const __m128i vector = sizeof(Sample) == 1 ? _mm_set1_epi8(char(v)) : _mm_set1_epi16(short(v));
    constexpr qint64 step = 16 / qint64(sizeof(Sample));
    for (; i + step <= count; i += step)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(s + i * qint64(sizeof(Sample))), vector);
    for (; i < count; ++i)
        std::memcpy(s + i * qint64(sizeof(Sample)), &v, sizeof(Sample));
}

} // namespace

void transposeRect8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeExact<16, 15, 1>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block8);
}

void transposeRect8Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                          const QRect &srcBuffer, const QRect &srcRegion)
{
    transposePaddedBytes<16, 1>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block8);
}

void transposeRect16(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeExact<8, 7, 2>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block16);
}

void transposeRect16Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    transposePaddedBytes<8, 2>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block16);
}

void fill8(void *p, std::int32_t value, qint64 count)
{
    fill<std::uint8_t>(p, value, count);
}

void fill16(void *p, std::int32_t value, qint64 count)
{
    fill<std::uint16_t>(p, value, count);
}

} // namespace Tessal::Imaging::Sse
