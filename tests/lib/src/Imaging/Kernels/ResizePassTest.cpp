/*
 * Tests the vertical resize passes for 8- and 16-bit signed and unsigned samples, and the
 * fixed-tap row kernels, which also cover 32-bit samples. Each output row is a weighted sum of
 * source rows, rounded half up and saturated to the sample type. Weights are fixed point with
 * 16384 as one (1024 for the 32-bit kernels). The scalar passes are checked against worked values
 * and the formula. Then every SIMD width the CPU offers must match the scalar pass byte for byte,
 * with regions that leave guard samples around them.
 */
#include "Imaging/Kernels/FilterPass32.h"
#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/RowTaps.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Tessal::Imaging;

namespace {

// One output row per span over a source of rows x width samples.
ResizeWeights weightsOf(const std::vector<std::vector<int>> &spans)
{
    // Each span starts at source row 0, and its weights are appended after the previous span's.
    // lastOutput marks the final output row. An empty tap list gives a span with no taps.
    ResizeWeights w;
    for (const std::vector<int> &taps : spans) {
        w.spans.append({0, int(w.weights.size()), int(taps.size())});
        for (int v : taps)
            w.weights.append(v);
    }
    w.lastOutput = int(spans.size()) - 1;
    return w;
}

template <typename T>
std::vector<T> pass(ResizePassFunction f, const std::vector<T> &source, int width, const ResizeWeights &w,
                    std::vector<T> dst)
{
    // Source and destination are packed rows of width samples, with buffer and region the same.
    // The trailing 1 is the per-pixel channel count, as the RGB test below passes 3.
    const int rows = int(source.size()) / width;
    const int outRows = int(dst.size()) / width;
    f(dst.data(), QRect(0, 0, width, outRows), QRect(0, 0, width, outRows), source.data(), QRect(0, 0, width, rows),
      QRect(0, 0, width, rows), w, 1);
    return dst;
}

} // namespace

TEST(ResizePass, HalvesRoundUpAndSumsSaturate)
{
    // Two source rows; each case is one destination row of three samples.
    const std::vector<std::int8_t> s8 = {-1, 0, 127, -2, 1, 127};
    // Source rows are {−1, 0, 127} and {−2, 1, 127}. Output row 0 averages them: −1.5 rounds up to
    // −1 and 0.5 to 1. Output row 1 is 1.5 · row 0 − 0.5 · row 1: −1.5 + 1 = −0.5 and 0 − 0.5 both
    // round up to 0, and 190.5 − 63.5 = 127.
    const ResizeWeights half = weightsOf({{8192, 8192}, {24576, -8192}});
    EXPECT_EQ(pass<std::int8_t>(Scalar::resizeVertical8S, s8, 3, half, std::vector<std::int8_t>(6)),
              std::vector<std::int8_t>({-1, 1, 127, 0, 0, 127}));

    const std::vector<std::uint8_t> u8 = {1, 0, 255, 2, 255, 0};
    // The halves of 1 + 2 and of 0 + 255 give 2 and 128. In the second row 1.5 − 1 = 0.5 rounds to
    // 1, 0 − 127.5 saturates to 0, and 1.5 · 255 saturates to 255.
    EXPECT_EQ(pass<std::uint8_t>(Scalar::resizeVertical8U, u8, 3, half, std::vector<std::uint8_t>(6)),
              std::vector<std::uint8_t>({2, 128, 128, 1, 0, 255}));

    const std::vector<std::uint16_t> u16 = {65535, 0, 65535, 0, 65535, 0};
    // 1.5 · 65535 saturates to 65535 and −0.5 · 65535 saturates to 0. The {16384, 0} row copies
    // source row 0.
    EXPECT_EQ(pass<std::uint16_t>(Scalar::resizeVertical16U, u16, 3, weightsOf({{24576, -8192}, {16384, 0}}),
                                  std::vector<std::uint16_t>(6)),
              std::vector<std::uint16_t>({65535, 0, 65535, 65535, 0, 65535}));

    const std::vector<std::int16_t> s16 = {32767, -32768, 100, -32768, 32767, 101};
    // 1.5 · 32767 + 0.5 · 32768 saturates high, and its negative saturates low. 150 − 50.5 = 99.5
    // rounds to 100. The averages of −0.5 round up to 0, and 100.5 rounds to 101.
    EXPECT_EQ(pass<std::int16_t>(Scalar::resizeVertical16S, s16, 3, weightsOf({{24576, -8192}, {8192, 8192}}),
                                 std::vector<std::int16_t>(6)),
              std::vector<std::int16_t>({32767, -32768, 100, 0, 0, 101}));
}

