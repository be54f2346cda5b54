// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/AlphaOrder.h"

#include <immintrin.h>

#include <cstdint>

namespace Tessal::Imaging::Avx2 {

bool colourWithinAlpha(const void *pixels, qint64 count)
{
    const auto *p = static_cast<const std::uint8_t *>(pixels);
    // As the 128-bit form, eight pixels a step.
    const __m256i alphas = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                                            7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    __m256i over = _mm256_setzero_si256();
    qint64 i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i * 4));
        over = _mm256_or_si256(over, _mm256_subs_epu8(v, _mm256_shuffle_epi8(v, alphas)));
    }
    return _mm256_testz_si256(over, over) && Scalar::colourWithinAlpha(p + i * 4, count - i);
}

} // namespace Tessal::Imaging::Avx2
