/*
 * Tests zqRefineIsosurfaceVertex and its loop form zqRefineIsosurfaceVertices, which take a vertex
 * at the middle of a voxel edge and slide it along that edge to where the two voxel values cross a
 * level. The grid reads values through per-axis byte offset tables, and a ZqVertexRegion, a voxel
 * box with an optional bit mask, limits how far a vertex may move. Grid builds such a grid over a
 * local uint16 array so each test can set single voxels.
 */
#include "VolumeEngine/Isosurface/IsosurfaceRefinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A small volume in plain x-fastest order, with offset tables whose three
// guard entries on each side repeat the edge entries.
class Grid
{
public:
    Grid(int32_t nx, int32_t ny, int32_t nz)
        : m_values(size_t(nx) * ny * nz, 0)
    {
        const int32_t sizes[3] = {nx, ny, nz};
        // Offsets are in bytes: 2 per uint16 value, x fastest, then y, then z.
        const int64_t strides[3] = {2, 2LL * nx, 2LL * nx * ny};
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<int64_t> &table = m_tables[axis];
            // Entries run from -3 to size + 2 with the index clamped, so each guard entry repeats
            // the edge offset; e.g. x = -2 and x = 0 both give offset 0.
            for (int32_t i = -3; i < sizes[axis] + 3; ++i)
                table.push_back(strides[axis] * std::min(std::max(i, 0), sizes[axis] - 1));
            // The pointer skips the three low guards so offsets[axis][-3] is still inside the
            // table.
            grid.offsets[axis] = table.data() + 3;
            grid.size[axis] = sizes[axis];
        }
        // The grid points into m_values, so values written by set() are seen at once and the Grid
        // must outlive every use of grid.
        grid.storage = reinterpret_cast<const uint8_t *>(m_values.data());
    }
    void set(int32_t x, int32_t y, int32_t z, uint16_t value)
    {
        m_values[size_t(x + grid.size[0] * (y + grid.size[1] * z))] = value;
    }
    ZqVertexRegion wholeRegion() const
    {
        // The box covers every voxel, bounds inclusive, with 32 and no mask bits.
        return {{0, 0, 0, grid.size[0] - 1, grid.size[1] - 1, grid.size[2] - 1}, 32, nullptr};
    }

    ZqVoxelGrid grid{};

private:
    std::vector<uint16_t> m_values;
    std::vector<int64_t> m_tables[3];
};

} // namespace

