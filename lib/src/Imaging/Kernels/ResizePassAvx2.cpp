// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/ResizePassForms.h"
#include "Imaging/Kernels/ResizeSamplesAvx2.h"

#include <immintrin.h>

#include <cstdint>

namespace Tessal::Imaging::Avx2 {

namespace {

// Steps of 16 samples in 16-bit lanes; unsigned 16-bit samples go back
// out of the signed range on the way out.
template <typename Sample>
struct Steps : SamplesAvx2<Sample>
{
    using Base = SamplesAvx2<Sample>;
    using Base::bytes;
    using Base::finish;
    using Base::isUnsigned;
    using Base::load;
    using Base::moved;

    // 16 results in order as int16 lanes.
    static void store(Sample *p, __m256i v)
    {
        // packs works within each 128-bit half, leaving quads v0-7, v0-7, v8-15, v8-15. Selector
        // 0x08 brings quads 0 and 2 together, so the low 128 bits hold all 16 bytes in order.
        if constexpr (bytes) {
            const __m256i packed = isUnsigned ? _mm256_packus_epi16(v, v) : _mm256_packs_epi16(v, v);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                             _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
        } else {
            // Unsigned 16-bit results flip their sign bit back before the store.
            if (moved)
                v = _mm256_xor_si256(v, _mm256_set1_epi16(-32768));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
        }
    }

    // Two non-negative 8-bit weights summing to one: the sum is a * 2^14 +
    // (b - a) * wb, never clamped, so a plus (b - a) * wb rounded gives the
    // same value with one 16-bit multiply. A weight of 2^14 on b is taken
    // from b's side, as it does not fit the multiply.
    static qint64 blendBytes(Sample *out, const Sample *in, const std::int32_t *w, qint64 stride, qint64 n)
    {
        // mulhrs with weight 2w gives (d * 2w + 2^14) >> 15, which is d * w / 2^14 rounded. Above
        // 8192 on the second row the rows swap, keeping the multiplier at most 16384; e.g. weights
        // 4096 and 12288 give b + (a - b) * 0.25.
        const bool fromSecond = w[1] > 8192;
        const Sample *near = fromSecond ? in + stride : in;
        const Sample *far = fromSecond ? in : in + stride;
        const __m256i weight = _mm256_set1_epi16(std::int16_t(2 * (fromSecond ? w[0] : w[1])));
        qint64 x = 0;
        // Differences of unsigned bytes lie in -255 .. 255, so the 16-bit products fit. The result
        // stays between a and b, so the final pack saturates nothing.
        if constexpr (isUnsigned) {
            // 32 samples a step; unpacking and packing within lanes keeps the order.
            const __m256i zero = _mm256_setzero_si256();
            for (; x + 32 <= n; x += 32) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(near + x));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(far + x));
                const __m256i aLow = _mm256_unpacklo_epi8(a, zero), aHigh = _mm256_unpackhi_epi8(a, zero);
                const __m256i low = _mm256_add_epi16(
                    aLow, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), aLow), weight));
                const __m256i high = _mm256_add_epi16(
                    aHigh, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), aHigh), weight));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_packus_epi16(low, high));
            }
        }
        // Signed bytes, and unsigned remainders of 16 or more, go 16 at a time through load and
        // store; fewer than 16 are left to passRows.
        for (; x + 16 <= n; x += 16) {
            const __m256i a = load(near + x);
            store(out + x, _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(load(far + x), a), weight)));
        }
        return x;
    }

    template <int Taps>
    static qint64 run(Sample *out, const Sample *in, const std::int32_t *w, int taps, qint64 stride, qint64 n)
    {
        if constexpr (Taps == 2 && bytes) {
            // A negative weight, or a sum other than 16384, sends the span to the general loop.
            if (w[0] >= 0 && w[1] >= 0 && w[0] + w[1] == 16384)
                return blendBytes(out, in, w, stride, n);
        }
        const int t = Taps ? Taps : taps;
        qint64 x = 0;
        for (; x + 16 <= n; x += 16) {
            __m256i lo = _mm256_setzero_si256();
            __m256i hi = _mm256_setzero_si256();
            int k = 0;
            // Taps go in pairs. Rows interleaved per 16-bit lane and madd with the packed pair
            // give a * w[k] + b * w[k+1] in each 32-bit lane, so each weight must fit int16.
            for (; k + 1 < t; k += 2) {
                const __m256i a = load(in + x + k * stride);
                const __m256i b = load(in + x + (k + 1) * stride);
                const __m256i pair =
                    _mm256_set1_epi32(int((std::uint32_t(w[k]) & 0xFFFFu) | (std::uint32_t(w[k + 1]) << 16)));
                // unpacklo takes samples 0-3 and 8-11, and unpackhi 4-7 and 12-15, within each
                // 128-bit half. packs_epi32 at the store works per half too and restores the order
                // 0 .. 15.
                lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
                hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
            }
            // Odd tap counts finish with one row: mullo and mulhi give the low and high halves of
            // each 32-bit product, interleaved to match lo and hi.
            if (k < t) {
                const __m256i a = load(in + x + k * stride);
                const __m256i weight = _mm256_set1_epi16(std::int16_t(w[k]));
                const __m256i low = _mm256_mullo_epi16(a, weight);
                const __m256i high = _mm256_mulhi_epi16(a, weight);
                lo = _mm256_add_epi32(lo, _mm256_unpacklo_epi16(low, high));
                hi = _mm256_add_epi32(hi, _mm256_unpackhi_epi16(low, high));
            }
            store(out + x, _mm256_packs_epi32(finish(lo), finish(hi)));
        }
        // x is a multiple of 16; passRows computes the remaining samples with passSample.
        return x;
    }
};

} // namespace

// Each entry point picks the Steps for its sample type; rows, spans and tails are handled by
// passRows.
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

} // namespace Tessal::Imaging::Avx2
