/*
 * Tests the contour raster, the edge grid and the point and rectangle classifiers against
 * brute-force references built in the tests themselves. A shared set of stress polygons drives
 * most checks. The packed cells of a raster from zqCreateContourRaster must match a recursive
 * classification of the whole polygon. The edge grid must give the same point class as
 * zqContourPointClass on every sampled point, and settled raster cells and rectangles must agree
 * with the exact tests. Further tests cover hand-picked boundary cases, node classes of projected
 * voxel cells without a raster, and a cut job over a box that must reproduce that box of a
 * whole-volume cut.
 */
#include "VolumeEngine/Masks/ContourCut.h"
#include "VolumeEngine/Masks/ContourEdgeGrid.h"
#include "VolumeEngine/Masks/ContourRaster.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "../EngineVolumes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using Polygon = std::vector<ZqContourPoint>;

// The raster from zqCreateContourRaster is released with std::free, so the handle frees it that
// way rather than with delete.
struct RasterFree
{
    void operator()(ZqContourRaster *raster) const { std::free(raster); }
};
using RasterHandle = std::unique_ptr<ZqContourRaster, RasterFree>;

// n points uniform in [-1, 1]² in no particular order, so the edges may cross one another.
Polygon randomPolygon(std::mt19937 &generator, int32_t n)
{
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    Polygon polygon;
    for (int32_t i = 0; i < n; ++i)
        polygon.push_back({coordinate(generator), coordinate(generator)});
    return polygon;
}

// A named test polygon with the raster depth it is built and checked at.
struct Shape
{
    const char *name;
    Polygon polygon;
    int32_t depth;
};

// Polygons that stress the lists of edges handed down the cells and the
// edge grid: vertical runs and repeated points on a coarse lattice, dense
// zigzags across and along the bounds, long edges in every direction,
// and degenerate or extreme extents.
std::vector<Shape> stressShapes()
{
    // The fixed seed gives every run the same shapes.
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Shape> shapes;
    for (int32_t t = 0; t < 12; ++t) {
        shapes.push_back({"random", randomPolygon(generator, 3 + 5 * t), 9});
        Polygon lattice;
        for (int32_t i = 0; i < 4 + 3 * t; ++i)
            lattice.push_back({float(generator() % 5) / 4.0f - 0.5f, float(generator() % 5) / 4.0f - 0.5f});
        shapes.push_back({"lattice", lattice, 8});
    }
    Polygon across, along, long_;
    for (int32_t i = 0; i < 300; ++i) {
        // 300 points stepping x across [-1, 1) while y jumps between -1 and 1; along is the same
        // with x and y swapped.
        across.push_back({-1.0f + 2.0f * float(i) / 300.0f, i % 2 ? 1.0f : -1.0f});
        along.push_back({i % 2 ? 1.0f : -1.0f, -1.0f + 2.0f * float(i) / 300.0f});
        long_.push_back({unit(generator), unit(generator)});
    }
    shapes.push_back({"zigzag across", across, 8});
    Polygon outliers = across;
    // Three points pushed far out, up to 1e30, so the bounds and cell sizes become extreme while
    // most edges stay near the origin.
    outliers[7] = {1e30f, 3.0f};
    outliers[9] = {-5e29f, -1e30f};
    outliers[11] = {0.5f, 1e6f};
    shapes.push_back({"outliers", outliers, 8});
    shapes.push_back({"zigzag along", along, 8});
    shapes.push_back({"long edges", long_, 7});
    shapes.push_back({"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 9});
    shapes.push_back({"thin", {{0, 0}, {1, 0}, {1, 1e-6f}, {0, 1e-6f}}, 9});
    shapes.push_back({"flat", {{0, 0}, {0, 1}, {0, 0.5f}}, 6});
    shapes.push_back({"huge", {{1e6f, 1e6f}, {-1e6f, 3}, {5, -1e6f}, {0.5f, 0.5f}}, 9});
    shapes.push_back({"tiny", {{0, 0}, {1e-30f, 0}, {1e-30f, 1e-30f}}, 6});
    shapes.push_back({"repeated", {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}}, 8});
    return shapes;
}

// The raster as classifying every cell against the whole polygon builds it.
void wholePolygonCells(const Polygon &polygon, int32_t depth, int32_t level, int64_t cx, int64_t cy, const float r[4],
                       std::vector<std::vector<uint8_t>> &levels)
{
    // Midpoints of r split it into four children at the next level.
    const float mx = r[0] + (r[2] - r[0]) / 2.0f;
    const float my = r[1] + (r[3] - r[1]) / 2.0f;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            // Child (j, k) is the low or high half of r in x and in y; its index at the next level
            // is (2cx + j, 2cy + k).
            const float child[4] = {j ? mx : r[0], k ? my : r[1], j ? r[2] : mx, k ? r[3] : my};
            const int32_t c = zqContourRectClass(polygon.data(), int32_t(polygon.size()), child);
            const int64_t x = 2 * cx + j;
            const int64_t y = 2 * cy + k;
            // A settled cell's class reaches every cell below it.
            for (int32_t l = level + 1; l <= depth; ++l) {
                // At level l a child covers span × span cells: a child at level 1 fills 2 × 2
                // cells at level 2 and 4 × 4 at level 3. Rows at level l are 2^l cells wide, hence
                // the index u + (v << l).
                const int64_t span = int64_t(1) << (l - level - 1);
                for (int64_t v = y * span; v < (y + 1) * span; ++v)
                    for (int64_t u = x * span; u < (x + 1) * span; ++u)
                        levels[size_t(l)][size_t(u + (v << l))] = uint8_t(c);
                // Class 3 is the class that gets split: it is written at the next level only, and
                // the recursion below fills the deeper levels.
                if (c == 3)
                    break;
            }
            if (c == 3 && level + 1 < depth)
                wholePolygonCells(polygon, depth, level + 1, x, y, child, levels);
        }
}

