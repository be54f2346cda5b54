// The 256-bit vector steps against their scalar formulas, lane by lane.

#include "Encoder/EntropyTables.h"
#include "Encoder/HuffmanCodeTable.h"
#include "Encoder/QuantDivisors.h"
#include "Encoder/Tables.h"
#include "Kernels/KernelEntries.h"
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

bool hasAvx2()
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
}

// Lane k of a 16-lane multiply-add result, as the results lie in memory:
// the low interleave holds lanes 0-3 and 8-11, the high one 4-7 and 12-15.
int interleavedIndex(int lane) { return (lane & 8) / 2 + (lane & 3) + ((lane & 4) ? 8 : 0); }

} // namespace

// Random lanes over the whole input ranges, with the extremes in the first
// lanes, against the formulas the kernels' samples rest on.
TEST(Avx2VectorOps, ChromaLumaAndMultiplyAddsFollowTheirFormulas)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    std::mt19937 random(91);
    for (int round = 0; round < 200; ++round) {
        alignas(32) std::int16_t r[16], g[16], b[16], sr[16], sg[16], sb[16];
        for (int k = 0; k < 16; ++k) {
            r[k] = std::int16_t(random() % 256);
            g[k] = std::int16_t(random() % 256);
            b[k] = std::int16_t(random() % 256);
            sr[k] = std::int16_t(random() % 1021);
            sg[k] = std::int16_t(random() % 1021);
            sb[k] = std::int16_t(random() % 1021);
        }
        if (round == 0) {
            r[0] = g[0] = b[0] = 255;
            sr[0] = sg[0] = sb[0] = 1020;
            r[1] = g[1] = b[1] = sr[1] = sg[1] = sb[1] = 0;
            sr[2] = sg[2] = 0;
            sb[2] = 1020;
        }
        const int bias = 1 + (round & 1);
        alignas(32) std::int16_t cb[16], cr[16], cbp[16], crp[16];
        Jpeg::Avx2::cbFused16(sr, sg, sb, bias, cb);
        Jpeg::Avx2::crFused16(sr, sg, sb, bias, cr);
        Jpeg::Avx2::cbPerPixel16(r, g, b, cbp);
        Jpeg::Avx2::crPerPixel16(r, g, b, crp);
        alignas(32) std::int32_t madd[16];
        Jpeg::Avx2::maddPairs16(r, g, 19595, 22086, madd);
        for (int k = 0; k < 16; ++k) {
            ASSERT_EQ(cb[k], (-11059 * sr[k] - 21709 * sg[k] + 32768 * sb[k] + 131068 + bias) >> 18) << k;
            ASSERT_EQ(cr[k], (32768 * sr[k] - 27439 * sg[k] - 5329 * sb[k] + 131068 + bias) >> 18) << k;
            ASSERT_EQ(cbp[k], (-11059 * r[k] - 21709 * g[k] + 32768 * b[k] + 32767) >> 16) << k;
            ASSERT_EQ(crp[k], (32768 * r[k] - 27439 * g[k] - 5329 * b[k] + 32767) >> 16) << k;
            ASSERT_EQ(madd[interleavedIndex(k)], 19595 * r[k] + 22086 * g[k]) << k;
        }
        alignas(32) std::int32_t r32[8], g32[8], b32[8], s[3][8];
        for (int k = 0; k < 8; ++k) {
            r32[k] = r[k];
            g32[k] = g[k];
            b32[k] = b[k];
        }
        const int a = int(random() % 8);
        alignas(32) std::int32_t crFused[8], crPerPixel[8], y[8], cbTerm[8], crTerm[8];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 8; ++k)
                s[c][k] = (c == 0 ? sr : c == 1 ? sg : sb)[k];
        Jpeg::Avx2::crFused32(s[0], s[1], s[2], bias, crFused);
        Jpeg::Avx2::crPerPixel32(r32, g32, b32, a, crPerPixel);
        Jpeg::Avx2::convertPixels(r32, g32, b32, y, cbTerm, crTerm);
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(crFused[k], (32768 * s[0][k] - 27439 * s[1][k] - 5329 * s[2][k] + 131068 + bias) >> 18) << k;
            ASSERT_EQ(crPerPixel[k], (32768 * r[k] - 27439 * g[k] - 5329 * b[k] + 32767 + a) >> 16) << k;
            ASSERT_EQ(y[k], (19595 * r[k] + 38470 * g[k] + 7471 * b[k] - 8355841) >> 16) << k;
            ASSERT_EQ(cbTerm[k], (-11059 * r[k] - 21709 * g[k] + 32768 * b[k] + 32767) >> 16) << k;
            ASSERT_EQ(crTerm[k], (32768 * r[k] - 27439 * g[k] - 5329 * b[k] + 32767) >> 16) << k;
        }
    }
}

