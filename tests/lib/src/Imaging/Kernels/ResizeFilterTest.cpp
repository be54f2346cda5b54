/*
 * Tests ResizeFilter's per-phase weight tables and its fixed-point conversion. It also checks that
 * the shared tables are built once when several threads construct filters at the same time.
 */
#include "Imaging/Kernels/ResizeFilter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Tessal::Imaging;

namespace {

std::vector<int> phase(int kind, int p)
{
    // The filter is constructed before its table is read. Each phase holds 2 · radius weights,
    // stored one phase after another.
    const ResizeFilter filter(kind);
    const int taps = 2 * ResizeFilter::radius(kind);
    const std::int32_t *table = ResizeFilter::phaseTable(kind);
    return std::vector<int>(table + p * taps, table + (p + 1) * taps);
}

} // namespace

TEST(ResizeFilter, PhaseTables)
{
    // Weights are fixed point with 32768 as one. Kind 4 at phase 0 is the identity, and at phase
    // 512 it is symmetric.
    EXPECT_EQ(phase(1, 256), std::vector<int>({24576, 8192}));
    EXPECT_EQ(phase(2, 0), std::vector<int>({5461, 21845, 5461, 0}));
    EXPECT_EQ(phase(3, 0), std::vector<int>({1802, 29164, 1802, 0}));
    EXPECT_EQ(phase(4, 0), std::vector<int>({0, 32768, 0, 0}));
    EXPECT_EQ(phase(4, 512), std::vector<int>({-2048, 18432, 18432, -2048}));
    EXPECT_EQ(phase(5, 100).size(), 4u);
    EXPECT_EQ(phase(7, 100).size(), 8u);
    int sum = 0;
    for (int w : phase(6, 300))
        sum += w;
    EXPECT_NEAR(sum, 32768, 3);
    EXPECT_EQ(ResizeFilter::phaseTable(0), nullptr);
    EXPECT_EQ(ResizeFilter::family(8), 0);
    EXPECT_EQ(ResizeFilter::radius(6), 3);
}

TEST(ResizeFilter, FixedPointConversion)
{
    // Scaled by 2^14, −1.6 becomes −1 and 0.5 becomes 1.
    EXPECT_EQ(toFixed(-1.6f / 16384, 14), -1);
    EXPECT_EQ(toFixed(0.5f / 16384, 14), 1);
    EXPECT_EQ(toFixed(1.0f, 15), 32768);
}

TEST(ResizeFilter, TablesAreBuiltOnceAcrossThreads)
{
    std::vector<std::thread> threads;
    std::vector<const std::int32_t *> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen] {
            // Eight threads build kinds 5, 6 and 7 together. Every thread of a kind must see the
            // same table pointer that a later call returns.
            const ResizeFilter filter(5 + i % 3);
            seen[size_t(i)] = ResizeFilter::phaseTable(5 + i % 3);
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(seen[size_t(i)], ResizeFilter::phaseTable(5 + i % 3));
}