int32_t rasterCell(const ZqContourRaster *raster, int32_t level, int64_t index)
{
    // Each element of cells packs four 2-bit classes, and the levels follow one another from level
    // 1, level l holding 4^l cells in 4^(l-1) elements. The offset of level l is the sum over the
    // levels above, (4^(l-1) - 1) / 3, for example 1 + 4 = 5 for level 3.
    const int64_t offset = ((int64_t(1) << (2 * (level - 1))) - 1) / 3;
    return (raster->cells[offset + (index >> 2)] >> (2 * (index & 3))) & 3;
}

} // namespace

TEST(ContourRaster, CellsEqualTheWholePolygonClassification)
{
    for (const Shape &shape : stressShapes()) {
        const int32_t n = int32_t(shape.polygon.size());
        RasterHandle raster(zqCreateContourRaster(shape.polygon.data(), n, shape.depth));
        ASSERT_NE(raster, nullptr) << shape.name;
        float bounds[4];
        zqContourBounds(shape.polygon.data(), n, bounds);
        // The root class must be the class of the polygon's bounding rectangle.
        ASSERT_EQ(raster->rootClass, zqContourRectClass(shape.polygon.data(), n, bounds)) << shape.name;
        // Index 0 is unused so that levels[l] is level l, holding 4^l cells.
        std::vector<std::vector<uint8_t>> levels(size_t(shape.depth) + 1);
        for (int32_t l = 1; l <= shape.depth; ++l)
            levels[size_t(l)].assign(size_t(1) << (2 * l), 0);
        if (raster->rootClass == 3) {
            wholePolygonCells(shape.polygon, shape.depth, 0, 0, 0, bounds, levels);
        } else {
            for (int32_t l = 1; l <= shape.depth; ++l)
                std::fill(levels[size_t(l)].begin(), levels[size_t(l)].end(), uint8_t(raster->rootClass));
        }
        int64_t differing = 0;
        for (int32_t l = 1; l <= shape.depth; ++l)
            for (size_t index = 0; index < levels[size_t(l)].size(); ++index)
                differing += rasterCell(raster.get(), l, int64_t(index)) != levels[size_t(l)][index];
        EXPECT_EQ(differing, 0) << shape.name << " of " << n << " points";
    }
}

