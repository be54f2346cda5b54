/*
 * Converts staged row pairs of packed 32-bit pixels to level-shifted luma and 2x2-averaged Cb and
 * Cr, with one MCU in each 32-bit lane. PixelsInt32 extracts channels and forms the per-pixel
 * sums. ColorInt32Lanes::convert walks the eight column pairs of row pair p and stores four luma
 * samples plus one Cb and one Cr per pair into the group buffer. Fused averages the channels
 * before weighting; otherwise each pixel's chroma is rounded first and then averaged.
 */
#pragma once

// Colour conversion of staged row pairs into 32-bit lanes, one MCU per lane,
// written once over the vector operations each width supplies (Ops, with
// its Cr steps crFused32 and crPerPixel32): the multiply form with 32-bit
// products, as the scalar formulas.

#include "Kernels/LaneKernels.h"

#include <cstdint>

namespace Jpeg {
namespace {

template <typename Ops>
struct PixelsInt32
{
    using V = typename Ops::Vector;

    static V times(V v, int weight) { return Ops::mullo32(v, Ops::set1x32(weight)); }

    // Indexes 0 and 1 select those bytes, and any other index yields byte 2, so byte 3 is never
    // read here.
    static V byteOf(V pixels, int byte)
    {
        const V mask = Ops::set1x32(0xff);
        switch (byte) {
        case 0:
            return Ops::and32(pixels, mask);
        case 1:
            return Ops::and32(Ops::template srli32<8>(pixels), mask);
        default:
            return Ops::and32(Ops::template srli32<16>(pixels), mask);
        }
    }

    // Level-shifted luma and the per-pixel chroma terms of channel values
    // 0..255.
    static void convertPixels(V r, V g, V b, V *y, V *cb, V *cr)
    {
        // The weights sum to 65536, and the offset is 128 x 65536 minus 32767: r=g=b=255 gives
        // (16711680 - 8355841) >> 16 = 127, and all zero gives -128.
        const V luma = Ops::add32(Ops::add32(times(r, 19595), times(g, 38470)), times(b, 7471));
        *y = Ops::template srai32<16>(Ops::add32(luma, Ops::set1x32(-8355841)));
        // The Cb weights -11059, -21709 and 32768 (the shift by 15) sum to zero, so a pure blue
        // 255 gives (8355840 + 32767) >> 16 = 127.
        const V round = Ops::set1x32(32767);
        *cb = Ops::template srai32<16>(Ops::add32(Ops::add32(times(r, -11059), times(g, -21709)),
                                                  Ops::add32(Ops::template slli32<15>(b), round)));
        *cr = Ops::crPerPixel32(r, g, b, 0);
    }
};

template <typename Ops, bool Bgr, bool Fused>
struct ColorInt32Lanes
{
    using V = typename Ops::Vector;
    using P = PixelsInt32<Ops>;
    // Ops counts 16-bit lanes.
    static constexpr int L = Ops::lanes / 2;

    // Bgr swaps the bytes that hold red and blue, and green is byte 1 in both orders.
    static V red(V px) { return P::byteOf(px, Bgr ? 2 : 0); }
    static V green(V px) { return P::byteOf(px, 1); }
    static V blue(V px) { return P::byteOf(px, Bgr ? 0 : 2); }

    // Runs the whole per-pixel conversion and keeps only y.
    static V luma(V px)
    {
        V y, cb, cr;
        P::convertPixels(red(px), green(px), blue(px), &y, &cb, &cr);
        return y;
    }

    static void convert(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop,
                        std::int32_t *group, int p)
    {
        for (int q = 0; q < 8; ++q) {
            const int bias = (q & 1) ? 2 : 1;
            const int c0 = 2 * q;
            std::int32_t *yUpper = group + lumaPosition(2 * p, c0) * L;
            std::int32_t *yLower = group + lumaPosition(2 * p + 1, c0) * L;
            // The upper row takes its luma from lumaTop but its chroma from upper, while lower
            // supplies both.
            const V px[4] = {Ops::load32(upper + c0 * L), Ops::load32(upper + (c0 + 1) * L),
                             Ops::load32(lower + c0 * L), Ops::load32(lower + (c0 + 1) * L)};
            Ops::store32(yUpper, luma(Ops::load32(lumaTop + c0 * L)));
            Ops::store32(yUpper + L, luma(Ops::load32(lumaTop + (c0 + 1) * L)));
            V cbOut, crOut;
            if (Fused) {
                V sr = Ops::set1x32(0), sg = sr, sb = sr;
                for (const V &v : px) {
                    sr = Ops::add32(sr, red(v));
                    sg = Ops::add32(sg, green(v));
                    sb = Ops::add32(sb, blue(v));
                }
                // 131068 is 4 x 32767 and the shift by 18 divides by 4 x 65536; four pure blue
                // pixels give sb = 1020 and (33423360 + 131069) >> 18 = 127.
                const V round = Ops::set1x32(131068 + bias);
                cbOut = Ops::template srai32<18>(Ops::add32(Ops::add32(P::times(sr, -11059), P::times(sg, -21709)),
                                                            Ops::add32(Ops::template slli32<15>(sb), round)));
                crOut = Ops::crFused32(sr, sg, sb, bias);
                Ops::store32(yLower, luma(px[2]));
                Ops::store32(yLower + L, luma(px[3]));
            } else {
                // Four blue samples of 127 plus bias 1 give (508 + 1) >> 2 = 127, the same as the
                // fused path.
                V cbSum = Ops::set1x32(bias), crSum = cbSum;
                V y[4];
                for (int k = 0; k < 4; ++k) {
                    V cb, cr;
                    P::convertPixels(red(px[k]), green(px[k]), blue(px[k]), &y[k], &cb, &cr);
                    cbSum = Ops::add32(cbSum, cb);
                    crSum = Ops::add32(crSum, cr);
                }
                cbOut = Ops::template srai32<2>(cbSum);
                crOut = Ops::template srai32<2>(crSum);
                Ops::store32(yLower, y[2]);
                Ops::store32(yLower + L, y[3]);
            }
            // Cb and Cr go to blocks 4 and 5 of the group, at row p and column q.
            Ops::store32(group + (4 * 64 + 8 * p + q) * L, cbOut);
            Ops::store32(group + (5 * 64 + 8 * p + q) * L, crOut);
        }
    }
};

} // namespace
} // namespace Jpeg
