#pragma once

#include <emmintrin.h>

#include <QtGlobal>

#include <cstdint>

namespace Tessal::Imaging {
// Internal linkage: the 8-bit and 16-bit files instantiate these with their
// own flags.
namespace {

// Steps of 8 samples in 16-bit lanes: pairs of taps by multiply-add, a lone
// last tap by a full 16 x 16 multiply. Lanes gives load(p) (8 samples as
// int16), finish(sum) (clamp and round 4 int32 sums) and store(p, v).
template <typename Sample, typename Lanes>
struct SseSteps
{
    template <int Taps>
    static qint64 run(Sample *out, const Sample *in, const std::int32_t *w, int taps, qint64 stride, qint64 n)
    {
        const int t = Taps ? Taps : taps;
        qint64 x = 0;
        for (; x + 8 <= n; x += 8) {
            __m128i lo = _mm_setzero_si128();
            __m128i hi = _mm_setzero_si128();
            int k = 0;
            for (; k + 1 < t; k += 2) {
                const __m128i a = Lanes::load(in + x + k * stride);
                const __m128i b = Lanes::load(in + x + (k + 1) * stride);
                const __m128i pair =
                    _mm_set1_epi32(int((std::uint32_t(w[k]) & 0xFFFFu) | (std::uint32_t(w[k + 1]) << 16)));
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
            }
            if (k < t) {
                const __m128i a = Lanes::load(in + x + k * stride);
                const __m128i weight = _mm_set1_epi16(std::int16_t(w[k]));
                const __m128i low = _mm_mullo_epi16(a, weight);
                const __m128i high = _mm_mulhi_epi16(a, weight);
                lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(low, high));
                hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(low, high));
            }
            Lanes::store(out + x, _mm_packs_epi32(Lanes::finish(lo), Lanes::finish(hi)));
        }
        return x;
    }
};

} // namespace
} // namespace Tessal::Imaging
