// Compiled with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// and the operating system allow AVX2.
#include "Imaging/Kernels/Transpose.h"
#include "Imaging/Kernels/TransposeForms.h"

#include <immintrin.h>

namespace Tessal::Imaging::Avx2 {

namespace {

// Transposes eight rows of eight 32-bit values in place. The unpacks build 4 x 4 transposes in
// each 128-bit lane: u0's low lane holds column 0 of rows 0-3 and its high lane holds column 4,
// and u4 does the same for rows 4-7. Selector 0x20 joins the low lanes into columns 0-3, and 0x31
// joins the high lanes into columns 4-7.
inline void transpose8(__m256i r[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Transposes 8 x 8 three-byte pixels by widening each pixel to a dword, running transpose8 and
// narrowing back. Rows are read and written as 32 bytes, 8 past the block's 24, hence reach 10.
// The 8 extra stored bytes are zeros on the next destination pixels, and later passes of
// transposeExact's row loop rewrite them.
void blockRgb8(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    // Bytes 12..27 go to the upper lane, so each lane holds four pixels.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    // In each lane, pixel k's three bytes fill dword k, and -128 zeroes the fourth byte.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128, 0, 1, 2,
                                            -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    // Drops each dword's zero byte, so 12 pixel bytes lead each lane.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4, 5,
                                          6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    // Puts the upper lane's 12 bytes right after the lower lane's, so the zero dwords 3 and 7
    // trail.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const qint64 srcRow = qint64(srcStride) * 3;
    const qint64 dstRow = qint64(dstStride) * 3;
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * srcRow));
        r[i] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, lanes), spread);
    }
    transpose8(r);
    for (int i = 0; i < 8; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i * dstRow),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(r[i], pack), join));
}

// Adapts transposeExact's byte pointers; for 4-byte pixels, pixel strides equal uint32 strides.
void block32(std::uint8_t *dst, int dstStride, const std::uint8_t *src, int srcStride)
{
    transposeBlock8x8(reinterpret_cast<std::uint32_t *>(dst), dstStride, reinterpret_cast<const std::uint32_t *>(src),
                      srcStride);
}

} // namespace

void transposeBlock8x8(std::uint32_t *dst, int dstStride, const std::uint32_t *src, int srcStride)
{
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * qint64(srcStride)));
    transpose8(r);
    for (int i = 0; i < 8; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i * qint64(dstStride)), r[i]);
}

void transposeRect32Padded(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                           const QRect &srcBuffer, const QRect &srcRegion)
{
    // Runs whole blocks only, so both buffers must cover the regions rounded up to multiples of 8
    // from their corners.
    transposePadded<8>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, transposeBlock8x8);
}

void transposeRect32(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                     const QRect &srcBuffer, const QRect &srcRegion)
{
    // Reach 7 takes a block only when all 8 columns and rows fit. For a width of 20, blocks start
    // at offsets 0 and 8, and columns 16-19 go pixel by pixel.
    transposeExact<8, 7, 4>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, block32);
}

void transposeRectRgb8(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion)
{
    transposeExact<8, 10, 3>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, blockRgb8);
}

// Example: 24576 (1.5 in Q14) becomes 32768 >> 14 = 2, and -24576 becomes -16384 >> 14 = -1,
// because the shift is arithmetic.
std::int16_t *descale16(const std::int32_t *values, std::int16_t *out)
{
    const __m256i half = _mm256_set1_epi32(8192);
    const __m256i low =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values)), half), 14);
    const __m256i high = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + 8)), half), 14);
    // The pack works per 128-bit half and the results stay in that order.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_packs_epi32(low, high));
    return out;
}

} // namespace Tessal::Imaging::Avx2

namespace Tessal::Imaging {

namespace {

// Uses single stores up to the next 32-byte boundary, then 8-value vector stores, then single
// stores for the rest. At p % 32 == 20 the head is 12 / 4 = 3 values; an aligned p gives (32 - 0)
// % 32 = 0. Capping the head at count keeps short fills inside the run.
template <typename T>
void fill256(T *p, T value, int count)
{
    if (count <= 0)
        return;
    const int misalignment = int(reinterpret_cast<quintptr>(p) % 32);
    const int head = std::min(count, ((32 - misalignment) % 32) / 4);
    int i = 0;
    for (; i < head; ++i)
        p[i] = value;
    const __m256i v = _mm256_set1_epi32(std::int32_t(value));
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + i), v);
    for (; i < count; ++i)
        p[i] = value;
}

} // namespace

void fillInt32(std::int32_t *p, std::int32_t value, int count)
{
    fill256(p, value, count);
}

void fillUInt32(std::uint32_t *p, std::uint32_t value, int count)
{
    fill256(p, value, count);
}

} // namespace Tessal::Imaging