// Byte and lane rearrangements on numbered inputs: every output byte names
// the input byte it must hold.
TEST(Avx2VectorOps, RearrangementsMoveEachElementWhereItBelongs)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    alignas(32) std::uint8_t bytes[32], previous[32], out[32], other[32];
    for (int i = 0; i < 32; ++i) {
        bytes[i] = std::uint8_t(i + 1);
        previous[i] = std::uint8_t(100 + i);
    }
    // The masks of the byte coming in and of the byte carried out.
    Jpeg::Avx2::lowByteMask(out);
    Jpeg::Avx2::topByteMask(other);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(out[i] == (i == 0 ? 0xFF : 0) && other[i] == (i == 31 ? 0xFF : 0)) << i;
    Jpeg::Avx2::shiftInZero(bytes, out);
    EXPECT_EQ(out[0], 0);
    Jpeg::Avx2::shiftInFF(bytes, other);
    EXPECT_EQ(other[0], 0xFF);
    for (int i = 1; i < 32; ++i)
        ASSERT_TRUE(out[i] == i && other[i] == i) << i;
    Jpeg::Avx2::shiftInCarry(bytes, previous, out);
    EXPECT_EQ(out[0], 131);
    for (int i = 1; i < 32; ++i)
        ASSERT_EQ(out[i], i) << i;
    // A previous vector ending in 0xFF and zeros: 0xFF in byte 0 only.
    std::memset(previous, 0, 32);
    previous[31] = 0xFF;
    std::memset(bytes, 0, 32);
    Jpeg::Avx2::shiftInCarry(bytes, previous, out);
    EXPECT_EQ(out[0], 0xFF);
    for (int i = 1; i < 32; ++i)
        ASSERT_EQ(out[i], 0) << i;

    // Pixel p's byte c holds 10 p + c.
    for (int i = 0; i < 32; ++i)
        bytes[i] = std::uint8_t(10 * (i / 4) + i % 4);
    Jpeg::Avx2::splitChannels(bytes, out);
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 8; ++p)
            ASSERT_EQ(out[8 * c + p], 10 * p + c) << c << " " << p;
    const std::uint8_t wide[8] = {0, 1, 127, 128, 200, 254, 255, 9};
    alignas(32) std::int32_t widened[8];
    Jpeg::Avx2::widenBytes(wide, widened);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(widened[k], wide[k]) << k;

    alignas(32) std::int16_t x[16], y[16], mixed[16];
    for (int k = 0; k < 16; ++k) {
        x[k] = std::int16_t(k);
        y[k] = std::int16_t(-100 - k);
    }
    Jpeg::Avx2::interleaveEven16(x, y, mixed);
    for (int k = 0; k < 16; ++k)
        ASSERT_EQ(mixed[k], (k & 1) ? -100 - (k - 1) : k) << k;

    for (int i = 0; i < 32; ++i)
        other[i] = std::uint8_t(200 + i);
    alignas(32) std::uint8_t low[32], high[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = std::uint8_t(i);
    Jpeg::Avx2::swapHalves(bytes, other, low, high);
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(low[i] == i && low[16 + i] == 200 + i) << i;
        ASSERT_TRUE(high[i] == 16 + i && high[16 + i] == 216 + i) << i;
    }

    // Rows at separate, unevenly spaced addresses.
    alignas(32) std::int32_t storage[8][24];
    std::int32_t *rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = storage[i] + (i % 3) * 8;
        for (int j = 0; j < 8; ++j)
            rows[i][j] = 10 * i + j;
    }
    Jpeg::Avx2::transpose8x8InPlace(rows);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ(rows[i][j], 10 * j + i) << i << " " << j;
}