TEST(ResizePass, EmptySpansAndRegionsLeaveTheDestination)
{
    const std::vector<std::uint8_t> src = {10, 20, 30, 40};
    // The second span has no taps, so its output row keeps the 7s. The first span copies source
    // row 0.
    ResizeWeights w = weightsOf({{16384}, {}});
    std::vector<std::uint8_t> dst = {7, 7, 7, 7};
    Scalar::resizeVertical8U(dst.data(), QRect(0, 0, 2, 2), QRect(0, 0, 2, 2), src.data(), QRect(0, 0, 2, 2),
                             QRect(0, 0, 2, 2), w, 1);
    EXPECT_EQ(dst, std::vector<std::uint8_t>({10, 20, 7, 7}));
    std::vector<std::uint8_t> untouched = {7, 7, 7, 7};
    // A region of height 0 writes nothing at all.
    Scalar::resizeVertical8U(untouched.data(), QRect(0, 0, 2, 2), QRect(0, 1, 2, 0), src.data(), QRect(0, 0, 2, 2),
                             QRect(0, 0, 2, 2), w, 1);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>({7, 7, 7, 7}));
}

TEST(ResizePass, OddTapCountsMatchTheFormula)
{
    // Five taps over rows of RGB pixels: channels stay apart.
    std::vector<std::uint8_t> src(5 * 6);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 37 % 251);
    // The weights sum to 16384. The last argument, 3, makes each row 2 pixels of 3 samples, and
    // each of the 6 samples is filtered down its own column.
    const std::vector<int> taps = {-1000, 5000, 8000, 5000, -616};
    ResizeWeights w = weightsOf({taps});
    std::vector<std::uint8_t> dst(6);
    Scalar::resizeVertical8U(dst.data(), QRect(0, 0, 2, 1), QRect(0, 0, 2, 1), src.data(), QRect(0, 0, 2, 5),
                             QRect(0, 0, 2, 5), w, 3);
    for (int i = 0; i < 6; ++i) {
        int sum = 0;
        for (int k = 0; k < 5; ++k)
            sum += taps[size_t(k)] * src[size_t(k * 6 + i)];
        // Reference: clamp the sum to 0..255 · 16384, then add half (8192) and shift right by 14.
        sum = std::min(std::max(sum, 0), 255 * 16384);
        EXPECT_EQ(dst[size_t(i)], (sum + 8192) >> 14) << i;
    }
}