TEST(IsosurfaceRefinement, MovesVerticesAlongTheirEdges)
{
    Grid g(4, 4, 4);
    // The x edge from (1, 1, 1) to (2, 1, 1).
    const float noMargin = 0.0f;
    struct Case
    {
        const char *name;
        uint16_t f;
        uint16_t e;
        std::vector<float> levels;
        float margin;
        float x;
    };
    // From 0 to 400 the level 100 crosses at 0.25; falling from 400 to 0 it crosses at 0.75; a 0.1
    // margin lifts 0.02 to 0.1 and lowers 0.99 to 0.9; level 500 is outside 0..400 so the vertex
    // stays.
    const std::vector<Case> cases = {
        {"equal values stay at the midpoint", 200, 200, {200}, noMargin, 1.5f},
        {"first level in the list wins", 0, 400, {100, 300}, noMargin, 1.25f},
        {"falling values", 400, 0, {100}, noMargin, 1.75f},
        {"margin holds off the edge end", 0, 1000, {20}, 0.1f, 1.1f},
        {"margin on the far end", 0, 1000, {990}, 0.1f, 1.9f},
        {"no level between: midpoint", 0, 400, {500}, noMargin, 1.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only these two voxels change between cases, so each case overwrites both.
        g.set(1, 1, 1, c.f);
        g.set(2, 1, 1, c.e);
        float vertex[3] = {1.5f, 1, 1};
        zqRefineIsosurfaceVertex(g.grid, c.levels.data(), int32_t(c.levels.size()), g.wholeRegion(), c.margin,
                                 vertex);
        EXPECT_FLOAT_EQ(vertex[0], c.x);
        EXPECT_EQ(vertex[1], 1);
        EXPECT_EQ(vertex[2], 1);
    }
}

TEST(IsosurfaceRefinement, NeverCrossesTheMidpointOutOfTheRegion)
{
    Grid g(40, 3, 3);
    // A z edge from (33, 1, 1) to (33, 1, 2), in the second word of a row.
    g.set(33, 1, 1, 0);
    g.set(33, 1, 2, 1000);
    const ZqVertexRegion whole = g.wholeRegion();
    std::vector<uint32_t> bits(size_t(2 * 3 * 3), 0);
    const auto setBit = [&](int x, int y, int z) {
        // Each row takes 64 bits, two words, indexed by z × 3 + y, so x = 33 is bit 1 of the row's
        // second word.
        const int64_t bit = 64 * (z * 3 + y) + x;
        bits[size_t(bit >> 5)] |= 1u << (bit & 31);
    };
    struct Case
    {
        bool lowerIn;
        bool upperIn;
        float level;
        float z;
    };
    // Levels 800 and 200 cross at 1.8 and 1.2; with only one end in the mask the vertex stops at
    // the midpoint instead of moving toward the end outside, while with both ends or neither it
    // moves freely.
    for (const Case c : {Case{true, false, 800, 1.5f}, Case{true, false, 200, 1.2f}, Case{false, true, 200, 1.5f},
                         Case{false, true, 800, 1.8f}, Case{false, false, 800, 1.8f}, Case{true, true, 800, 1.8f}}) {
        SCOPED_TRACE(testing::Message() << c.lowerIn << c.upperIn << " " << c.level);
        std::fill(bits.begin(), bits.end(), 0u);
        if (c.lowerIn)
            setBit(33, 1, 1);
        if (c.upperIn)
            setBit(33, 1, 2);
        // The row width 64 matches the bit layout used by setBit.
        const ZqVertexRegion region{{0, 0, 0, 39, 2, 2}, 64, bits.data()};
        float vertex[3] = {33, 1, 1.5f};
        zqRefineIsosurfaceVertex(g.grid, &c.level, 1, region, 0.0f, vertex);
        EXPECT_FLOAT_EQ(vertex[2], c.z);
    }
    // A box that leaves out the upper voxel holds the vertex as well.
    const ZqVertexRegion box{{30, 0, 0, 39, 2, 1}, 32, nullptr};
    float vertex[3] = {33, 1, 1.5f};
    const float level = 800;
    zqRefineIsosurfaceVertex(g.grid, &level, 1, box, 0.0f, vertex);
    EXPECT_FLOAT_EQ(vertex[2], 1.5f);
    (void)whole;
}

TEST(IsosurfaceRefinement, LeavesVerticesItCannotReadAlone)
{
    Grid g(4, 4, 4);
    g.set(3, 0, 0, 400);
    const float level = 100;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN or infinite coordinates, edges past the three guard entries, such as x = 6.5 on a 4-wide
    // grid, and huge values are all left exactly as given.
    const std::vector<std::vector<float>> untouched = {
        {nan, 1, 1}, {1.5f, inf, 1}, {6.5f, 0, 0}, {-3.5f, 0, 0}, {1, 1e9f, 1}, {1, 1, -1e9f},
    };
    for (const std::vector<float> &v : untouched) {
        float vertex[3] = {v[0], v[1], v[2]};
        zqRefineIsosurfaceVertex(g.grid, &level, 1, g.wholeRegion(), 0.0f, vertex);
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(v[i]))
                EXPECT_TRUE(std::isnan(vertex[i]));
            else
                EXPECT_EQ(vertex[i], v[i]);
        }
    }
    // Inside the guards the edge value repeats: from x = 3 (400) to the
    // guard at 4 (400) nothing changes, from 2 (0) to 3 it crosses.
    float guardVertex[3] = {5.5f, 0, 0};
    zqRefineIsosurfaceVertex(g.grid, &level, 1, g.wholeRegion(), 0.0f, guardVertex);
    EXPECT_FLOAT_EQ(guardVertex[0], 5.5f);
    float edgeVertex[3] = {2.5f, 0, 0};
    zqRefineIsosurfaceVertex(g.grid, &level, 1, g.wholeRegion(), 0.0f, edgeVertex);
    // From 0 at x = 2 to 400 at x = 3, level 100 crosses a quarter of the way, at 2.25.
    EXPECT_FLOAT_EQ(edgeVertex[0], 2.25f);
}

TEST(IsosurfaceRefinement, AllVerticesOfALoop)
{
    Grid g(8, 2, 2);
    // Values rise by 100 per voxel along x; level 325 lies only between 300 and 400, a quarter of
    // the way from x = 3, so only that vertex moves, to 3.25, and the others keep their midpoints.
    for (int x = 0; x < 8; ++x)
        g.set(x, 0, 0, uint16_t(100 * x));
    std::vector<float> vertices;
    for (int x = 0; x < 7; ++x)
        vertices.insert(vertices.end(), {float(x) + 0.5f, 0, 0});
    const float level = 325;
    EXPECT_EQ(zqRefineIsosurfaceVertices(g.grid, nullptr, &level, 1, g.wholeRegion(), 0.0f, vertices.data(), 7),
              ZQ_OK);
    for (int x = 0; x < 7; ++x)
        EXPECT_FLOAT_EQ(vertices[size_t(3 * x)], x == 3 ? 3.25f : float(x) + 0.5f) << x;
}