// One position of a plane quantised as the scalar quantiser rounds: half
// away from zero, sign kept, for an all-ones table and a real one; nothing
// else of the plane is written.
TEST(Avx2VectorOps, QuantisingOnePositionRoundsAsTheScalarQuantiser)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    const std::int16_t values[16] = {0, 1, -1, 3, -4, 4, 12, -12, 100, -100, 1023, -1024, 8191, -8191, 7, -9};
    for (int step : {1, 2, 16, 99}) {
        std::uint16_t table[64];
        for (int i = 0; i < 64; ++i)
            table[i] = std::uint16_t(i == 9 || step == 1 ? step : 50);
        Jpeg::QuantDivisors q;
        Jpeg::makeQuantDivisors(q, table);
        alignas(32) std::int16_t plane[64 * 16];
        std::fill(plane, plane + 64 * 16, std::int16_t(0x5a5a));
        Jpeg::Avx2::quantizeStorePosition(q, plane, values, 1, 1);
        alignas(32) std::int16_t out[16];
        EXPECT_EQ(Jpeg::Avx2::quantizePosition16(q, out, values, 9), out);
        // The DCT output carries three more bits than the coefficient.
        const int d = 8 * step;
        for (int k = 0; k < 16; ++k) {
            const int magnitude = (std::abs(values[k]) + d / 2) / d;
            const int expected = values[k] < 0 ? -magnitude : magnitude;
            ASSERT_EQ(plane[9 * 16 + k], expected) << "step " << step << " lane " << k;
            ASSERT_EQ(out[k], expected) << "step " << step << " lane " << k;
        }
        for (int i = 0; i < 64 * 16; ++i)
            ASSERT_TRUE(i / 16 == 9 || plane[i] == 0x5a5a) << i;
    }
}

// A code, its value bits and their count in one word, for the standard
// luminance AC table.
TEST(Avx2VectorOps, ComposedAcBitsJoinCodeValueAndLength)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    Jpeg::HuffmanCodeTable ac;
    Jpeg::deriveHuffmanCodeTable(ac, Jpeg::standardAcLuminance(), 1);
    ASSERT_TRUE(ac.ready);
    struct Case
    {
        int value, size, run;
    };
    // Coded values: v, or v - 1 when negative.
    const Case cases[] = {{1, 1, 0}, {-2, 1, 0}, {5, 3, 2}, {-6, 3, 15}, {1023, 10, 0}, {-1024, 10, 7}, {3, 2, 15}};
    for (const Case &c : cases) {
        const int symbol = 16 * c.run + c.size;
        const std::uint64_t bits = Jpeg::Avx2::composeAcBits(ac, c.value, c.size, c.run);
        EXPECT_EQ(bits >> 32, std::uint64_t(ac.length[symbol])) << symbol;
        EXPECT_EQ(std::uint32_t(bits), ac.code[symbol] | (std::uint32_t(c.value) & ((1u << c.size) - 1))) << symbol;
        // The code sits above its value bits.
        EXPECT_EQ(std::uint32_t(bits) >> c.size, ac.code[symbol] >> c.size) << symbol;
    }
}

// Staging rows whose lane k holds 100 k + c at pixel c come out one row per
// pixel column, in MCU order.
TEST(Avx2VectorOps, StagingRowsTransposeIntoPixelColumns)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    for (int lanes : {8, 16}) {
        // One byte of offset: any alignment is accepted.
        std::vector<std::uint8_t> in(64 * 16 + 1), out(64 * 16 + 1);
        for (int k = 0; k < lanes; ++k)
            for (int c = 0; c < 16; ++c) {
                const std::int32_t v = 100 * k + c;
                std::memcpy(in.data() + 1 + 64 * k + 4 * c, &v, 4);
            }
        if (lanes == 8)
            Jpeg::Avx2::convertBlockPair(out.data() + 1, in.data() + 1);
        else
            Jpeg::Avx2::convertRowPair(out.data() + 1, in.data() + 1);
        for (int j = 0; j < 16; ++j)
            for (int k = 0; k < lanes; ++k) {
                std::int32_t v;
                std::memcpy(&v, out.data() + 1 + 4 * (lanes * j + k), 4);
                ASSERT_EQ(v, 100 * k + j) << lanes << " lanes, column " << j << " MCU " << k;
            }
    }
}
