// Built with -mssse3 -msse4.1: called only when the processor has them.
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"

#include <smmintrin.h>

namespace Tessal::Imaging::Sse {

namespace {

// Clamps the 32-bit sums to lo .. hi first, so the bounds are in weight units, then rounds off 14
// fraction bits with halves going up: 100.5 * 16384 = 1646592, plus 8192 and shifted right by 14,
// gives 101.
__m128i finish(__m128i sum, std::int32_t lo, std::int32_t hi)
{
    const __m128i v = _mm_max_epi32(_mm_min_epi32(sum, _mm_set1_epi32(hi)), _mm_set1_epi32(lo));
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14);
}

// The two taps of one pixel's span side by side, channel by channel, as
// 16-bit lanes.
__m128i weightPair(const ResizeWeights &weights, const ResizeWeights::Span &span)
{
    const std::int32_t *w = weights.weights.constData() + span.weightOffset;
    // madd reads each half as a signed 16-bit number, so only the low 16 bits of each tap weight
    // count and a weight must lie in -32768 .. 32767.
    return _mm_set1_epi32(int((std::uint32_t(w[0]) & 0xFFFFu) | (std::uint32_t(w[1]) << 16)));
}

} // namespace

// Output pixels go two at a time while both spans have exactly two taps; any other span, or a last
// odd pixel, goes through rowPixel one pixel at a time.
void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &)
{
    using B = PassBounds<std::uint8_t>;
    // Spans are indexed from the weights' own firstOutput, so firstOutput here must not be below
    // it.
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
            // A pair needs two-tap spans on both sides, because each 8-byte load covers exactly
            // pixels firstSource and firstSource + 1.
            if (x + 1 < outputCount && a.tapCount == 2 && spans[x + 1].tapCount == 2) {
                const ResizeWeights::Span &b = spans[x + 1];
                const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + qint64(a.firstSource) * 4));
                const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + qint64(b.firstSource) * 4));
                // The unpack puts a's two pixels in the low 8 bytes and b's in the high ones
                // before the shuffle interleaves them per channel.
                const __m128i pairs = _mm_shuffle_epi8(_mm_unpacklo_epi64(first, second), order);
                // Widened to 16 bits, madd gives a0 * w0 + a1 * w1 per channel in one 32-bit lane,
                // for all four channels at once.
                const __m128i sumA = _mm_madd_epi16(_mm_cvtepu8_epi16(pairs), weightPair(weights, a));
                const __m128i sumB = _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(pairs, 8)), weightPair(weights, b));
                // Both packs saturate: first to signed 16 bits, then to unsigned bytes, so the 8
                // stored bytes are the two output pixels.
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
