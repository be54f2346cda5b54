/*
 * Checks the resampling filter kernels and the weight tables built from them, for even and uneven
 * source spacing, along with image tables and the image compositing that uses them. A table is an
 * array of SampleData records, one per target. Each record gives an inclusive source range
 * first..last and an offset into a shared float weight block that zqWeightTableWeights locates.
 * entries flattens this into plain vectors so tests compare ranges and weights directly. Tables
 * are freed with zqFree, and image tables with zqFreeImageResampleData, which also clears their
 * pointers.
 */
#include "VolumeEngine/ZqEngine.h"

#include "../EngineTestPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using TablePtr = std::unique_ptr<SampleData, void (*)(void *)>;

TablePtr table(SampleData *t)
{
    return TablePtr(t, zqFree);
}

struct Entry
{
    int first, last;
    std::vector<float> weights;
};

// Target i's weights start at its offset and run last - first + 1 floats, one per source sample in
// its range.
std::vector<Entry> entries(const SampleData *t, int32_t targetCount)
{
    std::vector<Entry> out;
    const float *w = zqWeightTableWeights(t, targetCount);
    for (int32_t i = 0; i < targetCount; ++i) {
        Entry e{t[i].first, t[i].last, {}};
        for (int k = e.first; k <= e.last; ++k)
            e.weights.push_back(w[t[i].offset + (k - e.first)]);
        out.push_back(e);
    }
    return out;
}

