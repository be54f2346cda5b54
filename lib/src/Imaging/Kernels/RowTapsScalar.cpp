/*
 * Implements the fixed-tap row entries on top of one template, rowTaps, which carries all the
 * arithmetic. rowTaps copies the weights as unsigned 32-bit numbers and sums their products in
 * pairs, wrapping at 32 bits. It clamps the sum read as signed to the caller's bounds, rounds off
 * FractionBits with halves going up and adds move back. The three entries differ only in how a
 * sample is converted and in the fraction bits, and the macro instantiates each entry for both
 * signednesses and each tap count.
 */
#include "Imaging/Kernels/RowTaps.h"
#include "Imaging/Kernels/FilterPass32Forms.h"

#include <algorithm>

namespace Tessal::Imaging::Scalar {

namespace {

// convert gives a sample's weighed value, move is added back to results.
template <int Taps, int FractionBits, typename Sample, typename Convert>
int rowTaps(Sample *out, const Sample *in, const std::int32_t *weights, qint64 stride, int count, std::int32_t lo,
            std::int32_t hi, Convert convert, std::int32_t move = 0)
{
    static_assert(Taps == 2 || Taps == 4 || Taps == 6 || Taps == 8, "a fixed tap count");
    if (count < 1)
        return 0;
    // Unsigned arithmetic lets the sum wrap at 32 bits without signed overflow.
    std::uint32_t w[Taps];
    std::copy(weights, weights + Taps, w);
    for (int i = 0; i < count; ++i) {
        std::uint32_t sum = 0;
        // Taps are taken two at a time, which the even tap counts allow; tap k reads the sample
        // stride elements further on per tap.
        for (int k = 0; k < Taps; k += 2)
            sum += w[k] * convert(in[i + k * stride]) + w[k + 1] * convert(in[i + (k + 1) * stride]);
        // The clamp comes before rounding, so lo and hi are in weight units.
        const std::int32_t clamped = std::clamp(std::int32_t(sum), lo, hi);
        // With 14 fraction bits, 200.5 is 3284992; adding 8192 and shifting right by 14 gives 201.
        out[i] = Sample(((clamped + (1 << (FractionBits - 1))) >> FractionBits) + move);
    }
    return count;
}

} // namespace

template <bool Unsigned, int Taps>
int resizeRowTaps8(RowSample8<Unsigned> *out, const RowSample8<Unsigned> *in, const std::int32_t *weights,
                   qint64 stride, int count, std::int32_t lo, std::int32_t hi)
{
    // Going through int32 sign-extends signed bytes before the unsigned multiply.
    return rowTaps<Taps, 14>(out, in, weights, stride, count, lo, hi,
                             [](RowSample8<Unsigned> x) { return std::uint32_t(std::int32_t(x)); });
}

template <bool Unsigned, int Taps>
int resizeRowTaps16(RowSample16<Unsigned> *out, const RowSample16<Unsigned> *in, const std::int32_t *weights,
                    qint64 stride, int count, std::int32_t lo, std::int32_t hi)
{
    // Unsigned 16-bit samples are moved down by 32768 into the signed range (65535 becomes 32767)
    // and moved back after rounding.
    constexpr std::int32_t move = Unsigned ? 32768 : 0;
    return rowTaps<Taps, 14>(
        out, in, weights, stride, count, lo, hi,
        [](RowSample16<Unsigned> x) { return std::uint32_t(std::int32_t(x) - move); }, move);
}

template <bool Unsigned, int Taps>
int resizeRowTaps32(std::int32_t *out, const std::int32_t *in, const std::int32_t *weights, qint64 stride, int count,
                    std::int32_t lo, std::int32_t hi)
{
    // 32-bit samples pass through limitSample32 and keep 10 fraction bits, so that products stay
    // inside 32 bits.
    return rowTaps<Taps, 10>(out, in, weights, stride, count, lo, hi,
                             [](std::int32_t x) { return std::uint32_t(limitSample32<Unsigned>(x)); });
}

#define TESSAL_ROW_TAPS(Taps)                                                                                          \
    template int resizeRowTaps8<false, Taps>(std::int8_t *, const std::int8_t *, const std::int32_t *, qint64, int,   \
                                             std::int32_t, std::int32_t);                                              \
    template int resizeRowTaps8<true, Taps>(std::uint8_t *, const std::uint8_t *, const std::int32_t *, qint64, int,  \
                                            std::int32_t, std::int32_t);                                               \
    template int resizeRowTaps16<false, Taps>(std::int16_t *, const std::int16_t *, const std::int32_t *, qint64, int, \
                                              std::int32_t, std::int32_t);                                             \
    template int resizeRowTaps16<true, Taps>(std::uint16_t *, const std::uint16_t *, const std::int32_t *, qint64,    \
                                             int, std::int32_t, std::int32_t);                                         \
    template int resizeRowTaps32<false, Taps>(std::int32_t *, const std::int32_t *, const std::int32_t *, qint64, int, \
                                              std::int32_t, std::int32_t);                                             \
    template int resizeRowTaps32<true, Taps>(std::int32_t *, const std::int32_t *, const std::int32_t *, qint64, int,  \
                                             std::int32_t, std::int32_t);
// Six entries for each of the four tap counts.
TESSAL_ROW_TAPS(2)
TESSAL_ROW_TAPS(4)
TESSAL_ROW_TAPS(6)
TESSAL_ROW_TAPS(8)
#undef TESSAL_ROW_TAPS

} // namespace Tessal::Imaging::Scalar
