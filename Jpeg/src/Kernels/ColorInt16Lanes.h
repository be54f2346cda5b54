#pragma once

// Colour conversion of staged row pairs into 16-bit lanes, written over the
// vector operations a width supplies (Ops; the 128-bit width, as the 256-bit
// one splits pixels into channel lanes instead). A 32-bit pixel splits into
// two 16-bit pairs (byte 0 with byte 2, byte 1 with byte 3), so one
// multiply-add forms two weighted channels; weights above 32767 are applied
// as a shift plus a remainder. The sums equal the scalar formulas exactly.

#include <cstdint>

namespace Jpeg {
namespace {

template <typename Ops, bool Bgr, bool Fused>
struct ColorInt16Lanes
{
    using V = typename Ops::Vector;
    static constexpr int L = Ops::lanes;
    static constexpr int half = L / 2;

    static V pair(int low, int high)
    {
        return Ops::set1x32(int((std::uint32_t(std::uint16_t(high)) << 16) | std::uint16_t(low)));
    }

    // Byte 0 (low) and byte 2 (high) of each pixel.
    static V evenBytes(V px) { return Ops::and32(px, Ops::set1x32(0x00ff00ff)); }
    // Byte 1 (low) and byte 3 (high).
    static V oddBytes(V px) { return Ops::and32(Ops::template srli32<8>(px), Ops::set1x32(0x00ff00ff)); }


    // Luma sum with its offset; narrowed by 16 it is the level-shifted
    // sample.
    static V lumaSum(V px)
    {
        const V even = evenBytes(px);
        const V odd = oddBytes(px);
        const V weights = Bgr ? pair(7471, 19595) : pair(19595, 7471);
        // G weighs 38470 = 65536 - 27066.
        V sum = Ops::add32(Ops::madd(even, weights), Ops::madd(odd, pair(-27066, 0)));
        sum = Ops::add32(sum, Ops::template slli32<16>(odd));
        return Ops::add32(sum, Ops::set1x32(-8355841));
    }

    // Weighted chroma sums of (R, G, B) triples held in `even` and `odd`:
    // cb = -11059 R - 21709 G + 32768 B, cr = 32768 R - 27439 G - 5329 B.
    static V blueTimes32768(V even)
    {
        return Bgr ? Ops::template srli32<1>(Ops::template slli32<16>(even))
                   : Ops::template slli32<15>(Ops::template srli32<16>(even));
    }

    static V redTimes32768(V even)
    {
        return Bgr ? Ops::template slli32<15>(Ops::template srli32<16>(even))
                   : Ops::template srli32<1>(Ops::template slli32<16>(even));
    }

    static V cbSum(V even, V odd)
    {
        const V weights = Bgr ? pair(0, -11059) : pair(-11059, 0);
        return Ops::add32(Ops::add32(Ops::madd(even, weights), Ops::madd(odd, pair(-21709, 0))), blueTimes32768(even));
    }

    static V crSum(V even, V odd)
    {
        const V weights = Bgr ? pair(-5329, 0) : pair(0, -5329);
        return Ops::add32(Ops::add32(Ops::madd(even, weights), Ops::madd(odd, pair(-27439, 0))), redTimes32768(even));
    }

    static void convert(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop,
                        std::int16_t *group, int p)
    {
        const int rowU = 2 * p;
        const int rowD = 2 * p + 1;
        for (int q = 0; q < 8; ++q) {
            const int bias = (q & 1) ? 2 : 1;
            const int c0 = 2 * q;
            const int block = c0 >> 3;
            std::int16_t *yUpper = group + ((2 * (rowU >> 3) + block) * 64 + 8 * (rowU & 7) + (c0 & 7)) * L;
            std::int16_t *yLower = group + ((2 * (rowD >> 3) + block) * 64 + 8 * (rowD & 7) + (c0 & 7)) * L;
            std::int16_t *cb = group + (4 * 64 + 8 * p + q) * L;
            std::int16_t *cr = group + (5 * 64 + 8 * p + q) * L;
            V out[6][2];
            for (int h = 0; h < 2; ++h) {
                const int offset = h * half;
                const V a = Ops::load32(upper + c0 * L + offset);
                const V b = Ops::load32(upper + (c0 + 1) * L + offset);
                const V c = Ops::load32(lower + c0 * L + offset);
                const V d = Ops::load32(lower + (c0 + 1) * L + offset);
                out[0][h] = lumaSum(Ops::load32(lumaTop + c0 * L + offset));
                out[1][h] = lumaSum(Ops::load32(lumaTop + (c0 + 1) * L + offset));
                out[2][h] = lumaSum(c);
                out[3][h] = lumaSum(d);
                if (Fused) {
                    // Channel sums stay below 1021, so the 16-bit pairs add
                    // without carrying into each other.
                    const V even = Ops::add16(Ops::add16(evenBytes(a), evenBytes(b)),
                                              Ops::add16(evenBytes(c), evenBytes(d)));
                    const V odd = Ops::add16(Ops::add16(oddBytes(a), oddBytes(b)), Ops::add16(oddBytes(c), oddBytes(d)));
                    const V round = Ops::set1x32(131068 + bias);
                    out[4][h] = Ops::add32(cbSum(even, odd), round);
                    out[5][h] = Ops::add32(crSum(even, odd), round);
                } else {
                    const V round = Ops::set1x32(32767);
                    V cbTotal = Ops::set1x32(bias);
                    V crTotal = Ops::set1x32(bias);
                    for (const V px : {a, b, c, d}) {
                        const V even = evenBytes(px);
                        const V odd = oddBytes(px);
                        cbTotal = Ops::add32(cbTotal, Ops::template srai32<16>(Ops::add32(cbSum(even, odd), round)));
                        crTotal = Ops::add32(crTotal, Ops::template srai32<16>(Ops::add32(crSum(even, odd), round)));
                    }
                    out[4][h] = Ops::template srai32<2>(cbTotal);
                    out[5][h] = Ops::template srai32<2>(crTotal);
                }
            }
            Ops::store16(yUpper, Ops::narrowBy16(out[0][0], out[0][1]));
            Ops::store16(yUpper + L, Ops::narrowBy16(out[1][0], out[1][1]));
            Ops::store16(yLower, Ops::narrowBy16(out[2][0], out[2][1]));
            Ops::store16(yLower + L, Ops::narrowBy16(out[3][0], out[3][1]));
            if (Fused) {
                Ops::store16(cb, Ops::narrowBy18(out[4][0], out[4][1]));
                Ops::store16(cr, Ops::narrowBy18(out[5][0], out[5][1]));
            } else {
                Ops::store16(cb, Ops::packOrdered(out[4][0], out[4][1]));
                Ops::store16(cr, Ops::packOrdered(out[5][0], out[5][1]));
            }
        }
    }
};

} // namespace
} // namespace Jpeg
