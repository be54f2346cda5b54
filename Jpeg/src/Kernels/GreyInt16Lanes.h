#pragma once

// Whole grey lane groups into 16-bit lanes: per pixel row, each run of 8
// MCUs (64 bytes) is an 8 x 8 byte transpose, widened and level-shifted.
// Only SSE2 operations, so both vector widths share it.

#include "Encoder/McuGeometry.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace Jpeg {
namespace {

template <int L>
struct GreyInt16Rows
{
    // `count` MCUs (a multiple of L) of one MCU row from `first` on.
    static void run(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                    std::int16_t *out)
    {
        const std::uint8_t *source = pixels + std::ptrdiff_t(8 * first.y) * bytesPerLine + 8 * std::ptrdiff_t(first.x);
        for (int g = 0; g < count / L; ++g)
            runGroup(source + std::ptrdiff_t(g) * 8 * L, bytesPerLine, out + std::ptrdiff_t(g) * 64 * L);
    }

    static void runGroup(const std::uint8_t *source, std::ptrdiff_t bytesPerLine, std::int16_t *group)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i shift = _mm_set1_epi16(128);
        for (int r = 0; r < 8; ++r, source += bytesPerLine) {
            for (int k = 0; k < L / 8; ++k) {
                const auto *src = reinterpret_cast<const __m128i *>(source + 64 * k);
                __m128i pairs[4];
                for (int i = 0; i < 4; ++i) {
                    const __m128i v = _mm_loadu_si128(src + i);
                    pairs[i] = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
                }
                const __m128i c0 = _mm_unpacklo_epi16(pairs[0], pairs[1]);
                const __m128i c1 = _mm_unpackhi_epi16(pairs[0], pairs[1]);
                const __m128i c2 = _mm_unpacklo_epi16(pairs[2], pairs[3]);
                const __m128i c3 = _mm_unpackhi_epi16(pairs[2], pairs[3]);
                // Each holds two columns of the 8 MCUs.
                const __m128i columns[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                                            _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
                for (int j = 0; j < 4; ++j) {
                    const __m128i even = _mm_sub_epi16(_mm_unpacklo_epi8(columns[j], zero), shift);
                    const __m128i odd = _mm_sub_epi16(_mm_unpackhi_epi8(columns[j], zero), shift);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(group + (8 * r + 2 * j) * L + 8 * k), even);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(group + (8 * r + 2 * j + 1) * L + 8 * k), odd);
                }
            }
        }
    }
};

} // namespace
} // namespace Jpeg
