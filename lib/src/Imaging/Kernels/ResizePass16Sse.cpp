// Built for the x86-64 baseline (SSE2) only: the 16-bit pass runs in 128
// bits on every x86-64 processor.
#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/ResizePassForms.h"
#include "Imaging/Kernels/ResizePassSseSteps.h"

#include <cstdint>

namespace Tessal::Imaging::Sse {

namespace {

constexpr std::int32_t sumLo = PassBounds<std::int16_t>::lo, sumHi = PassBounds<std::int16_t>::hi;

// Clamp of int32 lanes without SSE4.1's min and max.
inline __m128i clamp32(__m128i v, __m128i lo, __m128i hi)
{
    const __m128i above = _mm_cmpgt_epi32(v, hi);
    v = _mm_or_si128(_mm_and_si128(above, hi), _mm_andnot_si128(above, v));
    const __m128i below = _mm_cmplt_epi32(v, lo);
    return _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, v));
}

// Unsigned samples move into the signed range (16-bit wrap) for the
// multiplies and back afterwards.
template <typename Sample>
struct Lanes
{
    static constexpr bool moved = PassBounds<Sample>::move != 0;

    static __m128i load(const Sample *p)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return moved ? _mm_xor_si128(v, _mm_set1_epi16(-32768)) : v;
    }

    static __m128i finish(__m128i sum)
    {
        const __m128i v = clamp32(sum, _mm_set1_epi32(sumLo), _mm_set1_epi32(sumHi));
        return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14);
    }

    static void store(Sample *p, __m128i v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), moved ? _mm_xor_si128(v, _mm_set1_epi16(-32768)) : v);
    }
};

template <typename Sample>
using Steps = SseSteps<Sample, Lanes<Sample>>;

} // namespace

void resizeVertical16S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::int16_t, Steps<std::int16_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical16U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::uint16_t, Steps<std::uint16_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

} // namespace Tessal::Imaging::Sse
