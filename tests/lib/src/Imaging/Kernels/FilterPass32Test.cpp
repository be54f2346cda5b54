/*
 * Checks the 32-bit vertical filter passes. Each SIMD width must equal the scalar pass bit for bit
 * on random weight tables and samples, and must leave every destination sample outside its region,
 * or in rows without taps, untouched. A second test drives the dispatching filterRows32 under
 * forced CPU features and checks the clamping of samples and sums and the rounding of halves.
 * Weights are fixed point with 1024 as one.
 */
#include "Imaging/Kernels/FilterPass32.h"

#include "Imaging/2D/PixelType.h"
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

using namespace Tessal;
using Imaging::ResizeWeights;

namespace {

using Pass = void (*)(std::int32_t *, const QRect &, const QRect &, const std::int32_t *, const QRect &, const QRect &,
                      const ResizeWeights &, int);

// Weights that sum to 1024, some negative as cubic and Lanczos weights are.
ResizeWeights randomTable(int outputs, int sourceRows, std::mt19937 &random)
{
    // Each output row gets 0 to 9 taps, capped at the source height, starting at a random row that
    // leaves room for all of them. All but the last weight fall in −150..549, and the last one
    // makes the row sum exactly 1024. A row with no taps adds no weights and starts at source row
    // 0.
    ResizeWeights table;
    for (int y = 0; y < outputs; ++y) {
        const int taps = int(random() % 10); // 0 .. 9
        ResizeWeights::Span r;
        r.tapCount = std::min(taps, sourceRows);
        r.firstSource = r.tapCount ? int(random() % (sourceRows - r.tapCount + 1)) : 0;
        r.weightOffset = table.weights.size();
        int sum = 0;
        for (int j = 0; j + 1 < r.tapCount; ++j) {
            const int w = int(random() % 700) - 150;
            table.weights.append(w);
            sum += w;
        }
        if (r.tapCount)
            table.weights.append(1024 - sum);
        table.spans.append(r);
    }
    return table;
}

std::int32_t randomSample(std::mt19937 &random)
{
    // One sample in four is any 32-bit value, and one in four is within ±1,000,000, beyond the
    // 20-bit range. The other half falls in −524288..524287.
    switch (random() % 4) {
    case 0: return std::int32_t(random()); // anything, far outside the ranges
    case 1: return int(random() % 2000000) - 1000000;
    default: return int(random() % 1048576) - 524288;
    }
}

// An instruction width's two passes, one for signed and one for unsigned samples, and whether the
// CPU can run them.
struct Width
{
    const char *name;
    bool available;
    Pass s32;
    Pass u32;
};

} // namespace

TEST(FilterPass32, EveryWidthMatchesScalarAndWritesOnlyItsRegion)
{
    const Platform::CpuFeatures f = Platform::detectCpuFeatures();
    const Width widths[] = {
        {"sse", f.ssse3 && f.sse41 && f.popcnt, Imaging::Sse::filterRowsS32, Imaging::Sse::filterRowsU32},
        {"avx2", f.avx && f.avx2 && f.bmi1 && f.bmi2 && f.popcnt, Imaging::Avx2::filterRowsS32, Imaging::Avx2::filterRowsU32},
    };
    std::mt19937 random(21);
    const int sourceRows = 12;
    const int outputs = 7;
    for (int length = 1; length <= 40; ++length) {
        // The source buffer begins at x = −2 and is 5 samples wider than the region at x
        // 0..length−1, so the passes must index through the buffer's origin.
        const QRect srcBuffer(-2, 0, length + 5, sourceRows);
        std::vector<std::int32_t> src(size_t(srcBuffer.width()) * sourceRows);
        for (auto &s : src)
            s = randomSample(random);
        ResizeWeights table = randomTable(outputs, sourceRows, random);
        // firstOutput = 3 lines up the table's first span with the region's top row, y = 3.
        table.firstOutput = 3;
        // The destination buffer starts at (1, 1) and leaves a margin of two samples around the
        // region on every side.
        const QRect dstBuffer(1, 1, length + 4, outputs + 4);
        const QRect dstRegion(3, 3, length, outputs);
        const QRect srcRegion(0, 0, length, sourceRows);
        for (bool isUnsigned : {false, true}) {
            // Every sample starts as the guard 0x5A5A5A5A. The scalar pass is the reference.
            std::vector<std::int32_t> expected(size_t(dstBuffer.width()) * dstBuffer.height(), 0x5A5A5A5A);
            (isUnsigned ? Imaging::Scalar::filterRowsU32 : Imaging::Scalar::filterRowsS32)(
                expected.data(), dstBuffer, dstRegion, src.data(), srcBuffer, srcRegion, table, 1);
            for (const Width &w : widths) {
                if (!w.available)
                    continue;
                SCOPED_TRACE(testing::Message() << w.name << " length " << length << " unsigned " << isUnsigned);
                std::vector<std::int32_t> actual(expected.size(), 0x5A5A5A5A);
                (isUnsigned ? w.u32 : w.s32)(actual.data(), dstBuffer, dstRegion, src.data(), srcBuffer, srcRegion,
                                             table, 1);
                // The vector result is compared whole, guard samples included, so a write outside
                // the region also fails.
                ASSERT_EQ(actual, expected);
            }
            // Outside the region, and rows of no taps, keep the guard value.
            for (int y = dstBuffer.top(); y <= dstBuffer.bottom(); ++y)
                for (int x = dstBuffer.left(); x <= dstBuffer.right(); ++x) {
                    const bool written = dstRegion.contains(x, y) && table.span(y).tapCount > 0;
                    if (!written) {
                        // Buffer coordinates start at (1, 1), so (x, y) is stored at (y − 1) ·
                        // width + (x − 1).
                        ASSERT_EQ(expected[size_t((y - 1) * dstBuffer.width() + x - 1)], 0x5A5A5A5A);
                    }
                }
        }
    }
}