TEST(ResamplingFilters, KernelValuesInDoublePrecision)
{
    struct Case
    {
        int32_t filter;
        double x;
        double expected;
    };
    const double pi = 3.141592653589793;
    // Expected values follow the standard kernel formulas: Catmull-Rom at 0.5 gives 0.5625, and
    // Mitchell with B = 1/3 gives (6 - 2/3)/6 at 0. The slice kernel reads 0 with no window width,
    // and weight tables refuse it.
    const Case cases[] = {
        {ZQ_FILTER_BOX, 0.7, 1.0},
        {ZQ_FILTER_LINEAR, 0.25, 0.75},
        {ZQ_FILTER_LINEAR, 1.0, 0.0},
        {ZQ_FILTER_CUBIC_BSPLINE, 0.0, 4.0 / 6.0},
        {ZQ_FILTER_CUBIC_BSPLINE, 1.0, 1.0 / 6.0},
        {ZQ_FILTER_MITCHELL, 0.0, (6.0 - 2.0 / 3.0) / 6.0},
        {ZQ_FILTER_MITCHELL, 1.0, 1.0 / 18.0},
        {ZQ_FILTER_MITCHELL, 2.0, 0.0},
        {ZQ_FILTER_CATMULL_ROM, 0.0, 1.0},
        {ZQ_FILTER_CATMULL_ROM, 0.5, 0.5625},
        {ZQ_FILTER_CATMULL_ROM, 1.5, -0.0625},
        {ZQ_FILTER_LANCZOS3, 0.0, 1.0},
        {ZQ_FILTER_LANCZOS3, 0.5, 3.0 * std::sin(pi / 2) * std::sin(pi / 6) / (pi * pi / 4)},
        {ZQ_FILTER_LANCZOS3, 3.5, 0.0},
        {ZQ_FILTER_SLICE_KERNEL, 0.0, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(zqFilterKernel(c.filter, c.x), c.expected, 1e-15) << c.filter << " at " << c.x;
    // Lanczos3 reaches 3 samples on each side, a window of 6.
    EXPECT_EQ(zqFilterWindowWidth(ZQ_FILTER_LANCZOS3), 6);
    EXPECT_EQ(zqFilterWindowWidth(ZQ_FILTER_SLICE_KERNEL), 0);
}

TEST(WeightTables, MinifyingLinearWindowsAreClampedAndNormalised)
{
    // 3 samples at spacing 1 to spacing 2: e = 1, targets at 0.5 and 2.5
    // with scale 2.
    int64_t bytes = 0;
    TablePtr t = table(zqCreateWeightTable(3, 2, 0.5, 1.0, 2.0, ZQ_FILTER_LINEAR, &bytes));
    ASSERT_TRUE(t);
    // The reported size holds the 5 weights, 3 for the first target and 2 for the second, plus
    // per-target space, at 4 bytes a unit.
    EXPECT_EQ(bytes, (2 * 2 + 5) * 4);
    const std::vector<Entry> e = entries(t.get(), 2);
    EXPECT_EQ(e[0].first, 0);
    EXPECT_EQ(e[0].last, 2);
    // The first target's window is cut at sample 0 and its weights rescaled to sum 1; sample 2
    // stays in the range with weight exactly 0.
    EXPECT_NEAR(e[0].weights[0], 2.0 / 3, 1e-7);
    EXPECT_NEAR(e[0].weights[1], 1.0 / 3, 1e-7);
    EXPECT_EQ(e[0].weights[2], 0.0f);
    EXPECT_EQ(e[1].first, 1);
    EXPECT_EQ(e[1].last, 2);
    EXPECT_NEAR(e[1].weights[0], 1.0 / 3, 1e-7);
    EXPECT_NEAR(e[1].weights[1], 2.0 / 3, 1e-7);
}

TEST(WeightTables, MagnifyingBoxTakesTheNearestSample)
{
    // This maps 4 samples to 10 targets, starting at 0.2 with spacing 0.4.
    TablePtr t = table(zqCreateWeightTable(4, 10, 0.2, 1.0, 0.4, ZQ_FILTER_BOX, nullptr));
    ASSERT_TRUE(t);
    const std::vector<Entry> e = entries(t.get(), 10);
    for (int i = 0; i < 10; ++i) {
        // Target i lies at 0.2 + 0.4 i, and the box picks the sample whose cell holds it: i = 4
        // gives 1.8 and sample 1, and i = 9 gives 3.8 and sample 3.
        const int nearest = std::min(3, int(std::floor(0.4 * i + 0.2)));
        EXPECT_EQ(e[size_t(i)].first, nearest) << i;
        EXPECT_EQ(e[size_t(i)].last, nearest) << i;
        EXPECT_EQ(e[size_t(i)].weights[0], 1.0f) << i;
    }
}

TEST(WeightTables, ImageTablesUseFourMitchellTaps)
{
    ImageResampleData data{};
    // The output is 100 x 80 with a 400-byte row, taken from a 50 x 40 grid at scale 0.5; the
    // grid's rows are 50 * 4 = 200 bytes.
    ASSERT_EQ(zqCreateImageResampleData(&data, 100, 80, 400, 50, 40, 0.5f), ZQ_OK);
    EXPECT_EQ(data.gridRowBytes, 200);
    const std::vector<Entry> e = entries(data.xTable, 100);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // Output pixel i has its centre at (i + 0.5) * 0.5 in grid units, and the four taps start
        // 1.5 below it. For example, i = 10 gives p = 5.25 and taps 3 to 6, at distances 1.75,
        // 0.75, 0.25 and 1.25 from their centres.
        const double p = 0.5 * i + 0.25;
        const int first = int(std::floor(p - 1.5));
        // At the grid edges the range is clamped to 0..49, and the taps that remain still sum to
        // 1.
        EXPECT_EQ(e[size_t(i)].first, std::max(first, 0));
        EXPECT_EQ(e[size_t(i)].last, std::min(first + 3, 49));
        double sum = 0.0;
        for (float w : e[size_t(i)].weights)
            sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-6);
        if (first >= 0 && first + 3 <= 49) {
            // Interior columns: Mitchell at distances |p - k - 0.5| over a
            // sum of one.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(e[size_t(i)].weights[size_t(k)], zqFilterKernel(ZQ_FILTER_MITCHELL, std::abs(p - (first + k) - 0.5)),
                            1e-6);
        }
    }
    zqFreeImageResampleData(&data);
    // Freeing nulls both table pointers.
    EXPECT_EQ(data.xTable, nullptr);
    EXPECT_EQ(data.yTable, nullptr);
    // A 399-byte row is one byte short of 100 RGBA pixels, and scale 0 is refused.
    EXPECT_EQ(zqCreateImageResampleData(&data, 100, 80, 399, 50, 40, 0.5f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqCreateImageResampleData(&data, 100, 80, 400, 50, 40, 0.0f), ZQ_BAD_VALUE);
}

TEST(WeightTables, UnevenSlicesBridgeAWideGapLinearly)
{
    // Slices at 0, 1, 2, 4.6, 5.6: the 2.6 gap is wide (over 1.5 x 1.4).
    const double gaps[4] = {1.0, 1.0, 2.6, 1.0};
    const int32_t m = 12;
    TablePtr t = table(zqCreateUnevenWeightTable(5, m, gaps, 0.5, ZQ_FILTER_LINEAR, nullptr));
    ASSERT_TRUE(t);
    const double positions[5] = {0.0, 1.0, 2.0, 4.6, 5.6};
    const std::vector<Entry> e = entries(t.get(), m);
    for (int32_t j = 0; j < m; ++j) {
        SCOPED_TRACE(j);
        // The 12 targets, 0.5 apart, are centred on the 5.6 span, so q runs from 0.05 to 5.55.
        const double q = (5.6 - (m - 1) * 0.5) / 2 + j * 0.5;
        double value = 0.0;
        for (int k = e[size_t(j)].first; k <= e[size_t(j)].last; ++k)
            value += e[size_t(j)].weights[size_t(k - e[size_t(j)].first)] * positions[k];
        // Weights applied to the positions give the target's own position,
        // clamped to the slices.
        EXPECT_NEAR(value, std::min(std::max(q, 0.0), 5.6), 1e-6);
        // A target inside the wide gap uses only the two slices around it, 2 and 3.
        if (q > 2.0 && q < 4.6) {
            EXPECT_EQ(e[size_t(j)].first, 2);
            EXPECT_EQ(e[size_t(j)].last, 3);
        }
    }
}

