// Built with -msse4.1 (byte to 16-bit extensions): runs only where the
// processor has it.
#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/ResizePassForms.h"
#include "Imaging/Kernels/ResizePassSseSteps.h"

#include <smmintrin.h>

#include <cstdint>

namespace Tessal::Imaging::Sse {

namespace {

// Bytes widened to 16-bit lanes.
template <typename Sample>
struct Lanes
{
    // Of the two 8-bit kinds only uint8 has a lower bound of 0. 8-bit samples need no move, as
    // they already fit signed 16-bit lanes.
    static constexpr bool isUnsigned = PassBounds<Sample>::lo == 0;

    static __m128i load(const Sample *p)
    {
        // The low 8 bytes are zero- or sign-extended to eight 16-bit lanes, so a step covers 8
        // samples.
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        return isUnsigned ? _mm_cvtepu8_epi16(v) : _mm_cvtepi8_epi16(v);
    }

    static __m128i finish(__m128i sum)
    {
        // SSE4.1 min and max clamp to the sample range times 2^14. Adding 8192 before the shift
        // rounds halves up, e.g. 2.5 * 16384 becomes 3.
        const __m128i v = _mm_max_epi32(_mm_min_epi32(sum, _mm_set1_epi32(PassBounds<Sample>::hi)),
                                        _mm_set1_epi32(PassBounds<Sample>::lo));
        return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14);
    }

    static void store(Sample *p, __m128i v)
    {
        // The values already lie in range, so the pack only narrows. Both halves pack the same
        // lanes, and the low 8 bytes are stored.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), isUnsigned ? _mm_packus_epi16(v, v) : _mm_packs_epi16(v, v));
    }
};

template <typename Sample>
using Steps = SseSteps<Sample, Lanes<Sample>>;

} // namespace

void resizeVertical8S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::int8_t, Steps<std::int8_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical8U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::uint8_t, Steps<std::uint8_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

} // namespace Tessal::Imaging::Sse