TEST(FilterPass32, ClampsAndRounding)
{
    struct Case { bool isUnsigned; std::vector<std::int32_t> samples; std::vector<std::int32_t> weights; std::int32_t expected; };
    // Signed results clamp to −524288..524287 and unsigned ones to 0..1048575. Samples beyond the
    // range count as its end, and the weighted sum is clamped again. Halves round up: −1 · 512 =
    // −512 is −0.5 and becomes 0, while 1 · 512 = 512 is 0.5 and becomes 1.
    const Case cases[] = {
        {false, {1000, 1000}, {300, 724}, 1000},                 // uniform column keeps its value
        {false, {600000, 600000}, {512, 512}, 524287},           // sample above the range counts as the top
        {false, {-600000, -600000}, {512, 512}, -524288},
        {true, {std::int32_t(0x80000000u), 0}, {512, 512}, 524288}, // 2^31 and more count as the top
        {true, {std::int32_t(0xFFFFFFFFu)}, {1024}, 1048575},
        {true, {0x100000, 0x7FFFFFFF}, {512, 512}, 1048575},
        {false, {524287, -524288}, {2048, -1024}, 524287},        // sum above the clamp
        {false, {-524288, 524287}, {2048, -1024}, -524288},       // sum below the clamp
        {true, {1048575, 0}, {2048, -1024}, 1048575},
        {false, {-1, 0}, {512, 512}, 0},                          // -512 rounds up to 0
        {false, {1, 0}, {512, 512}, 1},                           // 512 rounds up to 1
    };
    const Platform::CpuFeatures detected = Platform::detectCpuFeatures();
    Platform::CpuFeatures none;
    // Three feature sets: none, for the scalar path; the detected set without AVX2, for the
    // 128-bit path; and everything detected.
    Platform::CpuFeatures sse = detected;
    sse.avx2 = false;
    for (const Case &c : cases) {
        for (int length : {1, 3, 8, 13}) {
            std::vector<std::int32_t> src;
            for (std::int32_t s : c.samples)
                src.insert(src.end(), size_t(length), s);
            ResizeWeights table;
            table.weights = QVector<std::int32_t>(c.weights.begin(), c.weights.end());
            table.spans.append({0, 0, std::int32_t(c.weights.size())});
            for (const Platform::CpuFeatures &f : {none, sse, detected}) {
                Platform::overrideCpuFeatures(f);
                // The output starts at 77, so any sample left unwritten shows up.
                std::vector<std::int32_t> out(size_t(length), 77);
                Imaging::filterRows32(c.isUnsigned ? PixelType::Unsigned32 : PixelType::Signed32, out.data(),
                                      QRect(0, 0, length, 1), QRect(0, 0, length, 1), src.data(),
                                      QRect(0, 0, length, int(c.samples.size())), QRect(0, 0, length, 2), table);
                for (std::int32_t v : out)
                    ASSERT_EQ(v, c.expected) << "length " << length;
            }
        }
    }
    // Clearing the override returns later tests to the detected features.
    Platform::clearCpuFeaturesOverride();
}
