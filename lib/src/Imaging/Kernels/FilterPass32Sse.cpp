// Compiled with -mssse3 -msse4.1: called only when the processor has
// SSE4.1.
#include "Imaging/Kernels/FilterPass32.h"
#include "Imaging/Kernels/FilterPass32Simd.h"

#include <immintrin.h>

namespace Tessal::Imaging::Sse {

namespace {

// Operations for the span templates at four int32 lanes; min, max, the unsigned min and mullo are
// SSE4.1 instructions.
struct Ops
{
    using V = __m128i;
    static constexpr int L = 4;
    // Unaligned loads and stores, so row starts need no 16-byte alignment.
    static V load(const std::int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(std::int32_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static V set1(std::int32_t v) { return _mm_set1_epi32(v); }
    static V min(V a, V b) { return _mm_min_epi32(a, b); }
    static V max(V a, V b) { return _mm_max_epi32(a, b); }
    static V minUnsigned(V a, V b) { return _mm_min_epu32(a, b); }
    // Keeps the low 32 bits of each product, the same wrap as the unsigned multiply in
    // filterSample.
    static V mullo(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    // Adding 512 before the arithmetic shift rounds to nearest, matching (sum + 512) >> 10, and
    // the clamped sum cannot overflow on the add; for example 154112 becomes 151.
    static V roundShift(V v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(512)), 10); }
};

} // namespace

// Named wrappers that fix the signedness of filterSpanFixed for a given tap count.
template <int N>
int filterSpanS32(std::int32_t *out, const std::int32_t *in, const std::int32_t *weights, int stride, int count,
                  __m128i low, __m128i high)
{
    return filterSpanFixed<Ops, false, N>(out, in, weights, stride, count, low, high);
}

template <int N>
int filterSpanU32(std::int32_t *out, const std::int32_t *in, const std::int32_t *weights, int stride, int count,
                  __m128i low, __m128i high)
{
    return filterSpanFixed<Ops, true, N>(out, in, weights, stride, count, low, high);
}

// Explicit instantiations emit the wrappers for 2, 4, 6 and 8 taps in this object file.
template int filterSpanS32<2>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanS32<4>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanS32<6>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanS32<8>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanU32<2>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanU32<4>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanU32<6>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);
template int filterSpanU32<8>(std::int32_t *, const std::int32_t *, const std::int32_t *, int, int, __m128i, __m128i);

// filterSpan fills the whole four-lane vectors of each row, and filterRows finishes the remainder
// with filterSample.
void filterRowsS32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels)
{
    filterRows<false>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, table, channels, filterSpan<Ops, false>);
}

void filterRowsU32(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                   const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels)
{
    filterRows<true>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, table, channels, filterSpan<Ops, true>);
}

} // namespace Tessal::Imaging::Sse
