/*
 * Vector spans for the 32-bit vertical pass, templated over an Ops type that supplies one width's
 * intrinsics. filterSpan picks a loop unrolled for 2, 4, 6 or 8 taps or a generic loop, fills
 * whole vectors from the row start and returns how many samples it wrote, and filterRows computes
 * the rest with filterSample. Each form clamps samples, multiplies and adds with 32-bit wrapping,
 * clamps the sum and then rounds, in the same order as filterSample, so the results match the
 * scalar width.
 */
#pragma once

#include "Imaging/Kernels/FilterPass32Forms.h"

namespace Tessal::Imaging {
// Internal linkage: instantiated once per width with that width's flags.
namespace {

// A sample limited to 20 bits; unsigned samples of 2^31 and more are large,
// not negative, and count as 1048575.
template <typename Ops, bool Unsigned>
inline typename Ops::V limitSample(typename Ops::V v, typename Ops::V lo, typename Ops::V hi)
{
    // The unsigned compare treats lane values of 2^31 and over as large, so a min against hi
    // clamps them as limitSample32 does, and no lower bound is needed.
    return Unsigned ? Ops::minUnsigned(v, hi) : Ops::min(Ops::max(v, lo), hi);
}

// Ops: V, L (lanes), load, store, set1, min, max, minUnsigned, mullo, add,
// roundShift.
template <typename Ops, bool Unsigned, int N>
int filterSpanFixed(std::int32_t *out, const std::int32_t *in, const std::int32_t *weights, int stride, int count,
                    typename Ops::V low, typename Ops::V high)
{
    using V = typename Ops::V;
    using Lim = Limits32<Unsigned>;
    const V lo = Ops::set1(Lim::lo);
    const V hi = Ops::set1(Lim::hi);
    // Weights are broadcast once per row, not once per vector.
    V w[N];
    for (int j = 0; j < N; ++j)
        w[j] = Ops::set1(weights[j]);
    int offset = 0;
    // Only whole vectors are written: count 10 with 4 lanes returns 8, leaving samples 8 and 9 to
    // filterSample.
    for (; offset + Ops::L <= count; offset += Ops::L) {
        V acc = Ops::mullo(w[0], limitSample<Ops, Unsigned>(Ops::load(in + offset), lo, hi));
        for (int j = 1; j < N; ++j)
            acc = Ops::add(acc, Ops::mullo(w[j], limitSample<Ops, Unsigned>(Ops::load(in + offset + qint64(j) * stride), lo, hi)));
        // Clamping to sumLo .. sumHi before rounding keeps the output in sample range: signed
        // sumHi 0x1FFFFC00 plus 512, shifted right by 10, gives 0x7FFFF.
        Ops::store(out + offset, Ops::roundShift(Ops::min(Ops::max(acc, low), high)));
    }
    return offset;
}

// Any tap count: taps in pairs, then the odd last one.
template <typename Ops, bool Unsigned>
qint64 filterSpanGeneric(std::int32_t *out, const std::int32_t *in, const std::int32_t *weights, int taps,
                         qint64 stride, qint64 count)
{
    using V = typename Ops::V;
    using Lim = Limits32<Unsigned>;
    const V lo = Ops::set1(Lim::lo);
    const V hi = Ops::set1(Lim::hi);
    const V low = Ops::set1(Lim::sumLo);
    const V high = Ops::set1(Lim::sumHi);
    qint64 offset = 0;
    for (; offset + Ops::L <= count; offset += Ops::L) {
        V acc = Ops::set1(0);
        int j = 0;
        // Wrapping 32-bit addition is associative, so summing the taps in pairs gives the same
        // lanes as summing them in order.
        for (; j + 1 < taps; j += 2) {
            const V a = Ops::mullo(Ops::set1(weights[j]), limitSample<Ops, Unsigned>(Ops::load(in + offset + j * stride), lo, hi));
            const V b = Ops::mullo(Ops::set1(weights[j + 1]),
                                   limitSample<Ops, Unsigned>(Ops::load(in + offset + (j + 1) * stride), lo, hi));
            acc = Ops::add(acc, Ops::add(a, b));
        }
        if (j < taps)
            acc = Ops::add(acc, Ops::mullo(Ops::set1(weights[j]), limitSample<Ops, Unsigned>(Ops::load(in + offset + j * stride), lo, hi)));
        Ops::store(out + offset, Ops::roundShift(Ops::min(Ops::max(acc, low), high)));
    }
    return offset;
}

template <typename Ops, bool Unsigned>
qint64 filterSpan(std::int32_t *out, const std::int32_t *in, const std::int32_t *w, int taps, qint64 stride,
                  qint64 count)
{
    using Lim = Limits32<Unsigned>;
    // Rows longer than an int are split by the callers' bands long before.
    const int n = int(std::min<qint64>(count, 0x7FFFFFF0));
    const auto low = Ops::set1(Lim::sumLo);
    const auto high = Ops::set1(Lim::sumHi);
    // The fixed loops take an int stride, so larger strides go to the generic loop, as do odd and
    // other tap counts.
    if (stride <= 0x7FFFFFFF) {
        switch (taps) {
        case 2: return filterSpanFixed<Ops, Unsigned, 2>(out, in, w, int(stride), n, low, high);
        case 4: return filterSpanFixed<Ops, Unsigned, 4>(out, in, w, int(stride), n, low, high);
        case 6: return filterSpanFixed<Ops, Unsigned, 6>(out, in, w, int(stride), n, low, high);
        case 8: return filterSpanFixed<Ops, Unsigned, 8>(out, in, w, int(stride), n, low, high);
        default: break;
        }
    }
    return filterSpanGeneric<Ops, Unsigned>(out, in, w, taps, stride, n);
}

} // namespace
} // namespace Tessal::Imaging
