/*
 * Checks small conventions of the engine's C interface against hand-worked values: the text for
 * each result code, a global option with its value and pointer setters and getters, stored caller
 * pointers, numeric helpers, voxel type sizes, ray intervals through a box, and run lengths of a
 * bit row compared with a plain bit-by-bit scan.
 */
#include "VolumeEngine/EngineErrorText.h"
#include "VolumeEngine/ZqEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST(ZqConventions, ErrorTextsByCode)
{
    // Codes 0 to 10 each have their own text; 11 above the range and -1 below it both get the
    // fallback text.
    const std::vector<std::pair<ZqResult, QString>> cases = {
        {0, "No error"},         {1, "Device error"}, {2, "Invalid context state"}, {3, "Out of memory"},
        {4, "Not implemented"},  {5, "Not supported"}, {6, "Bad value"},            {7, "Bad matrix"},
        {8, "No result"},        {9, "Operation canceled"}, {10, "I/O error"},      {11, "Unkown error"},
        {-1, "Unkown error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tessal::engineErrorText(c.first), c.second) << c.first;
}

TEST(ZqConventions, GlobalOptionAndCallerPointers)
{
    // Setting 7 reads back as 1, so the option is kept as on or off.
    EXPECT_EQ(zqSetGlobalOption(ZQ_GLOBAL_OPTION, 7), ZQ_OK);
    EXPECT_EQ(zqGetGlobalOption(ZQ_GLOBAL_OPTION), 1);
    int32_t value = -1;
    EXPECT_EQ(zqReadGlobalOption(ZQ_GLOBAL_OPTION, &value), ZQ_OK);
    EXPECT_EQ(value, 1);
    // A null source pointer switches the option off.
    EXPECT_EQ(zqSetGlobalOptionFrom(ZQ_GLOBAL_OPTION, nullptr), ZQ_OK);
    EXPECT_EQ(zqGetGlobalOption(ZQ_GLOBAL_OPTION), 0);
    const int32_t on = 1;
    EXPECT_EQ(zqSetGlobalOptionFrom(ZQ_GLOBAL_OPTION, &on), ZQ_OK);
    EXPECT_EQ(zqGetGlobalOption(ZQ_GLOBAL_OPTION), 1);

    // 10002 is not a known option: setting and reading it give ZQ_BAD_VALUE and getting it gives
    // 0.
    EXPECT_EQ(zqSetGlobalOption(10002, 1), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetGlobalOption(10002), 0);
    EXPECT_EQ(zqReadGlobalOption(10002, &value), ZQ_BAD_VALUE);
    EXPECT_EQ(zqReadGlobalOption(ZQ_GLOBAL_OPTION, nullptr), ZQ_BAD_VALUE);
    // The option is switched off again so later tests start from the same state.
    zqSetGlobalOption(ZQ_GLOBAL_OPTION, 0);

    int a = 0;
    int b = 0;
    // Both pointers read back exactly as set; they are cleared afterwards so no stale stack
    // address stays stored.
    zqSetCallerPointers(&a, &b);
    EXPECT_EQ(zqGetFirstCallerPointer(), &a);
    EXPECT_EQ(zqGetSecondCallerPointer(), &b);
    zqSetCallerPointers(nullptr, nullptr);
}

TEST(ZqConventions, NumericUtilities)
{
    EXPECT_TRUE(std::isinf(zqInfinity()) && zqInfinity() > 0);
    EXPECT_TRUE(std::isinf(zqInfinityFloat()) && zqInfinityFloat() > 0);
    EXPECT_TRUE(std::isnan(zqNaN()));
    EXPECT_TRUE(std::isnan(zqNaNFloat()));
    // A quotient just over a whole number rounds up: 33 / 32 is 1.03, giving 2, while 32 / 32
    // stays 1 and 1 / 5 gives 1.
    EXPECT_EQ(zqCeilDivide(33, 32), 2);
    EXPECT_EQ(zqCeilDivide(32, 32), 1);
    EXPECT_EQ(zqCeilDivide(1, 5), 1);
    // Both bounds are inclusive: 5 is in 5..7, 8 is not.
    EXPECT_TRUE(zqInRange(5, 5, 7));
    EXPECT_FALSE(zqInRange(8, 5, 7));
    const ZqInt3 sum = zqAddInt3({1, 2, 3}, {10, 20, 30});
    const ZqInt3 difference = zqSubtractInt3({1, 2, 3}, {10, 20, 30});
    const ZqInt3 scaled = zqScaleInt3({1, -2, 3}, 4);
    EXPECT_EQ(std::vector<int32_t>({sum.x, sum.y, sum.z}), std::vector<int32_t>({11, 22, 33}));
    EXPECT_EQ(std::vector<int32_t>({difference.x, difference.y, difference.z}),
              std::vector<int32_t>({-9, -18, -27}));
    EXPECT_EQ(std::vector<int32_t>({scaled.x, scaled.y, scaled.z}), std::vector<int32_t>({4, -8, 12}));
    // These calls only have to return; with null or a freshly allocated block nothing else is
    // checked.
    zqReleaseBlock(nullptr, nullptr);
    zqReleaseBlock(nullptr, std::malloc(16));
    zqFree(nullptr);

    // 100 and 106 are not voxel types and give size 0.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {
        {ZQ_VOXEL_INT8, 1}, {ZQ_VOXEL_UINT8, 1}, {ZQ_VOXEL_INT16, 2}, {ZQ_VOXEL_UINT16, 2}, {ZQ_VOXEL_4BYTE, 4},
        {100, 0},           {106, 0},
    };
    for (const auto &s : sizes) {
        EXPECT_EQ(zqVoxelTypeSize(s.first), s.second) << s.first;
        // Slice sizes match voxel sizes except for the 4-byte type, which gives 0 for slices.
        EXPECT_EQ(zqSliceVoxelTypeSize(s.first), s.first == ZQ_VOXEL_4BYTE ? 0 : s.second) << s.first;
    }
}

TEST(ZqConventions, RayIntervalsThroughTheVoxelBox)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float origin[3];
        float direction[3];
        float entry;
        float exit;
    };
    // A volume of 10 x 20 x 30 voxels spans -0.5 .. 9.5, 19.5, 29.5.
    const std::vector<Case> cases = {
        {{-10.5f, 5, 5}, {1, 0, 0}, 10, 20},        // along x, inside on y and z
        {{20, 5, 5}, {-2, 0, 0}, 5.25f, 10.25f},    // backwards, half speed
        {{-10.5f, 25, 5}, {1, 0, 0}, 10, -inf},     // outside on y: misses
        {{-10.5f, 19.5f, 5}, {1, 0, 0}, 10, 20},    // exactly on the y face: not clipped by y
        {{-0.5f, -0.5f, -0.5f}, {1, 1, 1}, 0, 10},  // corner to corner until x ends
    };
    const int32_t size[3] = {10, 20, 30};
    for (const Case &c : cases) {
        float inverse[3];
        for (int i = 0; i < 3; ++i)
            inverse[i] = 1.0f / c.direction[i];
        float entry = 0;
        float exit = 0;
        // Entry and exit are ray parameters: the point is origin plus parameter times direction.
        // For the second case x starts at 20 moving -2 per unit and reaches 9.5 at 5.25 and -0.5
        // at 10.25.
        zqRayVolumeInterval(c.origin, inverse, size, &entry, &exit);
        SCOPED_TRACE(testing::Message() << c.origin[0] << "," << c.origin[1] << "," << c.origin[2]);
        // A miss is marked by -inf in the table; for it only an entry beyond the exit is checked.
        if (c.exit == -inf) {
            EXPECT_GT(entry, exit);
        } else {
            EXPECT_FLOAT_EQ(entry, c.entry);
            EXPECT_FLOAT_EQ(exit, c.exit);
        }
    }
    // The box is given as lowest then highest corner; the origin lies inside on y and z, and the
    // ray moving along x enters at 2 and leaves at 4.
    const float box[6] = {2, 2, 2, 4, 4, 4};
    const float origin[3] = {0, 3, 3};
    const float inverse[3] = {1, inf, inf};
    float entry = 0;
    float exit = 0;
    zqRayRegionInterval(box, origin, inverse, &entry, &exit);
    EXPECT_FLOAT_EQ(entry, 2);
    EXPECT_FLOAT_EQ(exit, 4);
}

