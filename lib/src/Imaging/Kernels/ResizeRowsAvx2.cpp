// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"
#include "Imaging/Kernels/ResizeSamplesAvx2.h"

#include <immintrin.h>

namespace Tessal::Imaging::Avx2 {

namespace {

// Eight output samples from sixteen loaded, for pairedRows.
template <typename Sample>
struct Lanes : SamplesAvx2<Sample>
{
    using S = SamplesAvx2<Sample>;
    using Vector = __m256i;
    static constexpr int count = 8;
    static constexpr int span = 16;

    // Pairs (a[j], b[j]): j 0-3 and 8-11 in low, 4-7 and 12-15 in high.
    static void interleave(__m256i a, __m256i b, __m256i &low, __m256i &high)
    {
        low = _mm256_unpacklo_epi16(a, b);
        high = _mm256_unpackhi_epi16(a, b);
    }

    static void place(int j, std::int32_t &lane, std::int32_t &choice)
    {
        lane = j / 8 * 4 + j % 4;
        choice = j % 8 >= 4 ? -1 : 0;
    }

    static __m256i pick(__m256i low, __m256i high, const std::int32_t *lane, const std::int32_t *choice)
    {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lane));
        return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, index), _mm256_permutevar8x32_epi32(high, index),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(choice)));
    }

    static __m256i madd(__m256i a, const std::int32_t *w)
    {
        return _mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)));
    }

    static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

    static void store(Sample *p, __m256i sum)
    {
        const __m256i v = S::finish(sum);
        const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
        if constexpr (S::bytes) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p),
                             S::isUnsigned ? _mm_packus_epi16(words, words) : _mm_packs_epi16(words, words));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                             S::moved ? _mm_xor_si128(words, _mm_set1_epi16(-32768)) : words);
        }
    }
};

} // namespace

void resizeRows16S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    pairedRows<std::int16_t, 1, Lanes<std::int16_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                  outputCount, plan);
}

void resizeRows16U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    pairedRows<std::uint16_t, 1, Lanes<std::uint16_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                    outputCount, plan);
}

void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    bool twoTaps = true;
    for (int x = 0; x < outputCount && twoTaps; ++x)
        twoTaps = spans[x].tapCount <= 2;
    if (!twoTaps) {
        pairedRows<std::uint8_t, 4, Lanes<std::uint8_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                        outputCount, plan);
        return;
    }
    // Two-tap spans four pixels a step: each pixel's two source pixels side
    // by side, paired channel by channel, pixels 0 and 2 in the low halves.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                           7, 8, 12, 9, 13, 10, 14, 11, 15);
    const auto pair = [&](int x) {
        const std::int32_t *w = weights.weights.constData() + spans[x].weightOffset;
        return int((std::uint32_t(w[0]) & 0xFFFFu) | (std::uint32_t(w[1]) << 16));
    };
    const auto sources = [](const std::uint8_t *row, const ResizeWeights::Span &a, const ResizeWeights::Span &b) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + qint64(a.firstSource) * 4)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + qint64(b.firstSource) * 4)));
    };
    const auto finish = &SamplesAvx2<std::uint8_t>::finish;
    const __m256i zero = _mm256_setzero_si256();
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *row = static_cast<const std::uint8_t *>(src) + y * srcStride;
        std::uint8_t *out = static_cast<std::uint8_t *>(dst) + y * dstStride;
        int x = 0;
        while (x < outputCount) {
            if (x + 3 < outputCount && spans[x].tapCount == 2 && spans[x + 1].tapCount == 2
                && spans[x + 2].tapCount == 2 && spans[x + 3].tapCount == 2) {
                const __m256i bytes = _mm256_shuffle_epi8(
                    _mm256_set_m128i(sources(row, spans[x + 2], spans[x + 3]), sources(row, spans[x], spans[x + 1])),
                    order);
                const __m256i even = _mm256_madd_epi16(
                    _mm256_unpacklo_epi8(bytes, zero),
                    _mm256_set_m128i(_mm_set1_epi32(pair(x + 2)), _mm_set1_epi32(pair(x))));
                const __m256i odd = _mm256_madd_epi16(
                    _mm256_unpackhi_epi8(bytes, zero),
                    _mm256_set_m128i(_mm_set1_epi32(pair(x + 3)), _mm_set1_epi32(pair(x + 1))));
                const __m256i words = _mm256_packs_epi32(finish(even), finish(odd));
                const __m256i packed = _mm256_packus_epi16(words, words);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + qint64(x) * 4),
                                 _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
                x += 4;
                continue;
            }
            rowPixel<std::uint8_t, 4>(out + qint64(x) * 4, reinterpret_cast<const std::uint8_t *>(row), weights,
                                      spans[x]);
            ++x;
        }
    }
}

} // namespace Tessal::Imaging::Avx2
