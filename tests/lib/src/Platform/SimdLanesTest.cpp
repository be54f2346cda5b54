/*
 * Tests the lane counts that the imaging kernels get from the SIMD layer. Each processor feature
 * set is forced through overrideCpuFeatures, and each case ends by clearing the override. A cap
 * argument narrows the 8-, 16- and 32-bit counts down to a lower supported width or to 1.
 */
#include "Platform/SimdLanes.h"

#include <gtest/gtest.h>

using Tessal::Platform::CpuFeatures;

namespace {

CpuFeatures withAvx2()
{
    CpuFeatures cpu;
    cpu.sse2 = cpu.ssse3 = cpu.sse41 = cpu.popcnt = true;
    cpu.avx = cpu.avx2 = cpu.bmi1 = cpu.bmi2 = true;
    return cpu;
}

std::vector<int> imagingLanes()
{
    using namespace Tessal::Imaging;
    // The order matches the lanes column of the tables below.
    return {lanes8, lanes16, lanes32, resizeLanes8, resizeLanes16, resizeLanes32};
}

} // namespace

TEST(SimdLanes, FollowTheProcessorFeatures)
{
    CpuFeatures noAvx2 = withAvx2();
    noAvx2.avx2 = false;
    CpuFeatures noSse41 = noAvx2;
    noSse41.sse41 = false;
    // A 256-bit kernel also runs BMI and POPCNT instructions, and needs the
    // OS to save the YMM registers.
    CpuFeatures noBmi2 = withAvx2();
    noBmi2.bmi2 = false;
    CpuFeatures noOsYmm = withAvx2();
    noOsYmm.avx = false;
    CpuFeatures baselineOnly;
    baselineOnly.sse2 = true;
    const struct
    {
        const char *what;
        CpuFeatures cpu;
        std::vector<int> lanes; // lanes8, 16, 32, resize 8, 16, 32
    } cases[] = {
        {"AVX2", withAvx2(), {32, 16, 8, 16, 16, 8}},
        {"no AVX2", noAvx2, {16, 8, 4, 8, 8, 4}},
        {"no SSE4.1", noSse41, {16, 8, 4, 1, 8, 1}},
        {"no BMI2", noBmi2, {16, 8, 4, 8, 8, 4}},
        {"no OS YMM state", noOsYmm, {16, 8, 4, 8, 8, 4}},
        // The 3- and 4-byte transpositions shuffle bytes (SSSE3).
        {"baseline only", baselineOnly, {16, 8, 1, 1, 8, 1}},
    };
    for (const auto &c : cases) {
        Tessal::Platform::overrideCpuFeatures(c.cpu);
        EXPECT_EQ(imagingLanes(), c.lanes) << c.what;
    }
    Tessal::Platform::clearCpuFeaturesOverride();
    const CpuFeatures detected = Tessal::Platform::detectCpuFeatures();
    // The real processor is only checked when it reports the features that the 256-bit kernels
    // need.
    if (detected.avx2 && detected.bmi1 && detected.bmi2 && detected.popcnt) {
        EXPECT_EQ(imagingLanes(), (std::vector<int> {32, 16, 8, 16, 16, 8}));
    }
}

TEST(SimdLanes, CapsNarrowTheLaneCounts)
{
    Tessal::Platform::overrideCpuFeatures(withAvx2());
    const struct
    {
        int cap;
        int lanes8, lanes16, lanes32;
    } cases[] = {
        {INT_MAX, 32, 16, 8}, {32, 32, 16, 8}, {31, 16, 16, 8}, {16, 16, 16, 8}, {15, 1, 8, 8},
        {8, 1, 8, 8},         {7, 1, 1, 4},    {4, 1, 1, 4},    {3, 1, 1, 1},    {0, 1, 1, 1},   {-5, 1, 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Simd::laneCount8(0, c.cap), c.lanes8) << c.cap;
        EXPECT_EQ(Simd::laneCount16(0, c.cap), c.lanes16) << c.cap;
        EXPECT_EQ(Simd::laneCount32(0, c.cap), c.lanes32) << c.cap;
    }
    Tessal::Platform::clearCpuFeaturesOverride();
}