TEST(ZqConventions, RowRunsMatchABitByBitScan)
{
    std::mt19937 random(7);
    std::vector<uint32_t> words(200);
    // Long runs and short ones, so runs cross words and the kernel's pieces.
    for (size_t i = 0; i < words.size(); ++i) {
        // A quarter of the words are all zeros and a quarter all ones, giving runs longer than a
        // word; the rest are random for short runs.
        const uint32_t kind = random() % 4;
        words[i] = kind == 0 ? 0u : kind == 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
    }
    struct Case
    {
        int64_t first;
        int32_t count;
    };
    // Starts inside a word and counts that cross word ends; 6400 covers all 200 words.
    for (const Case c : {Case{0, 1}, Case{5, 27}, Case{31, 2}, Case{3, 1024}, Case{17, 3000}, Case{0, 6400},
                         Case{1000, 1025}}) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
        std::vector<int32_t> expected;
        // Bit i is bit i & 31 of word i >> 5, least significant bit first.
        const auto bit = [&](int64_t i) { return int((words[size_t(i >> 5)] >> (i & 31)) & 1u); };
        for (int64_t i = c.first; i < c.first + c.count; ++i) {
            // A new run starts at the first bit and wherever the bit differs from the one before:
            // bits 0, 0, 1 give lengths 2 and 1.
            if (i == c.first || bit(i) != bit(i - 1))
                expected.push_back(0);
            ++expected.back();
        }
        // There can be no more runs than bits, so count slots are enough; the list is cut to the
        // returned run count before comparing.
        std::vector<int32_t> lengths(size_t(c.count), -1);
        int32_t firstValue = -1;
        const int32_t runs = zqRowRuns(words.data(), c.first, c.count, &firstValue, lengths.data());
        lengths.resize(size_t(std::max(runs, 0)));
        // firstValue reports the bit value of the first run, which fixes the values of all later
        // runs since they alternate.
        EXPECT_EQ(firstValue, bit(c.first));
        EXPECT_EQ(lengths, expected);
    }
    int32_t firstValue = 0;
    // A zero count returns no runs and accepts a null length array.
    EXPECT_EQ(zqRowRuns(words.data(), 0, 0, &firstValue, nullptr), 0);
}
