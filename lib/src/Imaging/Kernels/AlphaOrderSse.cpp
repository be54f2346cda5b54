// Built with -mssse3: called only when the processor has it.
#include "Imaging/Kernels/AlphaOrder.h"

#include <tmmintrin.h>

#include <cstdint>

namespace Tessal::Imaging::Sse {

bool colourWithinAlpha(const void *pixels, qint64 count)
{
    const auto *p = static_cast<const std::uint8_t *>(pixels);
    // Each pixel's alpha in all four of its bytes; colour minus alpha,
    // saturated at zero, is nonzero only above it.
    const __m128i alphas = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    __m128i over = _mm_setzero_si128();
    qint64 i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i * 4));
        over = _mm_or_si128(over, _mm_subs_epu8(v, _mm_shuffle_epi8(v, alphas)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) == 0xFFFF
        && Scalar::colourWithinAlpha(p + i * 4, count - i);
}

} // namespace Tessal::Imaging::Sse