TEST(WeightTables, RefusedArguments)
{
    const double gaps[2] = {1.0, 1.0};
    // Each of these is refused: the slice kernel, 32768 source samples, no targets, zero source
    // spacing, an unknown filter, and uneven gaps given as null.
    EXPECT_EQ(zqCreateWeightTable(10, 5, 0.0, 1.0, 2.0, ZQ_FILTER_SLICE_KERNEL, nullptr), nullptr);
    EXPECT_EQ(zqCreateWeightTable(32768, 5, 0.0, 1.0, 2.0, ZQ_FILTER_LINEAR, nullptr), nullptr);
    EXPECT_EQ(zqCreateWeightTable(10, 0, 0.0, 1.0, 2.0, ZQ_FILTER_LINEAR, nullptr), nullptr);
    EXPECT_EQ(zqCreateWeightTable(10, 5, 0.0, 0.0, 2.0, ZQ_FILTER_LINEAR, nullptr), nullptr);
    EXPECT_EQ(zqCreateUnevenWeightTable(3, 5, gaps, 0.5, 1406, nullptr), nullptr);
    EXPECT_EQ(zqCreateUnevenWeightTable(3, 5, nullptr, 0.5, ZQ_FILTER_LINEAR, nullptr), nullptr);
}

// Premultiplied RGBA grid resampled over an output frame.
struct Frame
{
    std::vector<uint8_t> grid = std::vector<uint8_t>(50 * 40 * 4);
    std::vector<uint8_t> output = std::vector<uint8_t>(100 * 80 * 4);
};

// Counts its calls and returns 1, which zqResampleImage takes as a request to stop, reporting
// ZQ_CANCELED.
int32_t stopAtOnce(void *calls)
{
    ++*static_cast<int *>(calls);
    return 1;
}

TEST(ImageResample, CompositesOverTheOutputFrame)
{
    ImageResampleData data{};
    ASSERT_EQ(zqCreateImageResampleData(&data, 100, 80, 400, 50, 40, 0.5f), ZQ_OK);
    // Transparent leaves the frame, opaque replaces it.
    for (uint8_t alpha : {uint8_t(0), uint8_t(255)}) {
        Frame f;
        for (size_t i = 0; i < f.grid.size(); i += 4) {
            f.grid[i] = alpha ? 200 : 0;
            f.grid[i + 1] = alpha ? 100 : 0;
            f.grid[i + 3] = alpha;
        }
        // The output is filled with i % 251 first so that a kept byte can be told apart from a
        // written one.
        for (size_t i = 0; i < f.output.size(); ++i)
            f.output[i] = uint8_t(i % 251);
        const std::vector<uint8_t> before = f.output;
        ASSERT_EQ(zqResampleImage(nullptr, nullptr, nullptr, &data, f.grid.data(), f.output.data()), ZQ_OK);
        for (size_t i = 0; i < f.output.size(); i += 4) {
            // Opaque grid pixels write their own premultiplied colour 200, 100, 0 with alpha 255.
            const uint8_t expected[4] = {200, 100, 0, 255};
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(f.output[i + size_t(c)], alpha ? expected[c] : before[i + size_t(c)]) << i;
        }
    }
    // A gradient gives the same bytes on one thread and on eight.
    Frame serial;
    for (size_t i = 0; i < serial.grid.size(); i += 4) {
        const uint8_t a = uint8_t((i / 4) % 256);
        serial.grid[i + 3] = a;
        serial.grid[i] = uint8_t(a / 2);
        serial.grid[i + 2] = uint8_t(a / 3);
    }
    Frame parallel = serial;
    EngineTestPool eight(8);
    ZqThreadPool *pool = eight.pool;
    ASSERT_EQ(zqResampleImage(nullptr, nullptr, nullptr, &data, serial.grid.data(), serial.output.data()), ZQ_OK);
    ASSERT_EQ(zqResampleImage(pool, nullptr, nullptr, &data, parallel.grid.data(), parallel.output.data()), ZQ_OK);
    // The output must match byte for byte, so splitting the rows over threads may not change any
    // result.
    EXPECT_TRUE(serial.output == parallel.output);
    // A progress function that asks to stop ends the rows early: 9.
    int calls = 0;
    EXPECT_EQ(zqResampleImage(pool, stopAtOnce, &calls, &data, parallel.grid.data(), parallel.output.data()),
              ZQ_CANCELED);
    // With eight workers, the callback runs at most 17 times before the stop takes effect.
    EXPECT_LE(calls, 2 * 8 + 1);
    zqFreeImageResampleData(&data);
}

} // namespace