TEST(ContourRaster, EdgeGridPointClassesEqualTheFullRule)
{
    std::mt19937 generator(3);
    // Points reach past the [-1, 1] range of most shapes, so outside points are tested too.
    std::uniform_real_distribution<float> unit(-1.2f, 1.2f);
    for (const Shape &shape : stressShapes()) {
        const Polygon &polygon = shape.polygon;
        const int32_t n = int32_t(polygon.size());
        ZqContourEdgeGrid grid;
        zqBuildContourEdgeGrid(polygon.data(), n, grid);
        // Random points, the vertices, points on the vertical and
        // horizontal lines through them, and edge midpoints.
        Polygon points;
        for (int32_t k = 0; k < 4000; ++k)
            points.push_back({unit(generator), unit(generator)});
        for (int32_t i = 0; i < n; ++i) {
            const ZqContourPoint v = polygon[size_t(i)];
            const ZqContourPoint w = polygon[size_t((i + 1) % n)];
            // Besides the vertex itself: points on its vertical and horizontal lines, the point
            // one float step above it, and the midpoint of the edge to the next vertex.
            points.insert(points.end(), {v, {v.x, unit(generator)}, {unit(generator), v.y},
                                         {v.x, std::nextafter(v.y, 2.0f)}, {(v.x + w.x) / 2, (v.y + w.y) / 2}});
        }
        int64_t differing = 0;
        for (const ZqContourPoint p : points)
            differing += zqContourGridPointClass(grid, p) != zqContourPointClass(p, polygon.data(), n);
        EXPECT_EQ(differing, 0) << shape.name << " of " << n << " points";
    }
}

