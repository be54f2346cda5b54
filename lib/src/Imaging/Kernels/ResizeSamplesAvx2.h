#pragma once

#include "Imaging/Kernels/ResizePassForms.h"

#include <immintrin.h>

namespace Tessal::Imaging {
// Internal linkage, for the files built with the 256-bit flags only.
namespace {

// Sixteen samples in 16-bit lanes: bytes widened, unsigned 16-bit samples
// moved into the signed range (16-bit wrap); sums clamped and rounded.
template <typename Sample>
struct SamplesAvx2
{
    static constexpr bool bytes = sizeof(Sample) == 1;
    static constexpr bool isUnsigned = PassBounds<Sample>::lo == 0;
    static constexpr bool moved = PassBounds<Sample>::move != 0;

    static __m256i load(const Sample *p)
    {
        if constexpr (bytes) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            return isUnsigned ? _mm256_cvtepu8_epi16(v) : _mm256_cvtepi8_epi16(v);
        } else {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            return moved ? _mm256_xor_si256(v, _mm256_set1_epi16(-32768)) : v;
        }
    }

    static __m256i finish(__m256i sum)
    {
        const __m256i v = _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(PassBounds<Sample>::hi)),
                                           _mm256_set1_epi32(PassBounds<Sample>::lo));
        return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(8192)), 14);
    }
};

} // namespace
} // namespace Tessal::Imaging
