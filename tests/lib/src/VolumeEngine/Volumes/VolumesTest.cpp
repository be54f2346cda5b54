/*
 * Tests the volume builder's checks and derived sizes, looking into its record directly where the
 * API gives no access. Covered are axis counts derived from spacings, the brick storage size and
 * its 2 MiB device rounding, and when storage can be placed on a device. Also covered are the
 * clamping of values into the stored 16-bit range and the matrix that centres the volume. The
 * per-axis offset tables are checked too, including their guard entries. Every volume comes from
 * newVolume, so its builder is freed through zqFreeVolume.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using VolumePtr = std::unique_ptr<ZqVolume, void (*)(ZqVolume *)>;

VolumePtr newVolume()
{
    return VolumePtr(zqCreateVolumeBuilder(), zqFreeVolume);
}

TEST(Volumes, CtSeriesSizesAndStorage)
{
    VolumePtr volume = newVolume();
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 512, 512, 300, 0.5, 0.5, 0.8), ZQ_OK);
    // A target within a relative 5e-7 of the slice spacing keeps the 300 source slices.
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_Z, 0.8 * (1 + 5e-7)), ZQ_OK);
    EXPECT_EQ(zqGetVolumeSize(volume.get(), ZQ_AXIS_Z), 300);
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_Z, 0.5), ZQ_OK);
    // 300 × 0.8 / 0.5 = 480, plus 1.
    EXPECT_EQ(zqGetVolumeSize(volume.get(), ZQ_AXIS_Z), 481);
    EXPECT_EQ(zqGetVolumeSpacing(volume.get(), ZQ_AXIS_Z), 0.5);
    // An unknown axis is reported as -1 for the size and -1.0 for the spacing rather than as an
    // error code.
    EXPECT_EQ(zqGetVolumeSize(volume.get(), 1399), -1);
    EXPECT_EQ(zqGetVolumeSpacing(volume.get(), 1399), -1.0);

    // 103 x 57 x 18 bricks of 1530 bytes.
    VolumePtr same = newVolume();
    ASSERT_EQ(zqSetVolumeGrid(same.get(), 512, 512, 300, 0.5, 0.5, 0.8), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(same.get(), 0, 0), ZQ_OK);
    // 103 × 57 × 18 = 105678 bricks, times 1530 bytes, gives 161687340.
    EXPECT_EQ(same->storageBytes, 161687340);
    // What the device really holds: those bricks on whole 2 MiB pages.
    EXPECT_EQ(zqVolumeStorageBytes(512, 512, 300, 0), 78LL << 21);
    // The 12 bricks of 1530 bytes tested at the end, 18360 bytes, still take a whole page.
    EXPECT_EQ(zqVolumeStorageBytes(11, 10, 18, 0), 1LL << 21);
    // An axis of 1, an axis of 32768 and a negative axis each give -1 instead of a size.
    for (const auto &size : {std::array<int32_t, 3>{1, 10, 10}, {10, 10, 32768}, {-4, 10, 10}})
        EXPECT_EQ(zqVolumeStorageBytes(size[0], size[1], size[2], 0), -1);
    // A device index equal to the device count lies past the last device.
    EXPECT_EQ(zqVolumeStorageBytes(10, 10, 10, zqGetRenderDeviceCount()), -1);
    EXPECT_EQ(zqGetVolumeDevice(same.get()), 0);
    EXPECT_EQ(same->maskWordsPerRow, 16);
    // Mask words per volume are the row's words for each of the 512 rows and 300 slices.
    EXPECT_EQ(same->maskWordsPerVolume, 16 * 512 * 300);
    // (512 - 1) × 0.5 = 255.5 mm between the first and last voxel centres in x and y, longer than
    // z's 299 × 0.8 = 239.2.
    EXPECT_DOUBLE_EQ(zqGetVolumeExtent(same.get()), 255.5);
}

TEST(Volumes, PlacementNeedsTwoVoxelsOnEveryAxisAndAKnownDevice)
{
    struct Case
    {
        int32_t w, h, n;
        int32_t device, fallback;
        ZqResult expected;
        int32_t deviceAfter;
    };
    // The smallest accepted grid is 2 on each axis; after a refused placement the device reads -1.
    const Case cases[] = {
        {2, 2, 2, 0, 0, ZQ_OK, 0},
        {1, 512, 512, 0, 0, ZQ_INVALID_STATE, -1},
        {8, 8, 8, 5, 0, ZQ_OK, 0},          // an unknown device falls back
        {8, 8, 8, 5, 7, ZQ_BAD_VALUE, -1},  // and so does a bad fallback
        {8, 8, 8, -1, -1, ZQ_BAD_VALUE, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.n << " on " << c.device);
        VolumePtr volume = newVolume();
        ASSERT_EQ(zqSetVolumeGrid(volume.get(), c.w, c.h, c.n, 1, 1, 1), ZQ_OK);
        EXPECT_EQ(zqCreateVolumeStorage(volume.get(), c.device, c.fallback), c.expected);
        EXPECT_EQ(zqGetVolumeDevice(volume.get()), c.deviceAfter);
        // Voxel memory exists exactly when placement succeeded.
        EXPECT_EQ(volume->voxels != nullptr, c.expected == ZQ_OK);
    }
    EXPECT_EQ(zqGetVolumeDevice(nullptr), -1);
}

TEST(Volumes, AxisCountsOutsideTheIndexRangeAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    VolumePtr volume = newVolume();
    // 32768 is one past the largest count the 16-bit tables accept, which is 32767, as shown
    // below.
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), 32768, 16, 16, 1, 1, 1), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), 16, 0, 16, 1, 1, 1), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), 16, 16, 16, 1, nan, 1), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), 16, 16, 16, 1, 1, -1), ZQ_BAD_VALUE);
    const double gaps[3] = {1.0, 0.0, 1.0};
    // A zero gap between slices is refused like a negative spacing.
    EXPECT_EQ(zqSetVolumeSlices(volume.get(), 16, 16, 4, 1, 1, gaps), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeSlices(volume.get(), 16, 16, 4, 1, 1, nullptr), ZQ_BAD_VALUE);

    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 16, 16, 16, 1, 1, 1), ZQ_OK);
    // A tiny spacing would derive 16 x 1 / 1e-4 + 1 voxels: too many for the
    // tables' 16-bit indices. Nothing changes.
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_X, 1e-4), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_X, 0.0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_X, nan), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), 1314, 1.0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetVolumeSize(volume.get(), ZQ_AXIS_X), 16);
    EXPECT_EQ(zqGetVolumeSpacing(volume.get(), ZQ_AXIS_X), 1.0);
    // The largest count the tables hold is accepted.
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_X, 16.0 / 32766.5), ZQ_OK);
    EXPECT_EQ(zqGetVolumeSize(volume.get(), ZQ_AXIS_X), 32767);

    // Uneven slices without a target z spacing cannot be placed.
    const double even[3] = {1.0, 1.0, 1.0};
    ASSERT_EQ(zqSetVolumeSlices(volume.get(), 16, 16, 4, 1, 1, even), ZQ_OK);
    // Slices given as gaps have no z spacing until one is set, even when all gaps are equal.
    EXPECT_EQ(zqGetVolumeSpacing(volume.get(), ZQ_AXIS_Z), -1.0);
    EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeSpacing(volume.get(), ZQ_AXIS_Z, 1.0), ZQ_OK);
    // A target equal to the gaps keeps the four slices.
    EXPECT_EQ(zqGetVolumeSize(volume.get(), ZQ_AXIS_Z), 4);
    EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
}

TEST(Volumes, ValuesAreClampedIntoTheStoredRangeAndReadBack)
{
    VolumePtr volume = newVolume();
    ASSERT_EQ(zqSetVolumeValueOffset(volume.get(), 1), ZQ_OK);
    ASSERT_EQ(zqSetVolumeValueRange(volume.get(), -1024, 3071), ZQ_OK);
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 4, 2, 2, 1, 1, 1), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    const int16_t slice0[8] = {-1024, 3071, -2000, 5000, -32768, 0, 100, 32767};
    const int16_t slice1[8] = {};
    // A refused slice is not counted, so the two slices that follow still fit.
    EXPECT_EQ(zqAddVolumeSlice(volume.get(), slice0, ZQ_VOXEL_4BYTE), ZQ_BAD_VALUE);
    EXPECT_EQ(volume->slicesReceived, 0);
    ASSERT_EQ(zqAddVolumeSlice(volume.get(), slice0, ZQ_VOXEL_INT16), ZQ_OK);
    ASSERT_EQ(zqAddVolumeSlice(volume.get(), slice1, ZQ_VOXEL_INT16), ZQ_OK);
    // The grid has only two slices, so a third is refused.
    EXPECT_EQ(zqAddVolumeSlice(volume.get(), slice1, ZQ_VOXEL_INT16), ZQ_INVALID_STATE);

    // Stored value = clamp(value, -1024, 3071) + 1024 + offset 1: -1024 gives 1, 0 gives 1025 and
    // 100 gives 1125, while -2000 and -32768 clamp to 1 and 5000 and 32767 clamp to 4096.
    const uint16_t stored[8] = {1, 4096, 1, 4096, 1, 1025, 1125, 4096};
    for (int32_t x = 0; x < 8; ++x)
        EXPECT_EQ(*reinterpret_cast<const uint16_t *>(volume->voxels + volumeVoxelOffset(volume.get(), x % 4, x / 4, 0)),
                  stored[x])
            << x;
    // A stored 0 lies below the offset: it reads as the lowest value.
    *reinterpret_cast<uint16_t *>(volume->voxels + volumeVoxelOffset(volume.get(), 0, 0, 1)) = 0;
    std::vector<int16_t> values(16);
    ASSERT_EQ(zqReadVolume(volume.get(), values.data(), ZQ_VOXEL_INT16), ZQ_OK);
    const int16_t expected[8] = {-1024, 3071, -1024, 3071, -1024, 0, 100, 3071};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(values[size_t(i)], expected[i]) << i;
    // The zeroed voxel is the first of slice 1 and reads -1024; the next one holds the 0 added by
    // slice1.
    EXPECT_EQ(values[8], -1024);
    EXPECT_EQ(values[9], 0);
    EXPECT_EQ(zqReadVolume(volume.get(), values.data(), ZQ_VOXEL_4BYTE), ZQ_BAD_VALUE);
    std::vector<uint8_t> bytes(16);
    ASSERT_EQ(zqReadVolume(volume.get(), bytes.data(), ZQ_VOXEL_UINT8), ZQ_OK);
    EXPECT_EQ(bytes[6], 100);
    // A uint8 read keeps the low byte, so 3071 reads as 255.
    EXPECT_EQ(bytes[1], 3071 & 0xff);
}

TEST(Volumes, ValueRangeKeepsStoredValuesInSixteenBits)
{
    VolumePtr volume = newVolume();
    ASSERT_EQ(zqSetVolumeValueOffset(volume.get(), 1), ZQ_OK);
    // The maximum is min - offset + 65535, so 0 - 1 + 65535 = 65534 caps the requested 70000.
    EXPECT_EQ(zqSetVolumeValueRange(volume.get(), 0, 70000), ZQ_OK);
    EXPECT_EQ(zqGetVolumeMaxValue(volume.get()), 65534);
    // An empty range, with min equal to max, is refused.
    EXPECT_EQ(zqSetVolumeValueRange(volume.get(), 5, 5), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetVolumeValueRange(volume.get(), -2147483647 - 1, 2147483647), ZQ_OK);
    EXPECT_EQ(zqGetVolumeMinValue(volume.get()), -2147483647 - 1);
    EXPECT_EQ(zqGetVolumeMaxValue(volume.get()), -2147483647 - 1 + 65534);
    ASSERT_EQ(zqSetVolumeValueRange(volume.get(), -1024, 3071), ZQ_OK);
    EXPECT_EQ(zqSetVolumeValueOffset(volume.get(), 65000), ZQ_OK);
    // -1024 - 65000 + 65535 = -489; a larger offset leaves less of the 16 bits for values.
    EXPECT_EQ(zqGetVolumeMaxValue(volume.get()), -1024 - 65000 + 65535);
}

TEST(Volumes, MatrixCentresTheVolumeWithTheLongestEdgeSpanningOne)
{
    VolumePtr volume = newVolume();
    // Edges from the first to the last voxel centre are 8 × 1 = 8 mm, 4 × 2 = 8 mm and 2 × 0.5 = 1
    // mm, so x and y both span the unit and z spans 1/8.
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 9, 5, 3, 1.0, 2.0, 0.5), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    double m[16];
    zqGetVolumeMatrix(volume.get(), m);
    EXPECT_DOUBLE_EQ(zqGetVolumeExtent(volume.get()), 8.0);
    // Voxel (0, 0, 0) and (8, 4, 2) map to the corners of the centred box.
    EXPECT_DOUBLE_EQ(m[3], -0.5);
    EXPECT_DOUBLE_EQ(m[0] * 8 + m[3], 0.5);
    EXPECT_DOUBLE_EQ(m[5] * 4 + m[7], 0.5);
    // z runs from -1/16 to 1/16, the 1 mm edge scaled by 1/8 and centred.
    EXPECT_DOUBLE_EQ(m[11], -0.0625);
    EXPECT_DOUBLE_EQ(m[10] * 2 + m[11], 0.0625);
    EXPECT_EQ(m[15], 1.0);
    // Zero off-diagonal entries and a bottom row ending in 1 leave the map a pure scale plus a
    // shift.
    EXPECT_EQ(m[1], 0.0);
    EXPECT_EQ(m[12], 0.0);
}

TEST(Volumes, OffsetTablesAddressBricksWithGuardsAtBothEnds)
{
    VolumePtr volume = newVolume();
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 11, 10, 18, 1, 1, 1), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    // 3 x 2 x 2 bricks.
    EXPECT_EQ(volume->storageBytes, 1530 * 12);
    // x index 4 lies 8 bytes in, at 2 bytes per step, and index 5 starts the second brick; so the
    // shown numbers fit bricks 5 voxels wide, with 11 needing 3.
    EXPECT_EQ(volume->offsets[0][4], 8);
    EXPECT_EQ(volume->offsets[0][5], 1530);
    // y index 9 starts the second row of bricks, 3 bricks later; z index 17 starts the second
    // layer, 3 × 2 = 6 bricks later.
    EXPECT_EQ(volume->offsets[1][9], 1530 * 3);
    EXPECT_EQ(volume->offsets[2][17], 1530 * 6);
    // Inside a brick one z step moves 90 bytes, so index 16 lies 90 × 16 bytes in.
    EXPECT_EQ(volume->offsets[2][16], 90 * 16);
    // Indices up to three before the first entry read 0, and up to three past the last entry
    // repeat the last offset, so lookups near the borders clamp to the edge voxel.
    for (int g = 1; g <= 3; ++g) {
        EXPECT_EQ(volume->offsets[0][-g], 0);
        EXPECT_EQ(volume->offsets[0][10 + g], volume->offsets[0][10]);
        EXPECT_EQ(volume->offsets[2][17 + g], volume->offsets[2][17]);
    }
}

} // namespace
