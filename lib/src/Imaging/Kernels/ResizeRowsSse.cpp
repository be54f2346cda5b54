// Built with -mssse3 -msse4.1: called only when the processor has them.
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"

#include <smmintrin.h>

#include <cstring>

namespace Tessal::Imaging::Sse {

namespace {

__m128i finish(__m128i sum, std::int32_t lo, std::int32_t hi)
{
    const __m128i v = _mm_max_epi32(_mm_min_epi32(sum, _mm_set1_epi32(hi)), _mm_set1_epi32(lo));
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14);
}

// Four one-channel byte outputs, for pairedRows.
template <typename Sample>
struct ByteLanes
{
    static constexpr int count = 4;
    static constexpr bool isUnsigned = PassBounds<Sample>::lo == 0;

    static std::int32_t word(const std::uint8_t *p)
    {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // The upper two bytes of each word, widened to 16-bit lanes.
    static __m128i pairs(const std::uint8_t *row, const std::int32_t *o)
    {
        const __m128i v = _mm_setr_epi32(word(row + o[0]), word(row + o[1]), word(row + o[2]), word(row + o[3]));
        const __m128i high = _mm_shuffle_epi8(v, _mm_setr_epi8(-1, 2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15));
        return isUnsigned ? _mm_srli_epi16(high, 8) : _mm_srai_epi16(high, 8);
    }

    static __m128i madd(__m128i a, const std::int32_t *w)
    {
        return _mm_madd_epi16(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
    }

    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }

    static void store(Sample *p, __m128i sum)
    {
        const __m128i v = finish(sum, PassBounds<Sample>::lo, PassBounds<Sample>::hi);
        const __m128i words = _mm_packs_epi32(v, v);
        const std::int32_t packed =
            _mm_cvtsi128_si32(isUnsigned ? _mm_packus_epi16(words, words) : _mm_packs_epi16(words, words));
        std::memcpy(p, &packed, sizeof packed);
    }
};

// The two taps of one pixel's span side by side, channel by channel, as
// 16-bit lanes.
__m128i weightPair(const ResizeWeights &weights, const ResizeWeights::Span &span)
{
    const std::int32_t *w = weights.weights.constData() + span.weightOffset;
    return _mm_set1_epi32(int((std::uint32_t(w[0]) & 0xFFFFu) | (std::uint32_t(w[1]) << 16)));
}

} // namespace

void resizeRows8S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                  const ResizeWeights &weights, int firstOutput, int outputCount)
{
    pairedRows<std::int8_t, ByteLanes<std::int8_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                    outputCount);
}

void resizeRows8U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                  const ResizeWeights &weights, int firstOutput, int outputCount)
{
    pairedRows<std::uint8_t, ByteLanes<std::uint8_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                      outputCount);
}

void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount)
{
    using B = PassBounds<std::uint8_t>;
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    // Two pixels' tap pairs, channel by channel: a0 b0 per channel of the
    // first pixel, then of the second.
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *row = static_cast<const std::uint8_t *>(src) + y * srcStride;
        std::uint8_t *out = static_cast<std::uint8_t *>(dst) + y * dstStride;
        int x = 0;
        while (x < outputCount) {
            const ResizeWeights::Span &a = spans[x];
            if (x + 1 < outputCount && a.tapCount == 2 && spans[x + 1].tapCount == 2) {
                const ResizeWeights::Span &b = spans[x + 1];
                const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + qint64(a.firstSource) * 4));
                const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + qint64(b.firstSource) * 4));
                const __m128i pairs = _mm_shuffle_epi8(_mm_unpacklo_epi64(first, second), order);
                const __m128i sumA = _mm_madd_epi16(_mm_cvtepu8_epi16(pairs), weightPair(weights, a));
                const __m128i sumB = _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(pairs, 8)), weightPair(weights, b));
                const __m128i words = _mm_packs_epi32(finish(sumA, B::lo, B::hi), finish(sumB, B::lo, B::hi));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + qint64(x) * 4), _mm_packus_epi16(words, words));
                x += 2;
                continue;
            }
            rowPixel<std::uint8_t, 4>(out + qint64(x) * 4, row, weights, a);
            ++x;
        }
    }
}

} // namespace Tessal::Imaging::Sse