TEST(ContourRaster, PointClassesOnEdgesVerticesAndVerticalRuns)
{
    const Polygon square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // A triangle turning back at (2, 1), both neighbours to its left.
    const Polygon turning = {{0, 0}, {2, 1}, {0, 2}};
    // A square whose right side is a run of three vertices.
    const Polygon run = {{0, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}};
    struct Case
    {
        const Polygon *polygon;
        ZqContourPoint point;
        int32_t expected;
    };
    // Classes 0, 1 and 2 are outside, inside and on the boundary. Points straight below the
    // turning vertex, (2, 0), and below the vertical run, (2, -1) and (0, -3), must still come out
    // outside.
    const Case cases[] = {
        {&square, {0.5f, 0.5f}, 1},  {&square, {0.5f, 0.0f}, 2},  {&square, {0.0f, 0.0f}, 2},
        {&square, {1.0f, 0.3f}, 2},  {&square, {1.5f, 0.5f}, 0},  {&square, {0.5f, -0.5f}, 0},
        {&square, {0.0f, -0.5f}, 0}, {&turning, {2.0f, 0.0f}, 0}, {&turning, {2.0f, 1.0f}, 2},
        {&turning, {1.0f, 1.0f}, 1}, {&turning, {1.9f, 0.5f}, 0}, {&run, {2.0f, 1.5f}, 2},
        {&run, {2.0f, -1.0f}, 0},    {&run, {1.0f, 1.0f}, 1},     {&run, {1.0f, -1.0f}, 0},
        {&run, {0.0f, -3.0f}, 0},    {&run, {2.5f, 1.0f}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zqContourPointClass(c.point, c.polygon->data(), int32_t(c.polygon->size())), c.expected)
            << c.point.x << "," << c.point.y << " of a polygon of " << c.polygon->size();

    // Crossing edges are found whichever way round the pair is given.
    const Polygon a = {{0, 0}, {1, 1}};
    const Polygon b = {{0, 1}, {1, 0}};
    EXPECT_TRUE(zqContourEdgesCross(a.data(), 2, b.data(), 2));
    // Swapping the two arguments must not change the answer.
    EXPECT_TRUE(zqContourEdgesCross(b.data(), 2, a.data(), 2));
    const Polygon apart = {{2, 0}, {3, 1}};
    EXPECT_FALSE(zqContourEdgesCross(a.data(), 2, apart.data(), 2));

    // Two points do not make a contour, so no raster is built.
    EXPECT_EQ(zqCreateContourRaster(square.data(), 2, 11), nullptr);
}

TEST(ContourRaster, SettledCellsAndRectanglesAgreeWithTheExactTest)
{
    std::mt19937 generator(31);
    std::uniform_real_distribution<float> coordinate(-1.1f, 1.1f);
    std::uniform_real_distribution<float> extent(0.0f, 0.3f);
    for (int32_t trial = 0; trial < 20; ++trial) {
        const Polygon polygon = randomPolygon(generator, 3 + trial);
        const int32_t n = int32_t(polygon.size());
        RasterHandle raster(zqCreateContourRaster(polygon.data(), n, 8));
        ASSERT_NE(raster, nullptr);
        // The test expects the bounding box of such a random polygon to be mixed, class 3.
        EXPECT_EQ(raster->rootClass, 3);
        int32_t settled = 0;
        for (int32_t k = 0; k < 4000; ++k) {
            const ZqContourPoint p {coordinate(generator), coordinate(generator)};
            // Class 3 marks a point whose cell is not settled; only the other points are checked,
            // and more than half of the 4000 must be settled.
            const int32_t cell = zqContourRasterPointClass(raster.get(), p);
            if (cell == 3)
                continue;
            ++settled;
            ASSERT_EQ(zqContourPointClass(p, polygon.data(), n), cell) << p.x << "," << p.y;
        }
        EXPECT_GT(settled, 2000);
        for (int32_t k = 0; k < 200; ++k) {
            const float x = coordinate(generator);
            const float y = coordinate(generator);
            // Rectangles up to 0.3 on a side, possibly reaching past the polygon's range.
            const float rect[4] = {x, y, x + extent(generator), y + extent(generator)};
            const int32_t c = zqContourRasterRectClass(raster.get(), rect);
            if (c == 3)
                continue;
            EXPECT_EQ(zqContourRectClass(polygon.data(), n, rect), c);
            // A 7 × 7 grid including the rectangle's corners and edges must all share the
            // rectangle's class.
            for (int32_t s = 0; s < 49; ++s) {
                const ZqContourPoint p {rect[0] + (rect[2] - rect[0]) * float(s % 7) / 6.0f,
                                        rect[1] + (rect[3] - rect[1]) * float(s / 7) / 6.0f};
                ASSERT_EQ(zqContourPointClass(p, polygon.data(), n), c);
            }
        }
    }
}

TEST(ContourRaster, CellClassesWithoutRasterNeverClaimAVoxelWronglyWhole)
{
    std::mt19937 generator(77);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int32_t whole = 0;
    for (int32_t trial = 0; trial < 400; ++trial) {
        // A perspective-like projection of an 8-voxel cell near the screen
        // centre, some cells reaching behind the eye.
        float rows[16] = {};
        for (int k = 0; k < 12; ++k)
            rows[k] = 0.02f * unit(generator);
        rows[3] = unit(generator) * 0.5f;
        rows[7] = unit(generator) * 0.5f;
        rows[12] = 0.05f * unit(generator);
        rows[13] = 0.05f * unit(generator);
        rows[14] = 0.05f * unit(generator);
        rows[15] = 1.0f + 0.1f * unit(generator);
        // Polygons with vertices on the projected corners hide boundary
        // corners in a sum of classes.
        Polygon polygon = randomPolygon(generator, 4 + trial % 9);
        // On even trials polygon vertices 0 and 2 sit on the projections of opposite corners (7,
        // 0, 7) and (0, 7, 0), putting those corners on the boundary.
        if (trial % 2 == 0) {
            ZqContourPoint corner;
            if (zqProjectVoxel(rows, 7.0f, 0.0f, 7.0f, &corner))
                polygon[0] = corner;
            if (zqProjectVoxel(rows, 0.0f, 7.0f, 0.0f, &corner))
                polygon[2] = corner;
        }
        const int32_t n = int32_t(polygon.size());
        // The node at (0, 0, 0) of size 8 is classed without a raster; class 2 means undecided and
        // is skipped. Otherwise every voxel must project successfully and be inside exactly when
        // the class is 1.
        const int32_t c = zqContourNodeClass(0, 0, 0, 8, polygon.data(), n, nullptr, rows);
        if (c == 2)
            continue;
        whole += c == 1;
        for (int32_t z = 0; z < 8; ++z)
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x) {
                    ZqContourPoint p;
                    ASSERT_TRUE(zqProjectVoxel(rows, float(x), float(y), float(z), &p));
                    ASSERT_EQ(zqContourPointClass(p, polygon.data(), n) == 1, c == 1)
                        << "trial " << trial << " voxel " << x << "," << y << "," << z;
                }
    }
    // At least one trial must come out whole, or the check above proves nothing for class 1.
    EXPECT_GT(whole, 0);
}