TEST(ResizePass, EveryWidthMatchesScalar)
{
    const Tessal::Platform::CpuFeatures cpu = Tessal::Platform::detectCpuFeatures();
    // AVX2 paths run only where the CPU has AVX, AVX2, BMI1, BMI2 and POPCNT.
    const bool sse41 = cpu.sse41, avx2 = cpu.avx2 && cpu.avx && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
    const struct {
        const char *name;
        ResizePassFunction scalar, sse, avx;
        int sampleSize;
        bool moved;
    } kinds[] = {{"8S", Scalar::resizeVertical8S, Sse::resizeVertical8S, Avx2::resizeVertical8S, 1, false},
                 {"8U", Scalar::resizeVertical8U, Sse::resizeVertical8U, Avx2::resizeVertical8U, 1, false},
                 {"16S", Scalar::resizeVertical16S, Sse::resizeVertical16S, Avx2::resizeVertical16S, 2, false},
                 {"16U", Scalar::resizeVertical16U, Sse::resizeVertical16U, Avx2::resizeVertical16U, 2, true}};
    std::mt19937 random(5);
    for (const auto &k : kinds) {
        for (int taps = 1; taps <= 10; ++taps) {
            // Weights within 16 bits that sum to 16384, as the builder makes them.
            ResizeWeights w;
            // Three spans cover destination rows 1..3, with span r starting at source row r. Every
            // weight but the last lies in −3000..8999, and the last brings the row to 16384.
            w.firstOutput = 1;
            int rest = 16384;
            for (int r = 0; r < 3; ++r) {
                w.spans.append({r, int(w.weights.size()), taps});
                for (int t = 0; t < taps; ++t) {
                    const int v = t + 1 == taps ? rest : int(random() % 12000) - 3000;
                    w.weights.append(v);
                    rest -= v;
                }
                rest = 16384;
            }
            w.weights.append(0);
            // Widths from 1 to 67 samples cover rows shorter than, equal to and beyond vector
            // sizes, with a range of tails.
            for (int n : {1, 7, 8, 15, 16, 17, 31, 40, 67}) {
                // taps + 3 source rows leave room to spare for span 2, which starts at row 2 and
                // reads taps rows.
                const int rows = taps + 3;
                std::vector<std::uint8_t> src(size_t(n) * rows * size_t(k.sampleSize));
                for (auto &b : src)
                    b = std::uint8_t(random());
                // For 16-bit samples, the second byte of each sample in the first half of the
                // buffer alternates 0x00 and 0xFF, pushing values towards the ends of their range.
                if (k.sampleSize == 2)
                    for (size_t i = 0; i < src.size() / 4; ++i)
                        src[2 * i + 1] = i % 2 ? 0xFF : 0x00; // saturating extremes
                const auto run = [&](ResizePassFunction f) {
                    // The destination has 5 rows filled with 0xA5, while the region covers only
                    // rows 1..3. Comparing whole buffers therefore also checks that rows 0 and 4
                    // come back unchanged.
                    std::vector<std::uint8_t> dst(size_t(n) * 5 * size_t(k.sampleSize), 0xA5);
                    f(dst.data(), QRect(0, 0, n, 5), QRect(0, 1, n, 3), src.data(), QRect(0, 0, n, rows),
                      QRect(0, 0, n, rows), w, 1);
                    return dst;
                };
                const std::vector<std::uint8_t> expected = run(k.scalar);
                // The 128-bit passes run when the CPU has SSE4.1, and the 16-bit ones run
                // regardless.
                if (sse41 || k.sampleSize == 2) {
                    EXPECT_EQ(run(k.sse), expected) << k.name << " taps " << taps << " n " << n;
                }
                if (avx2) {
                    EXPECT_EQ(run(k.avx), expected) << k.name << " taps " << taps << " n " << n;
                }
            }
        }
    }
}

