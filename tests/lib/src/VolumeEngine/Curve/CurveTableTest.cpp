/*
 * Tests the curve helpers over arrays of 9-float frames (position, tangent, normal). zqCurveLength
 * sums straight segment lengths; zqBuildCurveTable builds a lookup from a step and a length,
 * zqCurveTableFrameAt gives the blended frame at a fraction of the curve, and zqFreeCurveTable
 * releases the table; zqResampleCurve returns evenly spaced frames in a buffer released with
 * zqFree. Bad arguments give null and a result code.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Curve/CurveTable.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

namespace {

// Frames of 9 floats: position, tangent, normal.
std::vector<float> curve(std::initializer_list<std::initializer_list<float>> frames)
{
    // Frames are appended as given, so each inner list must hold exactly 9 values for the frame
    // count to be right.
    std::vector<float> points;
    for (auto frame : frames)
        points.insert(points.end(), frame.begin(), frame.end());
    return points;
}

} // namespace

TEST(CurveTable, CurveLengthSumsTheSegments)
{
    const std::vector<float> points = curve({{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                             {3, 4, 0, 0, 0, 0, 0, 0, 0},
                                             {3, 4, 12, 0, 0, 0, 0, 0, 0}});
    // The 3-4 step along x and y is 5 long and the next step along z is 12, making exactly 17; one
    // point, or a null array, gives 0.
    EXPECT_EQ(zqCurveLength(points.data(), 3), 17.0f);
    EXPECT_EQ(zqCurveLength(points.data(), 1), 0.0f);
    EXPECT_EQ(zqCurveLength(nullptr, 3), 0.0f);
}

TEST(CurveTable, BuildingRefusesBadStepsAndEmptyCurves)
{
    const std::vector<float> points = curve({{0, 0, 0, 1, 0, 0, 0, 0, 1}, {10, 0, 0, 1, 0, 0, 0, 0, 1}});
    ZqResult result = -1;
    // A zero or negative step gives code 6 (Bad value); a zero length gives code 2 (Invalid
    // context state).
    EXPECT_EQ(zqBuildCurveTable(points.data(), 2, 0.0f, 10.0f, &result), nullptr);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(zqBuildCurveTable(points.data(), 2, -0.1f, 10.0f, &result), nullptr);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(zqBuildCurveTable(points.data(), 2, 0.1f, 0.0f, &result), nullptr);
    EXPECT_EQ(result, 2);
    // Freeing a null table is accepted.
    zqFreeCurveTable(nullptr);
}

TEST(CurveTable, FramesInterpolatePositionsTangentsAndNormals)
{
    // A point without a tangent borrows its neighbour's frame: at either end
    // of the curve the one inside, within it the one before.
    struct Case
    {
        const char *name;
        std::vector<float> points;
        float tangentAt[3];
    };
    // In "first" and "last" the zero tangent takes the other point's 2, so the tangent stays 2; in
    // "middle" position 3 is 0.6 through the first half, giving 2·0.4 + 4·0.6 = 3.2, and position
    // 6 is 0.2 through the second, giving 2.4.
    const Case cases[] = {
        {"first", curve({{0, 0, 0, 0, 0, 0, 0, 0, 1}, {10, 0, 0, 0, 2, 0, 0, 0, 1}}), {2, 2, 2}},
        {"last", curve({{0, 0, 0, 0, 2, 0, 0, 0, 1}, {10, 0, 0, 0, 0, 0, 0, 0, 1}}), {2, 2, 2}},
        {"middle", curve({{0, 0, 0, 0, 2, 0, 0, 0, 1}, {5, 0, 0, 0, 0, 0, 0, 0, 1}, {10, 0, 0, 0, 4, 0, 0, 0, 1}}),
         // Each half blends from point 0's frame to point 2's.
         {2.0f * 0.4f + 4.0f * 0.6f, 2.0f * 0.8f + 4.0f * 0.2f, 4}},
    };
    ZqResult result = -1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZqCurveTable *table = zqBuildCurveTable(c.points.data(), int32_t(c.points.size() / 9), 0.25f, 10.0f, &result);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(result, 0);
        const float at[3] = {0.3f, 0.6f, 1.0f};
        for (int k = 0; k < 3; ++k) {
            float frame[9];
            ASSERT_TRUE(zqCurveTableFrameAt(table, at[k], frame));
            // The curve runs from x 0 to x 10, so position x is 10 times the fraction.
            EXPECT_FLOAT_EQ(frame[0], 10.0f * at[k]);
            EXPECT_FLOAT_EQ(frame[3], 0.0f) << at[k];
            EXPECT_FLOAT_EQ(frame[4], c.tangentAt[k]) << at[k];
            EXPECT_FLOAT_EQ(frame[8], 1.0f) << at[k];
        }
        float frame[9];
        // A fraction past the end of the curve is refused.
        EXPECT_FALSE(zqCurveTableFrameAt(table, 1.01f, frame));
        zqFreeCurveTable(table);
    }

    // Unit tangents blend, their lengths blend apart; normals blend to unit length.
    const std::vector<float> turning = curve({{0, 0, 0, 2, 0, 0, 0, 0, 1}, {10, 0, 0, 0, 4, 0, 0, 1, 0}});
    ZqCurveTable *table = zqBuildCurveTable(turning.data(), 2, 0.1f, 10.0f, &result);
    ASSERT_NE(table, nullptr);
    float frame[9];
    ASSERT_TRUE(zqCurveTableFrameAt(table, 0.5f, frame));
    // Tangents (2, 0, 0) and (0, 4, 0) blend to the unit direction (s, s, 0) with length halfway
    // between 2 and 4, that is 3; normals (0, 0, 1) and (0, 1, 0) blend to (0, s, s).
    const float s = float(std::sqrt(0.5));
    EXPECT_FLOAT_EQ(frame[0], 5.0f);
    EXPECT_NEAR(frame[3], 3.0f * s, 1e-6);
    EXPECT_NEAR(frame[4], 3.0f * s, 1e-6);
    EXPECT_NEAR(frame[7], s, 1e-6);
    EXPECT_NEAR(frame[8], s, 1e-6);
    zqFreeCurveTable(table);
}

TEST(CurveTable, AHugeZoomKeepsTheLookupBoundedAndTheFramesRight)
{
    const std::vector<float> points = curve({{0, 0, 0, 1, 0, 0, 0, 0, 1},
                                             {30, 0, 0, 1, 0, 0, 0, 0, 1},
                                             {30, 70, 0, 0, 1, 0, 0, 0, 1}});
    ZqResult result = -1;
    // A step this small would ask for an enormous lookup; its size must stay at most 2^20 entries.
    ZqCurveTable *table = zqBuildCurveTable(points.data(), 3, 1e-12f, 100.0f, &result);
    ASSERT_NE(table, nullptr);
    EXPECT_LE(table->lookupCount, 1 << 20);
    float frame[9];
    ASSERT_TRUE(zqCurveTableFrameAt(table, 0.65f, frame));
    // The segments are 30 and 70 long; 0.65 of 100 is 65, which is 35 into the second segment,
    // giving (30, 35).
    EXPECT_NEAR(frame[0], 30.0f, 1e-4);
    EXPECT_NEAR(frame[1], 35.0f, 1e-4);
    zqFreeCurveTable(table);
}

TEST(CurveTable, ResamplingSpacesSamplesEvenlyAndLeavesMissedOnesZero)
{
    const std::vector<float> points = curve({{0, 0, 0, 1, 0, 0, 0, 0, 1}, {100, 0, 0, 1, 0, 0, 0, 0, 1}});
    ZqResult result = -1;
    // Samples are (end − start) / count apart: 1.01 / 101 = 0.01 of the curve, so sample i lies at
    // x = i.
    float *frames = zqResampleCurve(points.data(), 2, 100.0f, 0.0f, 1.01f, 101, &result);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(result, 0);
    for (int i = 0; i < 101; ++i) {
        EXPECT_NEAR(frames[9 * i], float(i), 1e-3) << i;
        EXPECT_FLOAT_EQ(frames[9 * i + 3], 1.0f) << i;
    }
    zqFree(frames);

    // From -0.1: the first ten samples lie before the curve.
    frames = zqResampleCurve(points.data(), 2, 100.0f, -0.1f, 0.9f, 100, &result);
    ASSERT_NE(frames, nullptr);
    for (int i = 0; i < 10; ++i)
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(frames[9 * i + k], 0.0f) << i;
    EXPECT_NEAR(frames[9 * 20], 10.0f, 1e-3);
    zqFree(frames);

    // A negative count gives code 6; the zero at the third argument gives code 2, as a zero length
    // does when building.
    EXPECT_EQ(zqResampleCurve(points.data(), 2, 100.0f, 0.0f, 1.0f, -1, &result), nullptr);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(zqResampleCurve(points.data(), 2, 0.0f, 0.0f, 1.0f, 10, &result), nullptr);
    EXPECT_EQ(result, 2);
}
