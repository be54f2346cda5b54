/*
 * Checks that zqMaxAlongRay, zqMinAlongRay and zqSumAlongRay agree exactly with a direct bilinear
 * oracle on a random 9 by 7 by 12 volume. Each parameter case gives an axis mapping, a slice range
 * and minor positions and steps. The test walks those slices itself in fixed point, keeping the
 * highest and lowest sample with the slice where each first appears, plus the sum and count. It
 * then calls each kernel with and without its optional out pointer.
 */
#include "VolumeEngine/Software/ProjectRay.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "../EngineVolumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <vector>

namespace {

constexpr int32_t X = 9, Y = 7, Z = 12;

// One ray: end is exclusive and direction is +1 or -1, so first 11, end -1 walks slices 11 down to
// 0. Each case keeps the minor cell and its +1 neighbour inside the volume on every slice.
struct RayCase
{
    const char *name;
    int32_t axes[3]; // minor 1, minor 2, major as volume axes
    int32_t first;
    int32_t end;
    int32_t direction;
    double m1, m2; // minor positions at the first slice, voxel units
    double k1, k2; // minor steps per slice
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const RayCase &c, std::ostream *os)
{
    *os << c.name;
}

// Rays whose minor axes stay put, move along one, or along both, in either
// direction and along different major axes: the whole-slice loops take a
// different path for each kind and must agree on every sample.
const RayCase rayCases[] = {
    {"alongZStill", {0, 1, 2}, 0, 12, 1, 3.25, 2.5, 0.0, 0.0},
    {"alongZStillOnVoxels", {0, 1, 2}, 11, -1, -1, 4.0, 5.0, 0.0, 0.0},
    {"alongZTurnedAboutY", {0, 1, 2}, 0, 12, 1, 0.75, 3.4, 0.57, 0.0},
    {"alongZTurnedBack", {0, 1, 2}, 11, 1, -1, 7.6, 1.2, -0.52, 0.0},
    {"alongZTurnedAboutX", {0, 1, 2}, 2, 10, 1, 4.3, 0.9, 0.0, 0.55},
    {"alongZTurnedTwice", {0, 1, 2}, 10, 0, -1, 1.1, 5.7, 0.61, -0.45},
    {"alongXStill", {1, 2, 0}, 0, 9, 1, 2.6, 7.3, 0.0, 0.0},
    {"alongXTurned", {1, 2, 0}, 8, 0, -1, 0.4, 3.9, 0.49, 0.0},
};

class RayKernels : public ::testing::TestWithParam<RayCase>
{
protected:
    void SetUp() override
    {
        // A fixed seed keeps the volume the same on every run, so a failure can be repeated.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> value(0, 4000);
        values.resize(size_t(X) * Y * Z);
        for (uint16_t &v : values)
            v = uint16_t(value(random));
        volume = std::make_unique<EngineVolumes::VolumeHandle>(EngineVolumes::make(X, Y, Z, values));
    }

    // Matches the volume layout with x fastest and z slowest.
    int32_t at(int32_t x, int32_t y, int32_t z) const { return values[size_t(z) * X * Y + size_t(y) * X + x]; }

    // The exact bilinear value of the slice sample, rounded down.
    int32_t oracle(const RayCase &c, int32_t m1, int32_t m2, int32_t slice) const
    {
        // Positions carry 15 fraction bits: 3.25 voxels is 106496, giving cell 3 and fraction
        // 8192.
        const int32_t i1 = m1 >> 15, f1 = m1 & 32767, i2 = m2 >> 15, f2 = m2 & 32767;
        int64_t sum = 0;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                int32_t p[3];
                p[c.axes[0]] = i1 + a;
                p[c.axes[1]] = i2 + b;
                p[c.axes[2]] = slice;
                // The four weights add up to 2^30, so the shift below is a floor. For m1 3.25 and
                // m2 2.5, the weight of the 00 corner is 24576 * 16384, which is 3/8 of 2^30.
                const int64_t w = int64_t(a ? f1 : 32768 - f1) * (b ? f2 : 32768 - f2);
                sum += w * at(p[0], p[1], p[2]);
            }
        return int32_t(sum >> 30);
    }

    std::vector<uint16_t> values;
    std::unique_ptr<EngineVolumes::VolumeHandle> volume;
};

TEST_P(RayKernels, WholeSliceLoopsMatchTheExactBilinearSamples)
{
    const RayCase &c = GetParam();
    const ZqVolume *v = volume->get();
    const ZqAxisTables t = zqAxisTables(v->offsets, nullptr, c.axes[0], c.axes[1], c.axes[2]);
    // The oracle adds the fixed step on each slice rather than recomputing from the doubles, so it
    // lands on the same rounded positions a running fixed-point walk reaches.
    const int32_t m1 = zqToFixed(c.m1), m2 = zqToFixed(c.m2), k1 = zqToFixed(c.k1), k2 = zqToFixed(c.k2);

    int32_t highest = -1, lowest = 65536, highestSlice = 0, lowestSlice = 0;
    int64_t sum = 0, count = 0;
    int32_t p1 = m1, p2 = m2;
    for (int32_t slice = c.first; slice != c.end; slice += c.direction, p1 += k1, p2 += k2) {
        const int32_t s = oracle(c, p1, p2, slice);
        // The strict comparison keeps the first slice in walk order when values tie.
        if (s > highest) {
            highest = s;
            highestSlice = slice;
        }
        if (s < lowest) {
            lowest = s;
            lowestSlice = slice;
        }
        sum += s;
        ++count;
    }

    // A value no slice can take, so the check below fails if the kernel never writes the slice.
    int32_t slice = -100;
    // A start of -1 is below every voxel value, so the first sample always replaces it. The
    // minimum's start of 65535 is above the 0 to 4000 range.
    EXPECT_EQ(zqMaxAlongRay(v->voxels, -1, c.first, c.end, c.direction, m1, m2, k1, k2, t, nullptr, &slice), highest);
    EXPECT_EQ(slice, highestSlice);
    EXPECT_EQ(zqMaxAlongRay(v->voxels, -1, c.first, c.end, c.direction, m1, m2, k1, k2, t, nullptr, nullptr),
              highest);
    EXPECT_EQ(zqMinAlongRay(v->voxels, 65535, c.first, c.end, c.direction, m1, m2, k1, k2, t, nullptr, &slice),
              lowest);
    EXPECT_EQ(slice, lowestSlice);
    EXPECT_EQ(zqMinAlongRay(v->voxels, 65535, c.first, c.end, c.direction, m1, m2, k1, k2, t, nullptr, nullptr),
              lowest);
    int64_t n = 0;
    EXPECT_EQ(zqSumAlongRay(v->voxels, 0, c.first, c.end, c.direction, m1, m2, k1, k2, t, nullptr, &n), sum);
    EXPECT_EQ(n, count);
}

// Names each instance after its case, so reports read as Rays/RayKernels.alongZStill and so on.
INSTANTIATE_TEST_SUITE_P(Rays, RayKernels, ::testing::ValuesIn(rayCases),
                         [](const ::testing::TestParamInfo<RayCase> &info) { return std::string(info.param.name); });

} // namespace