// Two-tap rows of 8-bit samples may take a shortcut that holds only for
// non-negative weights summing to one; the edges of that rule, and rows
// beside it, must still give the scalar values.
TEST(ResizePass, TwoTapBytesMatchScalarAtTheWeightEdges)
{
    const Tessal::Platform::CpuFeatures cpu = Tessal::Platform::detectCpuFeatures();
    const bool sse41 = cpu.sse41, avx2 = cpu.avx2 && cpu.avx && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
    // The pairs sum to 16384 with both weights non-negative, sit one step outside that rule (a
    // weight of −1 or 16385), or miss 16384 altogether (12000 and 18000).
    const std::vector<std::vector<int>> pairs = {{16384, 0}, {0, 16384}, {8192, 8192}, {8193, 8191}, {8191, 8193},
                                                 {1, 16383},  {16383, 1}, {-1, 16385},  {16385, -1},  {6000, 6000},
                                                 {9000, 9000}};
    const struct {
        const char *name;
        ResizePassFunction scalar, sse, avx;
    } kinds[] = {{"8S", Scalar::resizeVertical8S, Sse::resizeVertical8S, Avx2::resizeVertical8S},
                 {"8U", Scalar::resizeVertical8U, Sse::resizeVertical8U, Avx2::resizeVertical8U}};
    std::mt19937 random(11);
    const int n = 77;
    std::vector<std::uint8_t> src(size_t(n) * 2);
    // Every third sample an extreme of either signedness, so that
    // differences reach their full range.
    const std::uint8_t extremes[] = {0x00, 0xFF, 0x7F, 0x80};
    // Every third byte cycles through 0x00, 0xFF, 0x7F and 0x80, the ends of both the signed and
    // the unsigned byte ranges. The rest are random.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = i % 3 == 0 ? extremes[i / 3 % 4] : std::uint8_t(random());
    for (const std::vector<int> &pair : pairs) {
        const ResizeWeights w = weightsOf({pair});
        for (const auto &k : kinds) {
            // Each pair is a single span over the two source rows of n = 77 samples.
            const std::vector<std::uint8_t> expected = pass(k.scalar, src, n, w, std::vector<std::uint8_t>(n));
            if (sse41) {
                EXPECT_EQ(pass(k.sse, src, n, w, std::vector<std::uint8_t>(n)), expected)
                    << k.name << " " << pair[0] << "," << pair[1];
            }
            if (avx2) {
                EXPECT_EQ(pass(k.avx, src, n, w, std::vector<std::uint8_t>(n)), expected)
                    << k.name << " " << pair[0] << "," << pair[1];
            }
        }
    }
}

namespace {

using RowFunction = int (*)(void *, const void *, const std::int32_t *, qint64, int, std::int32_t, std::int32_t);

// Wraps a typed row kernel as a RowFunction that takes void pointers, so kernels for every sample
// type fit one table. The kernel's other arguments are passed on unchanged.
template <typename Sample,
          int (*F)(Sample *, const Sample *, const std::int32_t *, qint64, int, std::int32_t, std::int32_t)>
int untypedRow(void *out, const void *in, const std::int32_t *w, qint64 stride, int count, std::int32_t lo,
               std::int32_t hi)
{
    return F(static_cast<Sample *>(out), static_cast<const Sample *>(in), w, stride, count, lo, hi);
}

} // namespace

