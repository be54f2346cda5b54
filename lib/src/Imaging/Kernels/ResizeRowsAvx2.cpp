// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"

#include <immintrin.h>

namespace Tessal::Imaging::Avx2 {

namespace {

// Eight one-channel outputs, for pairedRows: each pair of taps gathered as
// one 32-bit word per output.
template <typename Sample>
struct Lanes
{
    static constexpr int count = 8;
    static constexpr bool bytes = sizeof(Sample) == 1;
    static constexpr bool isUnsigned = PassBounds<Sample>::lo == 0;
    static constexpr bool moved = PassBounds<Sample>::move != 0;

    static __m256i pairs(const std::uint8_t *row, const std::int32_t *o)
    {
        const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int *>(row),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(o)), 1);
        if constexpr (bytes) {
            // The upper two bytes of each word, widened.
            const __m256i high = _mm256_shuffle_epi8(
                v, _mm256_setr_epi8(-1, 2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1, 2, -1, 3, -1, 6, -1,
                                    7, -1, 10, -1, 11, -1, 14, -1, 15));
            return isUnsigned ? _mm256_srli_epi16(high, 8) : _mm256_srai_epi16(high, 8);
        } else {
            return moved ? _mm256_xor_si256(v, _mm256_set1_epi16(-32768)) : v;
        }
    }

    static __m256i madd(__m256i a, const std::int32_t *w)
    {
        return _mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)));
    }

    static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

    static void store(Sample *p, __m256i sum)
    {
        using B = PassBounds<Sample>;
        __m256i v = _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(B::hi)), _mm256_set1_epi32(B::lo));
        v = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(8192)), 14);
        const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
        if constexpr (bytes) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p),
                             isUnsigned ? _mm_packus_epi16(words, words) : _mm_packs_epi16(words, words));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                             moved ? _mm_xor_si128(words, _mm_set1_epi16(-32768)) : words);
        }
    }
};

} // namespace

void resizeRows8S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                  const ResizeWeights &weights, int firstOutput, int outputCount)
{
    pairedRows<std::int8_t, Lanes<std::int8_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                outputCount);
}

void resizeRows8U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                  const ResizeWeights &weights, int firstOutput, int outputCount)
{
    pairedRows<std::uint8_t, Lanes<std::uint8_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                  outputCount);
}

void resizeRows16S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount)
{
    pairedRows<std::int16_t, Lanes<std::int16_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                  outputCount);
}

void resizeRows16U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount)
{
    pairedRows<std::uint16_t, Lanes<std::uint16_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                    outputCount);
}

} // namespace Tessal::Imaging::Avx2