TEST(ContourRaster, ACutJobOverABoxSelectsTheBoxOfTheWholeVolumeSelection)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(40, 36, 28);
    std::mt19937 generator(5);
    const Polygon polygon = randomPolygon(generator, 12);
    RasterHandle raster(zqCreateContourRaster(polygon.data(), 12, 11));
    ZqContourCutJob job = {};
    job.volume = volume.get();
    job.polygon = polygon.data();
    job.pointCount = 12;
    job.raster = raster.get();
    // Rows 0 and 1 are an affine map and row 3 is (0, 0, 0, 1), so w is 1 for every voxel.
    const float rows[16] = {0.04f, 0.01f, 0.02f, -0.9f, -0.01f, 0.045f, 0.015f, -0.8f, 0, 0, 0, 0, 0, 0, 0, 1};
    std::copy(rows, rows + 16, job.rows);
    const float plane[4] = {0.3f, -0.5f, 0.8f, 2.0f};
    job.planes = plane;
    job.planeCount = 1;
    // Node counts of each octree level; zqCutContourNode starts from the top level, levels - 1, at
    // node (0, 0, 0).
    int32_t counts[zqMaxOctreeLevels][3];
    const int32_t levels = zqOctreeLevelCount(volume.get());
    zqOctreeLevelSizes(volume.get(), counts, levels);

    const int32_t whole[6] = {0, 0, 0, 39, 35, 27};
    std::copy(whole, whole + 6, job.box);
    // The volume is 40 wide, so rows are padded to 64 bits, two words per row for 36 × 28 rows.
    job.rowBits = 64;
    std::vector<uint32_t> all(size_t(2 * 36 * 28), 0u);
    job.bitmap = all.data();
    zqCutContourNode(&job, counts, levels - 1, 0, 0, 0);

    const int32_t box[6] = {5, 3, 2, 30, 20, 10};
    std::copy(box, box + 6, job.box);
    // The box is 26 voxels wide (x 5 to 30), so one 32-bit word per row, for 18 rows by 9 slices.
    job.rowBits = 32;
    std::vector<uint32_t> part(size_t(18 * 9), 0u);
    job.bitmap = part.data();
    zqCutContourNode(&job, counts, levels - 1, 0, 0, 0);
    int64_t selected = 0;
    for (int32_t z = 2; z <= 10; ++z)
        for (int32_t y = 3; y <= 20; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                const int64_t b = 32 * ((int64_t(z) - 2) * 18 + (y - 3)) + x;
                const bool inBox = (part[size_t(b >> 5)] >> (b & 31)) & 1u;
                // Bit x of a box row is voxel x + 5 in the 64-bit whole-volume layout; the 6
                // padding bits past x = 25 must stay clear.
                const int64_t w = 64 * (int64_t(z) * 36 + y) + x + 5;
                const bool inWhole = x <= 25 && ((all[size_t(w >> 5)] >> (w & 31)) & 1u);
                ASSERT_EQ(inBox, inWhole) << x + 5 << "," << y << "," << z;
                selected += inBox;
            }
    // Ensures the comparison is not between two empty selections.
    EXPECT_GT(selected, 100);
}
