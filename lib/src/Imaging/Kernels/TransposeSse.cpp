// Compiled with -mssse3: called only when the processor has SSSE3.
#include "Imaging/Kernels/Transpose.h"
#include "Imaging/Kernels/TransposeForms.h"

#include <immintrin.h>

namespace Tessal::Imaging::Sse {

namespace {

// Transposes a 4x4 matrix of 32-bit lanes held one row per register. With r0 = a0..a3 and r1 =
// b0..b3, t0 is a0 b0 a1 b1. After the 64-bit unpacks, r0 holds column 0 as a0 b0 c0 d0.
inline void transpose4(__m128i &r0, __m128i &r1, __m128i &r2, __m128i &r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

void blockRgb8(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    // spread moves each 3-byte pixel into its own 32-bit lane, and the -128 indices zero the
    // fourth byte, so transpose4 can move whole pixels; pack squeezes the lanes back into 12
    // contiguous bytes.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    // The strides count pixels, so they become byte offsets here, formed in 64 bits.
    const qint64 srcRow = qint64(srcStride) * 3;
    const qint64 dstRow = qint64(dstStride) * 3;
    // Each load reads 16 bytes, 4 past the block's 12. Each store below writes 16 bytes whose last
    // 4 are zero. Every row therefore needs 4 bytes of room after the block.
    __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), spread);
    __m128i r1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + srcRow)), spread);
    __m128i r2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * srcRow)), spread);
    __m128i r3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * srcRow)), spread);
    transpose4(r0, r1, r2, r3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_shuffle_epi8(r0, pack));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + dstRow), _mm_shuffle_epi8(r1, pack));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * dstRow), _mm_shuffle_epi8(r2, pack));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * dstRow), _mm_shuffle_epi8(r3, pack));
}

void block32(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    transposeBlock4x4(reinterpret_cast<std::uint32_t *>(dst), dstStride, reinterpret_cast<const std::uint32_t *>(src),
                      srcStride);
}

} // namespace

// Loads four rows of four pixels, srcStride pixels apart, transposes them in registers and stores
// the result rows dstStride pixels apart. Loads and stores are unaligned.
void transposeBlock4x4(std::uint32_t *dst, int dstStride, const std::uint32_t *src, int srcStride)
{
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + srcStride));
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * qint64(srcStride)));
    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 3 * qint64(srcStride)));
    transpose4(r0, r1, r2, r3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + dstStride), r1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 2 * qint64(dstStride)), r2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * qint64(dstStride)), r3);
}

// Each entry point hands a 4x4 block kernel to a shared template that walks the regions. The
// 32-bit forms move whole 4-byte pixels. The RGB8 form spreads its 3-byte pixels into lanes first.
void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    transposePadded<4>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, transposeBlock4x4);
}

void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeExact<4, 3, 4>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block32);
}

void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeExact<4, 5, 3>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, blockRgb8);
}

std::int16_t *descale16(const std::int32_t *values, std::int16_t *out)
{
    // Adding 8192 before the arithmetic shift by 14 rounds each value / 16384 to the nearest
    // integer, halves upward: 24576 becomes 32768 >> 14 = 2. The addition wraps at 32 bits, as in
    // the scalar form. values must be 16-byte aligned for the aligned loads; out may be unaligned.
    const __m128i half = _mm_set1_epi32(8192);
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(values)), half), 14);
    const __m128i high =
        _mm_srai_epi32(_mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(values + 4)), half), 14);
    // The signed pack saturates each result to int16, the same clamp as the scalar form, and keeps
    // the eight values in input order.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packs_epi32(low, high));
    return out;
}

} // namespace Tessal::Imaging::Sse
