#pragma once

// The forward DCT with quantisation on 16-bit lanes, written once over a
// small set of vector operations that each width supplies (Ops). Every
// product is formed in 32 bits by a pairwise multiply-add, with the odd part
// expanded so that no 16-bit intermediate can overflow; the results equal the
// scalar kernel's exactly.

#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"

#include <cstdint>

namespace Jpeg {
namespace {

template <typename Ops>
struct DctInt16Lanes
{
    using V = typename Ops::Vector;

    // (a x ca + b x cb) for both halves of the interleaved pair, in 32 bits.
    struct Pair
    {
        V lo;
        V hi;
    };

    static Pair interleave(V a, V b) { return {Ops::unpacklo16(a, b), Ops::unpackhi16(a, b)}; }

    static Pair madd(const Pair &p, V constants) { return {Ops::madd(p.lo, constants), Ops::madd(p.hi, constants)}; }

    static Pair add(const Pair &a, const Pair &b) { return {Ops::add32(a.lo, b.lo), Ops::add32(a.hi, b.hi)}; }

    template <int Shift>
    static V descale(const Pair &p)
    {
        const V round = Ops::set1x32(1 << (Shift - 1));
        return Ops::packs32(Ops::template srai32<Shift>(Ops::add32(p.lo, round)),
                            Ops::template srai32<Shift>(Ops::add32(p.hi, round)));
    }

    static V constants(int a, int b) { return Ops::set1x32(int((std::uint32_t(std::uint16_t(b)) << 16) | std::uint16_t(a))); }

    // One pass over 8 vectors; outputs in natural coefficient order.
    template <bool ColumnPass>
    static void pass(const V d[8], V out[8])
    {
        constexpr int shift = ColumnPass ? 15 : 11;
        const V tmp0 = Ops::add16(d[0], d[7]), tmp7 = Ops::sub16(d[0], d[7]);
        const V tmp1 = Ops::add16(d[1], d[6]), tmp6 = Ops::sub16(d[1], d[6]);
        const V tmp2 = Ops::add16(d[2], d[5]), tmp5 = Ops::sub16(d[2], d[5]);
        const V tmp3 = Ops::add16(d[3], d[4]), tmp4 = Ops::sub16(d[3], d[4]);
        const V tmp10 = Ops::add16(tmp0, tmp3), tmp13 = Ops::sub16(tmp0, tmp3);
        const V tmp11 = Ops::add16(tmp1, tmp2), tmp12 = Ops::sub16(tmp1, tmp2);

        if (ColumnPass) {
            const Pair even = interleave(tmp10, tmp11);
            out[0] = descale<2>(madd(even, constants(1, 1)));
            out[4] = descale<2>(madd(even, constants(1, -1)));
        } else {
            out[0] = Ops::template slli16<2>(Ops::add16(tmp10, tmp11));
            out[4] = Ops::template slli16<2>(Ops::sub16(tmp10, tmp11));
        }
        const Pair p1213 = interleave(tmp12, tmp13);
        out[2] = descale<shift>(madd(p1213, constants(4433, 10703)));
        out[6] = descale<shift>(madd(p1213, constants(-10704, 4433)));

        const Pair p45 = interleave(tmp4, tmp5);
        const Pair p67 = interleave(tmp6, tmp7);
        out[7] = descale<shift>(add(madd(p45, constants(-11363, 9633)), madd(p67, constants(-6436, 2260))));
        out[5] = descale<shift>(add(madd(p45, constants(9633, 2261)), madd(p67, constants(-11362, 6437))));
        out[3] = descale<shift>(add(madd(p45, constants(-6436, -11362)), madd(p67, constants(-2259, 9633))));
        out[1] = descale<shift>(add(madd(p45, constants(2260, 6437)), madd(p67, constants(9633, 11363))));
    }

    template <bool AllOnes>
    static V quantize(V x, const QuantDivisors &q, int position)
    {
        const V magnitude = Ops::abs16(x);
        V result;
        if (AllOnes) {
            result = Ops::template srli16<3>(Ops::add16(magnitude, Ops::set1x16(4)));
        } else {
            const V u = Ops::add16(magnitude, Ops::set1x16(std::int16_t(q.correction16[position])));
            result = Ops::mulhiu16(Ops::mulhiu16(u, Ops::set1x16(std::int16_t(q.reciprocal16[position]))),
                                   Ops::set1x16(std::int16_t(q.scale16[position])));
        }
        return Ops::sign16(result, x);
    }

    // Quantises the coefficients of one block position (8 row + column) of a
    // plane and stores them there.
    template <bool AllOnes>
    static void quantizeStorePosition(const QuantDivisors &q, std::int16_t *plane, V x, int row, int column)
    {
        const int position = 8 * row + column;
        Ops::store(plane + position * Ops::lanes, quantize<AllOnes>(x, q, position));
    }

    template <bool AllOnes>
    static void block(std::int16_t *data, const QuantDivisors &q)
    {
        V scratch[64];
        for (int r = 0; r < 8; ++r) {
            V d[8], out[8];
            for (int j = 0; j < 8; ++j)
                d[j] = Ops::load(data + (8 * r + j) * Ops::lanes);
            pass<false>(d, out);
            for (int u = 0; u < 8; ++u)
                scratch[8 * u + r] = out[u];
        }
        for (int u = 0; u < 8; ++u) {
            V out[8];
            pass<true>(scratch + 8 * u, out);
            for (int v = 0; v < 8; ++v)
                quantizeStorePosition<AllOnes>(q, data, out[v], v, u);
        }
    }

    // False when the divisors need the 32-bit form; the caller then uses it.
    static bool run(int groups, const McuGeometry &geometry, const QuantDivisors *divisors, const int *componentQuant,
                    std::int16_t *buffer)
    {
        for (int j = 0; j < int(geometry.components.size()); ++j)
            if (divisors[componentQuant[j]].wide)
                return false;
        for (int i = 0; i < groups; ++i)
            for (int j = 0; j < int(geometry.components.size()); ++j) {
                const McuComponent &c = geometry.components[j];
                const QuantDivisors &q = divisors[componentQuant[j]];
                for (int k = 0; k < c.blockCount; ++k) {
                    std::int16_t *data =
                        buffer + (std::ptrdiff_t(i) * geometry.blocksPerMcu + c.firstBlock + k) * 64 * Ops::lanes;
                    if (q.allOnes)
                        block<true>(data, q);
                    else
                        block<false>(data, q);
                }
            }
        return true;
    }
};

} // namespace
} // namespace Jpeg
