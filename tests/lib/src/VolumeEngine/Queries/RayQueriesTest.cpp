/*
 * Tests the renderer's geometric queries on small cubes: slab crossings along segments,
 * pixel-to-volume segments, traced rays, point visibility, the maximum voxel along a segment and
 * the nearest visible voxels. QueryView builds the scene the tests share: one cube bound as layer
 * 0, a model-view equal to the inverse of its layer matrix, a parallel frustum and a frame buffer.
 * Its addLayer stacks moved copies, and its opacity fills a layer's table. Expected answers are
 * worked out from the voxel functions, either by hand or by scanning every voxel. Pooled runs must
 * reproduce single-thread results exactly.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/OpacityQueries.h"

#include "../EngineTestPool.h"
#include "../EngineVolumes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using Values = std::function<uint16_t(int32_t x, int32_t y, int32_t z)>;

// Builds an n³ volume with x varying fastest, matching the index (z·n + y)·n + x.
std::vector<uint16_t> fill(int32_t n, const Values &value)
{
    std::vector<uint16_t> values(size_t(n) * n * n);
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                values[(size_t(z) * n + y) * n + x] = value(x, y, z);
    return values;
}

// Cubes of n voxels seen along +z, one frame pixel per voxel: eye
// coordinates are layer 0's voxel coordinates.
struct QueryView
{
    // Holds every volume bound to the renderer. It is declared before renderer, so the renderer is
    // destroyed first.
    std::vector<EngineVolumes::VolumeHandle> volumes;
    RendererHandle renderer {zqCreateRenderer(nullptr), zqDestroyRenderer};
    int32_t n;
    std::vector<uint32_t> frame;

    // Inverting layer 0's matrix into the model-view makes eye coordinates voxel coordinates. The
    // frustum spans -0.5 - pad to n - 0.5 + pad on both axes, so each of the w pixels is one unit
    // wide and the picture is centred. For n = 32 and w = 48, pad is 8, and pixel 24 looks down
    // voxel column 16. The frame pitch is w·4 bytes for uint32 pixels.
    QueryView(int32_t size, const Values &value, int32_t frameSize = 0) : n(size)
    {
        const int32_t w = frameSize ? frameSize : n;
        frame.assign(size_t(w) * w, 0);
        volumes.push_back(EngineVolumes::make(n, n, n, fill(n, value)));
        ZqRenderer *r = get();
        EXPECT_EQ(zqSetRendererLayer(r, 0, volumes[0].get(), nullptr), ZQ_OK);
        double m[16];
        EXPECT_EQ(zqGetLayerMatrix(r, 0, m), ZQ_OK);
        EXPECT_EQ(zqInvertMatrix4(m), ZQ_OK);
        EXPECT_EQ(zqSetModelViewMatrix(r, m), ZQ_OK);
        const double pad = (w - n) / 2.0;
        EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -0.5 - pad, n - 0.5 + pad, -0.5 - pad,
                                         n - 0.5 + pad, -1000, 1000),
                  ZQ_OK);
        EXPECT_EQ(zqSetRendererFrameBuffer(r, frame.data(), w, w, w * 4), ZQ_OK);
    }

    ZqRenderer *get() { return renderer.get(); }

    // A second volume of the same size on a new layer, moved by (dx, dy, dz)
    // of its voxels.
    int32_t addLayer(const Values &value, double dx, double dy, double dz)
    {
        ZqRenderer *r = get();
        // zqAddRendererLayer returns the new count, so the new layer's index is one less. The move
        // scales voxel counts by the diagonal m[0], m[5], m[10] of that layer's matrix.
        const int32_t i = zqAddRendererLayer(r) - 1;
        volumes.push_back(EngineVolumes::make(n, n, n, fill(n, value)));
        EXPECT_EQ(zqSetRendererLayer(r, i, volumes.back().get(), nullptr), ZQ_OK);
        double m[16];
        EXPECT_EQ(zqGetLayerMatrix(r, i, m), ZQ_OK);
        double shift[16];
        zqTranslationMatrix4(shift, dx * m[0], dy * m[5], dz * m[10]);
        EXPECT_EQ(zqSetLayerMatrix(r, i, shift), ZQ_OK);
        return i;
    }

    // Sets mask 0's opacity one value at a time over the inclusive range. An ASSERT failure here
    // only leaves the helper, not the test.
    void opacity(int32_t layer, int32_t from, int32_t to, float value)
    {
        for (int32_t v = from; v <= to; ++v)
            ASSERT_EQ(zqSetLayerOpacity(get(), layer, 0, v, value), ZQ_OK);
    }
};

// 100 in front of slice 20, 1000 from there on; opaque from 500.
uint16_t slabFrom20(int32_t, int32_t, int32_t z) { return z < 20 ? 100 : 1000; }
uint16_t slabFrom30(int32_t, int32_t, int32_t z) { return z < 30 ? 100 : 1000; }

// Start and end points of one segment: straight down voxel column (24, 24) from slice 0 to slice
// 47 of a 48-voxel cube, a length of 47.
const std::array<float, 6> column = {24, 24, 0, 24, 24, 47};

} // namespace

TEST(SectionIntersection, FindsTheSlabFaceAlongAColumnInEveryForm)
{
    QueryView view(48, slabFrom20);
    view.opacity(0, 500, 1000, 1.0f);
    struct Case
    {
        int32_t layer;
        int32_t maskId;
        bool noOctrees;
    };
    // Every mix of layer 0 or -1 and mask 0 or -1, with and without octrees, must find the same
    // crossing.
    for (const Case &c : {Case {0, 0, false}, Case {-1, -1, false}, Case {0, -1, false}, Case {-1, 0, false},
                          Case {0, 0, true}, Case {-1, -1, true}}) {
        SCOPED_TRACE(testing::Message() << c.layer << " " << c.maskId << " " << c.noOctrees);
        ASSERT_EQ(c.noOctrees ? zqEnableRendererOption(view.get(), ZQ_OPTION_NO_OCTREES)
                              : zqDisableRendererOption(view.get(), ZQ_OPTION_NO_OCTREES),
                  ZQ_OK);
        // The no-octrees option leaves layer 0's base mask with no link tree, which shows the
        // option took effect before the query.
        EXPECT_EQ(view.get()->layers[0].masks[0]->linkTree == nullptr, c.noOctrees);
        float t = 0;
        int32_t layer = -7, id = -7;
        ASSERT_EQ(zqIntersectSection(view.get(), c.layer, c.maskId, 0.5f, 1, column.data(), &t, &layer, &id), ZQ_OK);
        // The slab starts at slice 20, where opacity 1 passes the 0.5 threshold at once. The
        // reported slice is 19, and 19 / 47 is its fraction of the column.
        EXPECT_FLOAT_EQ(t, 19.0f / 47.0f);
        EXPECT_EQ(layer, 0);
        EXPECT_EQ(id, 0);
    }
}

TEST(SectionIntersection, TheWalkReportsTheSliceBeforeTheCrossingAndFloatStepsAMultipleOfOneOverLength)
{
    // Starting 0.6 into slice 0, the walk's crossing slice 19 lies 18.4
    // slices along; unit float steps (sampled half a voxel on) pass the
    // threshold after 18 whole steps.
    QueryView view(48, slabFrom20);
    view.opacity(0, 500, 1000, 1.0f);
    const std::array<float, 6> shifted = {24, 24, 0.6f, 24, 24, 47.6f};
    float t = 0;
    ASSERT_EQ(zqIntersectSection(view.get(), 0, 0, 0.5f, 1, shifted.data(), &t, nullptr, nullptr), ZQ_OK);
    EXPECT_NEAR(t, 18.4f / 47.0f, 1e-6);
    // The same query with octrees off lands on a whole number of unit steps instead.
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_NO_OCTREES), ZQ_OK);
    ASSERT_EQ(zqIntersectSection(view.get(), 0, 0, 0.5f, 1, shifted.data(), &t, nullptr, nullptr), ZQ_OK);
    EXPECT_FLOAT_EQ(t, 18.0f / 47.0f);
}

TEST(SectionIntersection, MissesAndRefusals)
{
    QueryView view(48, slabFrom20);
    view.opacity(0, 500, 1000, 1.0f);
    // Beside the volume, and inside it but short of the slab.
    const std::array<float, 12> segments = {60, 24, 0, 60, 24, 47, 24, 24, 0, 24, 24, 15};
    // Outputs start at 5 so that a miss is seen to overwrite t, layer and id with -1.
    float t[2] = {5, 5};
    int32_t layers[2] = {5, 5}, ids[2] = {5, 5};
    ASSERT_EQ(zqIntersectSection(view.get(), -1, -1, 0.5f, 2, segments.data(), t, layers, ids), ZQ_OK);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(t[k], -1.0f);
        EXPECT_EQ(layers[k], -1);
        EXPECT_EQ(ids[k], -1);
    }

    struct Refusal
    {
        int32_t layer;
        int32_t maskId;
        ZqResult code;
    };
    // Mask id 3 is absent under layer -1 or 0, and layer 1 does not exist in a one-layer view.
    // Layer -2 is refused, though -1 is accepted above.
    for (const Refusal &c : {Refusal {-1, 3, ZQ_BAD_VALUE}, Refusal {0, 3, ZQ_BAD_VALUE},
                             Refusal {1, 0, ZQ_BAD_VALUE}, Refusal {-2, -1, ZQ_BAD_VALUE}}) {
        SCOPED_TRACE(testing::Message() << c.layer << " " << c.maskId);
        EXPECT_EQ(zqIntersectSection(view.get(), c.layer, c.maskId, 0.5f, 1, column.data(), t, nullptr, nullptr),
                  c.code);
    }

    // A hidden mask finds nothing.
    ASSERT_EQ(zqSetLayerMaskVisible(view.get(), 0, 0, 0), ZQ_OK);
    ASSERT_EQ(zqIntersectSection(view.get(), 0, 0, 0.5f, 1, column.data(), t, nullptr, nullptr), ZQ_OK);
    EXPECT_EQ(t[0], -1.0f);
}

TEST(SectionIntersection, TheNearerCrossingOfTwoLayersWins)
{
    // Layer 1's slab starts at its slice 30, moved 20 slices toward the eye:
    // in layer 0's coordinates it begins at 10, in front of layer 0's at 20.
    QueryView view(48, slabFrom20);
    view.opacity(0, 500, 1000, 1.0f);
    const int32_t second = view.addLayer(slabFrom30, 0, 0, -20);
    view.opacity(second, 500, 1000, 1.0f);
    float t = 0;
    int32_t layer = -7, id = -7;
    // Layer 1's slab starts at 30 - 20 = 10 in layer 0's slices. The walk reports slice 9, so t is
    // 9 / 47, with layer 1 and mask 0 as the hit.
    ASSERT_EQ(zqIntersectSection(view.get(), -1, -1, 0.5f, 1, column.data(), &t, &layer, &id), ZQ_OK);
    EXPECT_NEAR(t, 9.0f / 47.0f, 1e-6);
    EXPECT_EQ(layer, second);
    EXPECT_EQ(id, 0);

    // Disabled, layer 1 takes no part.
    ASSERT_EQ(zqSetLayerEnabled(view.get(), second, 0), ZQ_OK);
    ASSERT_EQ(zqIntersectSection(view.get(), -1, -1, 0.5f, 1, column.data(), &t, &layer, &id), ZQ_OK);
    EXPECT_FLOAT_EQ(t, 19.0f / 47.0f);
    EXPECT_EQ(layer, 0);
}

TEST(PixelSegments, RaysMeetTheLayersBoxesInLayerZeroCoordinates)
{
    // A 32-voxel cube in a 48-pixel frame leaves 8 empty pixels on each side.
    QueryView view(32, [](int32_t, int32_t, int32_t) { return uint16_t(100); }, 48);
    double start[3], segment[3];
    // Frame pixel 24 looks down voxel column 16.
    ASSERT_EQ(zqPixelToVolumeSegment(view.get(), 0, 24, 24, start, segment), ZQ_OK);
    // The start is voxel centre (16, 16, 0), and the segment runs 31 along z, from the centre of
    // the first slice to the centre of the last.
    EXPECT_NEAR(start[0], 16, 1e-9);
    EXPECT_NEAR(start[1], 16, 1e-9);
    EXPECT_NEAR(start[2], 0, 1e-9);
    EXPECT_NEAR(segment[2], 31, 1e-5);

    // A pixel beside the volume.
    EXPECT_EQ(zqPixelToVolumeSegment(view.get(), 0, 2, 24, start, segment), ZQ_NO_RESULT);
    // Pixel 2 lies 14 pixels left of pixel 24, at x -6, outside 0..31. The miss leaves start at
    // +infinity and segment at zero.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(start[i], std::numeric_limits<double>::infinity());
        EXPECT_EQ(segment[i], 0.0);
    }

    // A second volume 10 slices further away: all layers run from the nearer
    // entry to the farther exit.
    view.addLayer([](int32_t, int32_t, int32_t) { return uint16_t(100); }, 0, 0, 10);
    // Layer 1 sits 10 slices beyond layer 0, so the union spans 31 + 10 = 41 along z, while layer
    // 1 alone still spans 31.
    ASSERT_EQ(zqPixelToVolumeSegment(view.get(), -1, 24, 24, start, segment), ZQ_OK);
    EXPECT_NEAR(start[2], 0, 1e-5);
    EXPECT_NEAR(segment[2], 41, 1e-4);
    ASSERT_EQ(zqPixelToVolumeSegment(view.get(), 1, 24, 24, start, segment), ZQ_OK);
    EXPECT_NEAR(start[2], 0, 1e-5);
    EXPECT_NEAR(segment[2], 31, 1e-4);

    // The list form and the ray form answer what the single calls do.
    const std::vector<float> xs = {24, 2, 10.5f, 30, 47}, ys = {24, 24, 7.25f, 40, 0};
    // The five pixels mix a hit, the miss at x 2, fractional coordinates and pixels near the frame
    // edges. Each pixel takes three doubles.
    std::vector<double> starts(15), segments(15);
    ASSERT_EQ(zqPixelsToVolumeSegments(view.get(), -1, 5, xs.data(), ys.data(), starts.data(), segments.data()),
              ZQ_OK);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const ZqResult code = zqPixelToVolumeSegment(view.get(), -1, xs[k], ys[k], start, segment);
        // A finite start marks exactly the pixels the single call answers with ZQ_OK, and the two
        // forms must agree bit for bit.
        EXPECT_EQ(code == ZQ_OK, std::isfinite(starts[3 * k]));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(starts[3 * k + i], start[i]);
            EXPECT_EQ(segments[3 * k + i], segment[i]);
        }
        double origin[3], direction[3], rayStart[3], raySegment[3];
        // The ray form builds the same pixel ray explicitly and must give identical doubles.
        ASSERT_EQ(zqGetPixelRay(view.get(), 0, xs[k], ys[k], origin, direction), ZQ_OK);
        ASSERT_EQ(zqRayToVolumeSegment(view.get(), -1, origin, direction, rayStart, raySegment), ZQ_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rayStart[i], start[i]);
            EXPECT_EQ(raySegment[i], segment[i]);
        }
    }
    // Layer 2 does not exist in this two-layer view.
    EXPECT_EQ(zqPixelsToVolumeSegments(view.get(), 2, 1, xs.data(), ys.data(), starts.data(), segments.data()),
              ZQ_BAD_VALUE);
}

TEST(TracedRays, AccumulateOneStepPerStepVector)
{
    // Every voxel is 500, with opacity 0.05 and an unlit white color, so each step inside the
    // volume adds the same amount.
    QueryView view(32, [](int32_t, int32_t, int32_t) { return uint16_t(500); });
    ASSERT_EQ(zqSetLayerOpacity(view.get(), 0, 0, 500, 0.05f), ZQ_OK);
    ASSERT_EQ(zqSetLayerColor(view.get(), 0, 0, ZQ_COLOR_UNLIT, 500, 1, 1, 1), ZQ_OK);
    struct Ray
    {
        std::array<float, 3> origin;
        std::array<float, 3> step;
        std::array<int, 4> bytes;
    };
    // 1 - 0.95^31 over 31 steps; a ray beside the box; a step vector too
    // short to advance along its major axis takes its first step only.
    const std::vector<Ray> rays = {{{0, 16, 16}, {1, 0, 0}, {203, 203, 203, 203}},
                                   {{16, 0, 16}, {0, 1, 0}, {203, 203, 203, 203}},
                                   {{0, 50, 16}, {1, 0, 0}, {0, 0, 0, 0}},
                                   {{0, 16, 16}, {0.00001f, 0, 0}, {13, 13, 13, 13}}};
    std::vector<float> origins, steps;
    for (const Ray &ray : rays) {
        origins.insert(origins.end(), ray.origin.begin(), ray.origin.end());
        steps.insert(steps.end(), ray.step.begin(), ray.step.end());
    }
    // Colors start at 77 so that a ray touching nothing is seen to be written 0.
    std::vector<uint8_t> colors(4 * rays.size(), 77);
    ASSERT_EQ(zqTraceRays(view.get(), 0, 31, origins.data(), steps.data(), colors.data(), int32_t(rays.size())),
              ZQ_OK);
    for (size_t k = 0; k < rays.size(); ++k)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(colors[4 * k + c], rays[k].bytes[c]) << k << " " << c;
    // Layer 1 does not exist.
    EXPECT_EQ(zqTraceRays(view.get(), 1, 31, origins.data(), steps.data(), colors.data(), 1), ZQ_BAD_VALUE);
}

TEST(PointVisibility, OpacityInFrontOfEachPointDecides)
{
    // Faint matter with an opaque slab at slices 12 to 14.
    QueryView view(32, [](int32_t, int32_t, int32_t z) { return uint16_t(z >= 12 && z <= 14 ? 1000 : 100); });
    // Faint values of 100 get opacity 0.05 and the slab's 1000 is fully opaque. A point in front
    // of slice 12 therefore accumulates little, and a point behind it is hidden.
    view.opacity(0, 100, 100, 0.05f);
    view.opacity(0, 500, 1000, 1.0f);
    ZqRenderer *r = view.get();
    struct Point
    {
        std::array<float, 3> at;
        uint8_t visible;
    };
    // The points are: in front of the slab, behind it, in front of the volume at z -5, and two
    // outside the cube in x and y. Only the first and third are visible under a limit of 0.5.
    const std::vector<Point> points = {{{10, 12, 5}, 1},   {{10, 12, 20}, 0}, {{10, 12, -5}, 1},
                                       {{100, 12, 5}, 0}, {{10, -40, 5}, 0}};
    std::vector<float> xyz;
    for (const Point &p : points)
        xyz.insert(xyz.end(), p.at.begin(), p.at.end());
    std::vector<uint8_t> visible(points.size(), 9);
    ASSERT_EQ(zqComputePointsOpacity(r, 0, xyz.data(), visible.data(), int32_t(points.size()), 0.5f, nullptr),
              ZQ_OK);
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(visible[k], points[k].visible) << k;

    // The limit must stay above what accumulates in front of the point, along
    // the ray of the pixel the point falls on.
    const float point[3] = {10, 12, 5};
    double origin[3], direction[3];
    ASSERT_EQ(zqGetPixelRay(r, 0, 10.5f, 12.5f, origin, direction), ZQ_OK);
    // Five faint slices of opacity 0.05 lie between z 0 and the point at 5, so the accumulated
    // value exceeds 0.1.
    const float from[3] = {float(origin[0]), float(origin[1]), 0.0f};
    const float to[3] = {float(origin[0]), float(origin[1]), 5.0f};
    const float opacity = zqPointOpacity(r, 0, from, to);
    ASSERT_GT(opacity, 0.1f);
    uint8_t seen = 9;
    // A limit equal to the accumulated opacity hides the point, and the next float above it shows
    // the point. Visibility therefore needs accumulation strictly below the limit.
    ASSERT_EQ(zqComputePointsOpacity(r, 0, point, &seen, 1, opacity, nullptr), ZQ_OK);
    EXPECT_EQ(seen, 0);
    ASSERT_EQ(zqComputePointsOpacity(r, 0, point, &seen, 1, std::nextafter(opacity, 2.0f), nullptr), ZQ_OK);
    EXPECT_EQ(seen, 1);

    // An offset moves the point toward the eye, in front of the slab.
    const float behind[3] = {10, 12, 20};
    float offset = 10;
    ASSERT_EQ(zqComputePointsOpacity(r, 0, behind, &seen, 1, 0.5f, &offset), ZQ_OK);
    EXPECT_EQ(seen, 1);

    // Under a limit of 0.3 the point at 5 is seen and the one at 11 is not;
    // a plane keeping z >= 8 cuts the first away and leaves only three faint
    // slices in front of the second.
    const float pair[6] = {10, 12, 5, 10, 12, 11};
    uint8_t both[2] = {9, 9};
    ASSERT_EQ(zqComputePointsOpacity(r, 0, pair, both, 2, 0.3f, nullptr), ZQ_OK);
    EXPECT_EQ(both[0], 1);
    EXPECT_EQ(both[1], 0);
    const int32_t plane = zqAddClipPlane(r, 0, 0, 1, 8);
    ASSERT_GE(plane, 0);
    ASSERT_EQ(zqComputePointsOpacity(r, 0, pair, both, 2, 0.3f, nullptr), ZQ_OK);
    EXPECT_EQ(both[0], 0);
    EXPECT_EQ(both[1], 1);
    ASSERT_EQ(zqRemoveClipPlane(r, plane), ZQ_OK);

    // A count of 0 and layer 3 are refused. Adding a layer without a volume then leaves layer 1
    // unbound, which is a state error rather than a bad value.
    EXPECT_EQ(zqComputePointsOpacity(r, 0, point, &seen, 0, 0.5f, nullptr), ZQ_BAD_VALUE);
    EXPECT_EQ(zqComputePointsOpacity(r, 3, point, &seen, 1, 0.5f, nullptr), ZQ_BAD_VALUE);
    ASSERT_EQ(zqAddRendererLayer(r), 2);
    EXPECT_EQ(zqComputePointsOpacity(r, 1, point, &seen, 1, 0.5f, nullptr), ZQ_INVALID_STATE);
}

TEST(MipVoxel, FindsTheUniqueMaximumAlongASegment)
{
    QueryView view(32, [](int32_t x, int32_t y, int32_t z) {
        // One voxel holds 3000 and the rest are 100..112, so the maximum along the row at y 9, z
        // 11 is unique, at x 17.
        return uint16_t(x == 17 && y == 9 && z == 11 ? 3000 : 100 + (x * 7 + y * 3 + z) % 13);
    });
    ZqRenderer *r = view.get();
    view.opacity(0, 100, 3000, 1.0f);
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_MAXIMUM_PROJECTION), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    const float start[3] = {0, 9, 11}, end[3] = {31, 9, 11};
    float f = -1;
    ASSERT_EQ(zqGetMipVoxel(r, ZQ_RENDER_MAXIMUM, 0, 0, start, end, &f), ZQ_OK);
    // The segment runs from x 0 to x 31, so voxel 17 lies 17 / 31 of the way along. Reversed, it
    // is 31 - 17 = 14 steps from the start.
    EXPECT_NEAR(f, 17.0f / 31.0f, 1e-6);
    // From the far end the fraction is measured from there.
    ASSERT_EQ(zqGetMipVoxel(r, ZQ_RENDER_MAXIMUM, 0, 0, end, start, &f), ZQ_OK);
    EXPECT_NEAR(f, 14.0f / 31.0f, 1e-6);

    // A zero-length segment and one at y 40, outside the 32-voxel cube, have no maximum. Mask 4
    // and layer 1 do not exist.
    EXPECT_EQ(zqGetMipVoxel(r, ZQ_RENDER_MAXIMUM, 0, 0, start, start, &f), ZQ_NO_RESULT);
    const float outside[3] = {0, 40, 11}, outsideEnd[3] = {31, 40, 11};
    EXPECT_EQ(zqGetMipVoxel(r, ZQ_RENDER_MAXIMUM, 0, 0, outside, outsideEnd, &f), ZQ_NO_RESULT);
    EXPECT_EQ(zqGetMipVoxel(r, ZQ_RENDER_MAXIMUM, 0, 4, start, end, &f), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetMipVoxel(r, ZQ_RENDER_MAXIMUM, 1, 0, start, end, &f), ZQ_BAD_VALUE);
}

TEST(NearestVisibleVoxels, MatchAScanOfEveryVoxel)
{
    // A few visible voxels scattered through a transparent volume, and the
    // base mask's table deciding what is visible.
    const int32_t n = 24;
    // A hash of the coordinates makes about one voxel in 97 worth 900 and the rest 100..149. Only
    // 900 gets opacity, so those voxels are the visible ones.
    auto value = [](int32_t x, int32_t y, int32_t z) {
        const uint32_t h = uint32_t(x * 73856093) ^ uint32_t(y * 19349663) ^ uint32_t(z * 83492791);
        return uint16_t(h % 97 == 0 ? 900 : 100 + h % 50);
    };
    QueryView view(n, value);
    view.opacity(0, 900, 900, 1.0f);
    std::vector<std::array<int32_t, 3>> visible;
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                if (value(x, y, z) == 900)
                    visible.push_back({x, y, z});
    ASSERT_GT(visible.size(), 20u);

    std::vector<float> points;
    uint32_t seed = 3;
    for (int k = 0; k < 40; ++k)
        for (int a = 0; a < 3; ++a) {
            seed = seed * 1664525u + 1013904223u;
            // Forty points whose coordinates are the top 24 bits of a linear congruential step,
            // scaled into [-4, n + 4), so some points lie outside the volume.
            points.push_back(float(seed >> 8) / float(1 << 24) * (n + 8) - 4);
        }
    // Inside a visible voxel the answer is that voxel.
    const std::array<int32_t, 3> own = visible[visible.size() / 2];
    // The offsets (0.9, 0.1, 0.5) put the point inside voxel own, at 0.4, 0.4 and 0 from its
    // centre.
    points.insert(points.end(), {own[0] + 0.9f, own[1] + 0.1f, own[2] + 0.5f});
    const int32_t count = int32_t(points.size() / 3);
    std::vector<int32_t> voxels(3 * size_t(count), -1);
    std::vector<float> distances(size_t(count), -1);
    ASSERT_EQ(zqFindNearestVisibleVoxels(view.get(), count, points.data(), voxels.data(), distances.data()), ZQ_OK);
    for (int32_t k = 0; k < count; ++k) {
        const float *p = &points[3 * size_t(k)];
        float best = -1;
        for (const auto &v : visible) {
            // Distances are measured to voxel centres at v + 0.5. Only the distance is compared
            // exactly; the reported voxel need only be visible, because equal distances can tie
            // between voxels.
            const float dx = v[0] + 0.5f - p[0], dy = v[1] + 0.5f - p[1], dz = v[2] + 0.5f - p[2];
            const float d = dx * dx + dy * dy + dz * dz;
            if (best < 0 || d < best)
                best = d;
        }
        EXPECT_FLOAT_EQ(distances[k], std::sqrt(best)) << k;
        const int32_t *v = &voxels[3 * size_t(k)];
        ASSERT_EQ(value(v[0], v[1], v[2]), 900) << k;
    }
    EXPECT_EQ(voxels[3 * size_t(count) - 3], own[0]);
    EXPECT_EQ(voxels[3 * size_t(count) - 2], own[1]);
    EXPECT_EQ(voxels[3 * size_t(count) - 1], own[2]);
    // Inside a voxel the distance to its centre is at most half the diagonal, √0.75 ≈ 0.866. Here
    // it is √0.32 ≈ 0.57.
    EXPECT_LE(distances.back(), 0.87f);

    // Points spread over a pool's workers find the same voxels.
    EngineTestPool pool(4);
    zqSetRendererThreadPool(view.get(), pool.pool);
    std::vector<int32_t> pooledVoxels(voxels.size(), -1);
    std::vector<float> pooledDistances(distances.size(), -1);
    ASSERT_EQ(zqFindNearestVisibleVoxels(view.get(), count, points.data(), pooledVoxels.data(), pooledDistances.data()),
              ZQ_OK);
    EXPECT_EQ(pooledVoxels, voxels);
    EXPECT_EQ(pooledDistances, distances);
    zqSetRendererThreadPool(view.get(), nullptr);

    // This query depends on octrees, so switching them off makes it a state error.
    ASSERT_EQ(zqEnableRendererOption(view.get(), ZQ_OPTION_NO_OCTREES), ZQ_OK);
    EXPECT_EQ(zqFindNearestVisibleVoxels(view.get(), count, points.data(), voxels.data(), distances.data()),
              ZQ_INVALID_STATE);
}
