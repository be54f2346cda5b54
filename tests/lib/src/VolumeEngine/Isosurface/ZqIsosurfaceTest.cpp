/*
 * Checks how zqGetIsosurfaceVertices and zqGetIsosurfaceVerticesInBox move vertices on a 40×3×3
 * ramp volume whose values climb by 100 per voxel along x. Each test starts from vertices at the
 * midpoints of x edges. The one edge the level crosses must move its vertex to the interpolated
 * point, unless a region bitmap leaves out one end of that edge, in which case the vertex stays at
 * the midpoint. A last test checks that bad arguments are refused and leave the vertex buffer as
 * it was.
 */
#include "VolumeEngine/ZqEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using VolumePtr = std::unique_ptr<ZqVolume, void (*)(ZqVolume *)>;

// A row runs from -1024 to 2876, so a level between two neighbouring values is crossed by exactly
// one x edge; three rows and three slices give (x, 1, 1) an interior line to sample on.
constexpr int32_t sx = 40, sy = 3, sz = 3;

// Values rising by 100 along x from -1024, stored from offset 1; the pool
// decides how the vertices are shared out.
VolumePtr rampVolume(ZqThreadPool *pool)
{
    VolumePtr volume(zqCreateVolumeBuilder(), zqFreeVolume);
    zqSetVolumeValueOffset(volume.get(), 1);
    zqSetVolumeValueRange(volume.get(), -1024, 3071);
    zqSetVolumeGrid(volume.get(), sx, sy, sz, 1, 1, 1);
    zqSetVolumeThreadPool(volume.get(), pool);
    // Storage is created before any slice is added, and the same slice is then added once per z.
    EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    std::vector<int16_t> slice(size_t(sx) * sy);
    for (int32_t y = 0; y < sy; ++y) {
        for (int32_t x = 0; x < sx; ++x)
            slice[size_t(y * sx + x)] = int16_t(-1024 + 100 * x);
    }
    for (int32_t z = 0; z < sz; ++z)
        EXPECT_EQ(zqAddVolumeSlice(volume.get(), slice.data(), ZQ_VOXEL_INT16), ZQ_OK);
    return volume;
}

// One vertex per x edge of the line y = z = 1, at its midpoint x + 0.5, packed as xyz triples: 39
// vertices for 40 voxels.
std::vector<float> xEdgeVertices()
{
    std::vector<float> vertices;
    for (int32_t x = 0; x + 1 < sx; ++x)
        vertices.insert(vertices.end(), {float(x) + 0.5f, 1, 1});
    return vertices;
}

} // namespace

TEST(ZqIsosurface, LevelsInVoxelValuesMoveVerticesAtAnyThreadCount)
{
    // -799 lies a quarter of the way from voxel 2 (-824) to voxel 3 (-724).
    const float level = -799;
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // When the pool comes back null it is not started and the volume runs without one;
        // zqDestroyThreadPool is still called with it at the end of each pass.
        ZqThreadPool *const pool = zqCreateThreadPool(threads);
        if (pool) {
            ASSERT_EQ(zqStartThreadPool(pool), ZQ_OK);
        }
        {
            VolumePtr volume = rampVolume(pool);
            std::vector<float> vertices = xEdgeVertices();
            // The count is in vertices, not floats, hence size / 3.
            ASSERT_EQ(zqGetIsosurfaceVertices(volume.get(), &level, 1, vertices.data(), nullptr,
                                              int32_t(vertices.size() / 3), 0.0f),
                      ZQ_OK);
            // Only edge 2 straddles the level: -824 + 0.25 × 100 = -799 puts its vertex at 2.25,
            // and every other vertex keeps its midpoint.
            for (int32_t x = 0; x + 1 < sx; ++x)
                EXPECT_FLOAT_EQ(vertices[size_t(3 * x)], x == 2 ? 2.25f : float(x) + 0.5f) << x;
        }
        zqDestroyThreadPool(pool);
    }
}

TEST(ZqIsosurface, RegionBitmapsHoldVerticesAtTheMidpoint)
{
    VolumePtr volume = rampVolume(nullptr);
    // 64-bit rows: voxel 33 of row (1, 1) is in the region, 34 is not.
    std::vector<uint32_t> whole(size_t(2) * sy * sz, 0);
    // With two 32-bit words per row, row (y 1, z 1) starts at bit 64 × (1 × 3 + 1) = 256, so voxel
    // 33 is bit 289: word 9, bit 1.
    const int64_t bit = 64 * (1 * sy + 1) + 33;
    whole[size_t(bit >> 5)] |= 1u << (bit & 31);
    // Level 2356 lies 80% of the way from voxel 33 (2276) to voxel 34 (2376), which would put the
    // vertex at 33.8.
    const float level = -1024 + 100 * 33 + 80;
    float vertex[3] = {33.5f, 1, 1};
    ASSERT_EQ(zqGetIsosurfaceVertices(volume.get(), &level, 1, vertex, whole.data(), 1, 0.0f), ZQ_OK);
    EXPECT_FLOAT_EQ(vertex[0], 33.5f);

    // The same voxel in a box bitmap: the box from x 30, pitch 8.
    const int32_t box[6] = {30, 1, 1, 37, 1, 1};
    // Bit 3 of the single 8-bit box row is voxel 30 + 3 = 33; voxel 34 is left out, so the vertex
    // again stays at the midpoint.
    const uint32_t boxBits = 1u << 3;
    float inBox[3] = {33.5f, 1, 1};
    ASSERT_EQ(zqGetIsosurfaceVerticesInBox(volume.get(), &level, 1, inBox, box, 8, &boxBits, 1, 0.0f), ZQ_OK);
    EXPECT_FLOAT_EQ(inBox[0], 33.5f);
    // Without a bitmap the whole box counts as the region and the vertex moves to 33.8.
    float free[3] = {33.5f, 1, 1};
    ASSERT_EQ(zqGetIsosurfaceVerticesInBox(volume.get(), &level, 1, free, box, 8, nullptr, 1, 0.0f), ZQ_OK);
    EXPECT_FLOAT_EQ(free[0], 33.8f);
}

TEST(ZqIsosurface, RefusesBadArgumentsWithoutTouchingVertices)
{
    VolumePtr volume = rampVolume(nullptr);
    const float level = 0;
    float vertex[3] = {2.5f, 1, 1};
    const int32_t box[6] = {0, 0, 0, 39, 2, 2};
    // A null vertex buffer, then a null volume, then a null box are refused.
    EXPECT_EQ(zqGetIsosurfaceVertices(volume.get(), &level, 1, nullptr, nullptr, 1, 0.0f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetIsosurfaceVertices(nullptr, &level, 1, vertex, nullptr, 1, 0.0f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetIsosurfaceVerticesInBox(volume.get(), &level, 1, vertex, nullptr, 64, nullptr, 1, 0.0f),
              ZQ_BAD_VALUE);
    // The box is 40 voxels wide: a pitch of 39 bits cannot hold a row.
    EXPECT_EQ(zqGetIsosurfaceVerticesInBox(volume.get(), &level, 1, vertex, box, 39, nullptr, 1, 0.0f),
              ZQ_BAD_VALUE);
    // A builder with no grid or storage is refused too, and after all five refusals the vertex
    // still holds 2.5.
    VolumePtr unplaced(zqCreateVolumeBuilder(), zqFreeVolume);
    EXPECT_EQ(zqGetIsosurfaceVertices(unplaced.get(), &level, 1, vertex, nullptr, 1, 0.0f), ZQ_BAD_VALUE);
    EXPECT_EQ(vertex[0], 2.5f);
}