TEST(ResizePass, FixedTapRowsMatchTheScalarPasses)
{
    using Pass32 = void (*)(std::int32_t *, const QRect &, const QRect &, const std::int32_t *, const QRect &,
                            const QRect &, const ResizeWeights &, int);
    // Each kind pairs a whole-row reference pass with its row kernels for 2, 4, 6 and 8 taps, and
    // with the clamp bounds lo and hi given to those kernels. The bounds are in fixed point: the
    // sample range times 16384 for 8 and 16 bits, and times 1024 for 32 bits.
    const struct {
        const char *name;
        ResizePassFunction pass;
        Pass32 pass32;
        int sampleSize;
        std::int32_t lo, hi;
        RowFunction taps[4];
    } kinds[] = {
        {"8S", Scalar::resizeVertical8S, nullptr, 1, -128 * 16384, 127 * 16384,
         {untypedRow<std::int8_t, Scalar::resizeRowTaps8<false, 2>>, untypedRow<std::int8_t, Scalar::resizeRowTaps8<false, 4>>,
          untypedRow<std::int8_t, Scalar::resizeRowTaps8<false, 6>>, untypedRow<std::int8_t, Scalar::resizeRowTaps8<false, 8>>}},
        {"8U", Scalar::resizeVertical8U, nullptr, 1, 0, 255 * 16384,
         {untypedRow<std::uint8_t, Scalar::resizeRowTaps8<true, 2>>, untypedRow<std::uint8_t, Scalar::resizeRowTaps8<true, 4>>,
          untypedRow<std::uint8_t, Scalar::resizeRowTaps8<true, 6>>, untypedRow<std::uint8_t, Scalar::resizeRowTaps8<true, 8>>}},
        {"16S", Scalar::resizeVertical16S, nullptr, 2, -32768 * 16384, 32767 * 16384,
         {untypedRow<std::int16_t, Scalar::resizeRowTaps16<false, 2>>, untypedRow<std::int16_t, Scalar::resizeRowTaps16<false, 4>>,
          untypedRow<std::int16_t, Scalar::resizeRowTaps16<false, 6>>, untypedRow<std::int16_t, Scalar::resizeRowTaps16<false, 8>>}},
        {"16U", Scalar::resizeVertical16U, nullptr, 2, -32768 * 16384, 32767 * 16384,
         {untypedRow<std::uint16_t, Scalar::resizeRowTaps16<true, 2>>, untypedRow<std::uint16_t, Scalar::resizeRowTaps16<true, 4>>,
          untypedRow<std::uint16_t, Scalar::resizeRowTaps16<true, 6>>, untypedRow<std::uint16_t, Scalar::resizeRowTaps16<true, 8>>}},
        {"32S", nullptr, Scalar::filterRowsS32, 4, -524288 * 1024, 524287 * 1024,
         {untypedRow<std::int32_t, Scalar::resizeRowTaps32<false, 2>>, untypedRow<std::int32_t, Scalar::resizeRowTaps32<false, 4>>,
          untypedRow<std::int32_t, Scalar::resizeRowTaps32<false, 6>>, untypedRow<std::int32_t, Scalar::resizeRowTaps32<false, 8>>}},
        {"32U", nullptr, Scalar::filterRowsU32, 4, 0, 1048575 * 1024,
         {untypedRow<std::int32_t, Scalar::resizeRowTaps32<true, 2>>, untypedRow<std::int32_t, Scalar::resizeRowTaps32<true, 4>>,
          untypedRow<std::int32_t, Scalar::resizeRowTaps32<true, 6>>, untypedRow<std::int32_t, Scalar::resizeRowTaps32<true, 8>>}},
    };
    std::mt19937 random(11);
    for (const auto &k : kinds) {
        const int one = k.pass32 ? 1024 : 16384;
        for (int t = 0; t < 4; ++t) {
            const int taps = 2 * (t + 1);
            ResizeWeights w;
            w.spans.append({0, 0, taps});
            int rest = one;
            for (int j = 0; j < taps; ++j) {
                // All but the last weight lie from −one/6 up to just below 3 · one/4 − one/6. The
                // last weight makes the sum exactly one.
                const int v = j + 1 == taps ? rest : int(random() % (one * 3 / 4)) - one / 6;
                w.weights.append(v);
                rest -= v;
            }
            w.lastOutput = 0;
            const int n = 37;
            // The source holds taps rows of n random samples, read with a row stride of n.
            std::vector<std::uint8_t> src(size_t(n) * taps * size_t(k.sampleSize));
            for (auto &b : src)
                b = std::uint8_t(random());
            // Both outputs start as 0xA5 bytes, and the reference pass writes its one destination
            // row over expected.
            std::vector<std::uint8_t> expected(size_t(n) * size_t(k.sampleSize), 0xA5), actual = expected;
            const QRect dstRect(0, 0, n, 1), srcRect(0, 0, n, taps);
            if (k.pass)
                k.pass(expected.data(), dstRect, dstRect, src.data(), srcRect, srcRect, w, 1);
            else
                k.pass32(reinterpret_cast<std::int32_t *>(expected.data()), dstRect, dstRect,
                         reinterpret_cast<const std::int32_t *>(src.data()), srcRect, srcRect, w, 1);
            // The kernel called with count n must report n samples written and produce the
            // reference row.
            EXPECT_EQ(k.taps[t](actual.data(), src.data(), w.weights.constData(), n, n, k.lo, k.hi), n);
            EXPECT_EQ(actual, expected) << k.name << " taps " << taps;
            // A count of 0 or −3 must return 0 and leave the output as it was.
            EXPECT_EQ(k.taps[t](actual.data(), src.data(), w.weights.constData(), n, 0, k.lo, k.hi), 0);
            EXPECT_EQ(k.taps[t](actual.data(), src.data(), w.weights.constData(), n, -3, k.lo, k.hi), 0);
            EXPECT_EQ(actual, expected) << k.name << " taps " << taps << " wrote for no samples";
        }
    }
}
