/*
 * Tests contour selection and clip-plane bitmaps on a renderer whose layer 0 shows a test volume
 * in a 64×32 frame. Scene holds the volume, renderer and frame buffer, sets views in voxel
 * coordinates and reads the layer's view-projection as float rows. The main test writes 50 random
 * views, planes and contours to a temporary file, runs a numpy oracle over it and compares every
 * voxel of zqRasterizeContour's bitmaps, computed both serially and on a pool. The other tests
 * check empty and refused contours, clip planes written into whole-volume and box bitmaps, contour
 * cuts into layer masks and bitmaps with and without inversion, and cancellation through the
 * progress callback.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/ContourRaster.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "../EngineTestPool.h"
#include "../EngineVolumes.h"
#include "../NumpyOracle.h"
#include "MaskBitmaps.h"

#include <QTemporaryFile>
#include <QTextStream>

#include "VoxelLookAt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using MaskBitmaps::Size;

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using Words = std::vector<uint32_t>;

// The frame is twice as wide as it is high, matching both frusta set in Scene::view.
constexpr int32_t frameWidth = 64;
constexpr int32_t frameHeight = 32;

// The rule on every voxel centre, in single precision and in the order the
// engine computes: a voxel is kept by a plane unless it lies wholly on its
// removed side; its clip w must be positive and its normalised point lie
// strictly inside the contour by the even-odd rule, crossings counted on
// the ray towards larger y, a point on an edge or vertex being outside.
const char *selectionOracle = R"(
import sys
import numpy as np
f32 = np.float32
sx, sy, sz = (int(v) for v in sys.argv[2:5])
z, y, x = np.meshgrid(np.arange(sz), np.arange(sy), np.arange(sx), indexing='ij')
x = x.astype(f32).ravel(); y = y.astype(f32).ravel(); z = z.astype(f32).ravel()

def point_class(px, py, P):
    n = len(P)
    parity = np.zeros(px.shape, bool)
    boundary = np.zeros(px.shape, bool)
    skip = np.full(px.shape, -1)
    for i in range(n):
        prev, cur = P[(i - 1) % n], P[i]
        a = ~boundary & (skip < i)
        a &= ~((py > prev[1]) & (py > cur[1]))
        a &= ~((px < min(prev[0], cur[0])) | (px > max(prev[0], cur[0])))
        if prev[0] == cur[0]:
            boundary |= a & ((py >= prev[1]) | (py >= cur[1]))
            continue
        a &= px != prev[0]
        v = a & (px == cur[0])
        on = v & (py == cur[1]); boundary |= on; v &= ~on
        last, stop = i, (i - 1) % n
        while (last + 1) % n != stop and (last + 1) % n != i and P[(last + 1) % n][0] == cur[0]:
            last += 1
        yend, nxt = P[last % n][1], P[(last + 1) % n]
        skip = np.where(v, last, skip)
        v &= ~((py > cur[1]) & (py > yend))
        on = v & ((py >= yend) | (py >= cur[1])); boundary |= on; v &= ~on
        if f32(prev[0] - cur[0]) * f32(nxt[0] - cur[0]) < f32(0):
            parity ^= v & (py < yend)
        g = a & (px != cur[0])
        ye = prev[1] + (px - prev[0]) * (cur[1] - prev[1]) / (cur[0] - prev[0])
        on = g & (py == ye); boundary |= on
        parity ^= g & ~on & (py < ye)
    return np.where(boundary, 2, parity.astype(int))

out = sys.stdout.buffer
lines = open(sys.argv[1]).read().split('\n')
k = 0
while k < len(lines) and lines[k]:
    n, w, h = (int(v) for v in lines[k].split()); k += 1
    pts = np.array(lines[k].split(), dtype=np.float64).reshape(-1, 2); k += 1
    rows = np.array(lines[k].split(), dtype=f32); k += 1
    planes = np.array(lines[k].split(), dtype=f32).reshape(-1, 4); k += 1
    keep = np.ones(x.shape, bool)
    for p in planes:
        s = p[0] * x + p[1] * y + p[2] * z
        r = (abs(p[0]) + abs(p[1]) + abs(p[2])) / f32(2)
        keep &= ~(p[3] > s + r)
    wv = rows[12] * x + rows[13] * y + rows[14] * z + rows[15]
    vis = wv > 0
    inv = f32(1) / np.where(vis, wv, f32(1))
    px = (rows[0] * x + rows[1] * y + rows[2] * z + rows[3]) * inv
    py = (rows[4] * x + rows[5] * y + rows[6] * z + rows[7]) * inv
    P = np.stack([(pts[:, 0] * 2.0 / w - 1.0), (pts[:, 1] * 2.0 / h - 1.0)], axis=1).astype(f32)
    inside = np.zeros(x.shape, bool)
    idx = np.nonzero(keep & vis)[0]
    inside[idx] = point_class(px[idx], py[idx], P) == 1
    out.write((keep & vis & inside).astype(np.uint8).tobytes())
)";

// size gives the bitmap layout, its word count and row pitch, that select allocates and the tests
// read bits with.
struct Scene
{
    EngineVolumes::VolumeHandle volume;
    RendererHandle renderer;
    std::vector<uint32_t> pixels;
    Size size;

    explicit Scene(const Size &s)
        : volume(EngineVolumes::make(s.x, s.y, s.z))
        , renderer(zqCreateRenderer(nullptr), zqDestroyRenderer)
        , pixels(size_t(frameWidth) * frameHeight)
        , size(s)
    {
        EXPECT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
        // The stride is in bytes: four per 32-bit pixel.
        EXPECT_EQ(zqSetRendererFrameBuffer(renderer.get(), pixels.data(), frameWidth, frameHeight, 4 * frameWidth),
                  ZQ_OK);
    }

    // The layer's view becomes the given view of voxel coordinates.
    void view(const double eye[3], const double target[3], const double up[3], bool perspective)
    {
        double voxelView[16];
        // Composing the voxel look-at with the inverse of the layer matrix cancels the layer's own
        // transform once the renderer applies it, so the model-view set below places voxels as the
        // look-at asks.
        voxelLookAt(eye, target, up, voxelView);
        double layer[16];
        ASSERT_EQ(zqGetLayerMatrix(renderer.get(), 0, layer), ZQ_OK);
        ASSERT_EQ(zqInvertMatrix4(layer), ZQ_OK);
        double modelView[16];
        zqMultiplyMatrix4(modelView, voxelView, layer);
        ASSERT_EQ(zqSetModelViewMatrix(renderer.get(), modelView), ZQ_OK);
        // Perspective: near 0.5, far 300, 1.2 by 0.6 at the near plane, the frame's 2:1 ratio.
        // Parallel: 64 × 32 units over 64 × 32 pixels, one unit per pixel, with depth ±200 so an
        // eye 120 units out still takes in the whole volume.
        if (perspective)
            ASSERT_EQ(zqSetProjectionFrustum(renderer.get(), ZQ_PROJECTION_PERSPECTIVE, -0.6, 0.6, -0.3, 0.3, 0.5, 300.0),
                      ZQ_OK);
        else
            ASSERT_EQ(zqSetProjectionFrustum(renderer.get(), ZQ_PROJECTION_PARALLEL, -32.0, 32.0, -16.0, 16.0, -200.0,
                                             200.0),
                      ZQ_OK);
    }

    // Checks the result code against expected and returns the bitmap whatever the outcome, so
    // refusals can be seen to leave it empty.
    Words select(const std::vector<double> &points, ZqResult expected = ZQ_OK)
    {
        // The bitmap starts zeroed; an empty contour goes in as a null pointer with zero points.
        Words bitmap(size_t(size.words()), 0u);
        EXPECT_EQ(zqRasterizeContour(renderer.get(), 0, points.empty() ? nullptr : points.data(),
                                     int32_t(points.size() / 2), bitmap.data()),
                  expected);
        return bitmap;
    }

    // rows is the float form of the layer's view-projection that zqProjectVoxel takes and the
    // oracle reads; readRows must follow every view change.
    float rows[16];
    void readRows()
    {
        double m[16];
        ASSERT_EQ(zqGetLayerViewProjectionMatrix(renderer.get(), 0, m), ZQ_OK);
        for (int k = 0; k < 16; ++k)
            rows[k] = float(m[k]);
    }
};

} // namespace

TEST(ContourSelection, RandomContoursEqualTheRuleOnEveryVoxel)
{
    const Size size {40, 36, 28};
    Scene scene(size);
    EngineTestPool pool(4);
    std::mt19937 generator(2024);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> pointCount(3, 40);
    // The middle of the voxel centres 0..39, 0..35 and 0..27.
    const double centre[3] = {19.5, 17.5, 13.5};

    // The cases go to a temporary file the oracle reads by name.
    QTemporaryFile cases;
    ASSERT_TRUE(cases.open());
    QTextStream text(&cases);
    text.setRealNumberPrecision(17);
    std::vector<uint8_t> selected;
    std::vector<int32_t> handles;
    for (int32_t k = 0; k < 50; ++k) {
        // Odd k is perspective, bit 1 of k puts the eye inside the volume, (k / 4) % 4 gives 0 to
        // 3 planes, every eighth contour is long and two in three get vertices on projected
        // voxels.
        const bool perspective = k % 2 == 1;
        const bool eyeInside = (k / 2) % 2 == 1;
        double eye[3];
        double target[3];
        double direction[3] = {unit(generator), unit(generator), unit(generator)};
        const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]
                                        + direction[2] * direction[2]);
        for (int a = 0; a < 3; ++a) {
            direction[a] /= length;
            if (eyeInside) {
                // Inside: the eye lies within ±80% of the centre on each axis and looks one unit
                // along the random direction.
                eye[a] = centre[a] + 0.4 * unit(generator) * 2.0 * centre[a];
                target[a] = eye[a] + direction[a];
            } else {
                // Outside: the eye is 70 (perspective) or 120 (parallel) units back along the
                // direction, aimed within 3 units of the centre.
                eye[a] = centre[a] - (perspective ? 70.0 : 120.0) * direction[a];
                target[a] = centre[a] + 3.0 * unit(generator);
            }
        }
        const double up[3] = {unit(generator), unit(generator), unit(generator)};
        scene.view(eye, target, up, perspective);
        scene.readRows();

        // Planes of the previous case are removed first, so each case has only its own.
        for (const int32_t handle : handles)
            ASSERT_EQ(zqRemoveClipPlane(scene.renderer.get(), handle), ZQ_OK);
        handles.clear();
        for (int32_t p = 0; p < (k / 4) % 4; ++p) {
            const float n[3] = {float(unit(generator)), float(unit(generator)), float(unit(generator))};
            const float through[3] = {float(centre[0] * (1.0 + 0.6 * unit(generator))),
                                      float(centre[1] * (1.0 + 0.6 * unit(generator))),
                                      float(centre[2] * (1.0 + 0.6 * unit(generator)))};
            // The offset n·through makes the plane pass through a point within 60% of the centre
            // on each axis.
            handles.push_back(zqAddClipPlane(scene.renderer.get(), n[0], n[1], n[2],
                                             n[0] * through[0] + n[1] * through[1] + n[2] * through[2]));
        }

        std::vector<double> points;
        // Every eighth contour is long: a zigzag across or along the frame,
        // or long edges in all directions, whose point tests go through the
        // edge grid's spanning edges.
        const int32_t kind = k % 8 == 7 ? 1 + (k / 8) % 3 : 0;
        const int32_t n = kind ? 600 : pointCount(generator);
        for (int32_t i = 0; i < n; ++i) {
            const double along = double(i) / n + 0.002 * unit(generator);
            const double across = (i % 2 ? 0.9 : -0.9) + 0.05 * unit(generator);
            // u and v span about [-0.65, 0.65] of the frame around its middle: kind 1 runs along x
            // with v zigzagging near ±0.585, kind 2 swaps the axes, otherwise both are random. So
            // points can fall up to 15% outside the frame.
            const double u = kind == 1 ? along * 1.3 - 0.65 : kind == 2 ? across * 0.65 : 0.65 * unit(generator);
            const double v = kind == 1 ? across * 0.65 : kind == 2 ? along * 1.3 - 0.65 : 0.65 * unit(generator);
            points.push_back(frameWidth * (0.5 + u));
            points.push_back(frameHeight * (0.5 + v));
        }
        // Some vertices on projected voxel centres, in pairs whose edge runs
        // through the projection of the voxel between them.
        if (k % 3 != 2) {
            // a stays at least 2 from every face, so a ± 2·step is still a voxel; step moves x and
            // y by -1, 0 or 1 and z always by 1.
            std::uniform_int_distribution<int32_t> vx(2, size.x - 3), vy(2, size.y - 3), vz(2, size.z - 3);
            for (int32_t i = 0; i + 1 < n; i += 3) {
                const int32_t a[3] = {vx(generator), vy(generator), vz(generator)};
                const int32_t step[3] = {int32_t(generator() % 3) - 1, int32_t(generator() % 3) - 1, 1};
                ZqContourPoint first;
                ZqContourPoint last;
                // If either end fails to project the pair is skipped and the random points stay.
                if (!zqProjectVoxel(scene.rows, float(a[0] - 2 * step[0]), float(a[1] - 2 * step[1]),
                                    float(a[2] - 2 * step[2]), &first)
                    || !zqProjectVoxel(scene.rows, float(a[0] + 2 * step[0]), float(a[1] + 2 * step[1]),
                                       float(a[2] + 2 * step[2]), &last))
                    continue;
                // Normalised coordinates go back to pixels as (p + 1) × size / 2, the inverse of
                // the oracle's p × 2 / size - 1. Projection maps the segment from first to last
                // onto a line through a's projection, so edge i to i + 1 runs through voxel a's
                // centre on screen.
                points[2 * size_t(i)] = (double(first.x) + 1.0) * frameWidth / 2.0;
                points[2 * size_t(i) + 1] = (double(first.y) + 1.0) * frameHeight / 2.0;
                points[2 * size_t(i) + 2] = (double(last.x) + 1.0) * frameWidth / 2.0;
                points[2 * size_t(i) + 3] = (double(last.y) + 1.0) * frameHeight / 2.0;
            }
        }

        const Words bitmap = scene.select(points);
        // The workers share the cells out and must find the same voxels.
        zqSetRendererThreadPool(scene.renderer.get(), pool.pool);
        EXPECT_EQ(scene.select(points), bitmap) << "contour " << k << " on the pool";
        // Detached again so the next serial select runs without it, and so the renderer does not
        // keep the pool, which is destroyed before the scene.
        zqSetRendererThreadPool(scene.renderer.get(), nullptr);
        // One byte per voxel, x fastest, then y, then z: the order the oracle writes.
        for (int32_t z = 0; z < size.z; ++z)
            for (int32_t y = 0; y < size.y; ++y)
                for (int32_t x = 0; x < size.x; ++x)
                    selected.push_back(MaskBitmaps::bit(bitmap, MaskBitmaps::bitOf(size, x, y, z)) ? 1 : 0);
        // Each row is two words; bits 8 to 31 of the second word are x 40 to 63, padding that must
        // stay clear.
        for (int64_t w = 0; w < size.words(); w += size.wordsPerRow())
            EXPECT_EQ(bitmap[size_t(w + 1)] >> (size.x - 32), 0u) << "padding";

        // The case format the oracle reads: "n w h", the pixel points, the 16 rows, then 4 values
        // per plane. Points are written with 17 digits so the doubles read back exactly; rows and
        // planes with 9, enough for floats.
        text << n << ' ' << frameWidth << ' ' << frameHeight << '\n';
        for (double v : points)
            text << v << ' ';
        text << '\n';
        text.setRealNumberPrecision(9);
        for (float v : scene.rows)
            text << v << ' ';
        text << '\n';
        // The returned buffer holds 4 floats per plane, one plane per handle, and is released with
        // zqFree.
        float *planes = zqGetLayerClipPlanes(scene.renderer.get(), 0);
        for (size_t p = 0; p < 4 * handles.size(); ++p)
            text << planes[p] << ' ';
        zqFree(planes);
        text << '\n';
        text.setRealNumberPrecision(17);
    }
    text.flush();

    const QByteArray expected = NumpyOracle::run(
        selectionOracle, {cases.fileName(), QString::number(size.x), QString::number(size.y), QString::number(size.z)});
    // The oracle writes one byte per voxel for each of the 50 cases, in case order.
    ASSERT_EQ(size_t(expected.size()), selected.size());
    const int64_t voxels = int64_t(size.x) * size.y * size.z;
    const auto *reference = reinterpret_cast<const uint8_t *>(expected.constData());
    // Mismatches are counted per contour, with the selected count in the message.
    for (int32_t k = 0; k < 50; ++k) {
        int64_t differing = 0;
        int64_t count = 0;
        for (int64_t v = 0; v < voxels; ++v) {
            differing += selected[size_t(k * voxels + v)] != reference[k * voxels + v];
            count += selected[size_t(k * voxels + v)];
        }
        EXPECT_EQ(differing, 0) << "contour " << k << " selects " << count;
    }
}

TEST(ContourSelection, NoContourPlanesAloneAndRefusedContours)
{
    // 33 voxels wide, so a row takes two words with 31 padding bits in the second.
    const Size size {33, 5, 4};
    Scene scene(size);
    const double eye[3] = {16.0, 2.0, -50.0};
    const double target[3] = {16.0, 2.0, 2.0};
    const double up[3] = {0.0, 1.0, 0.0};
    // A parallel view along +z from z = -50, centred on the volume at one unit per pixel, so every
    // voxel projects inside the frame.
    scene.view(eye, target, up, false);

    // No contour and no plane: every voxel, and no padding bit.
    Words all(size_t(size.words()), 0u);
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x)
                MaskBitmaps::setBit(all, MaskBitmaps::bitOf(size, x, y, z));
    EXPECT_EQ(scene.select({}), all);
    // A contour along the frame's edges takes every voxel projected inside.
    EXPECT_EQ(scene.select({0.0, 0.0, 64.0, 0.0, 64.0, 32.0, 0.0, 32.0}), all);

    // One or two points are refused; a renderer without frame has nothing
    // to convert the points with.
    EXPECT_EQ(scene.select({1.0, 1.0}, ZQ_BAD_VALUE), Words(all.size(), 0u));
    EXPECT_EQ(scene.select({1.0, 1.0, 5.0, 5.0}, ZQ_BAD_VALUE), Words(all.size(), 0u));
    // Removing the frame buffer leaves the renderer with no frame size.
    ASSERT_EQ(zqSetRendererFrameBuffer(scene.renderer.get(), nullptr, 0, 0, 0), ZQ_OK);
    EXPECT_EQ(scene.select({1.0, 1.0, 5.0, 5.0, 1.0, 9.0}, ZQ_INVALID_STATE), Words(all.size(), 0u));
    // An empty contour needs no conversion and still selects every voxel without a frame.
    EXPECT_EQ(scene.select({}), all);

    // A plane keeping y <= 2: the rows above are left out.
    const int32_t handle = zqAddClipPlane(scene.renderer.get(), 0.0f, -1.0f, 0.0f, -2.0f);
    Words lower(size_t(size.words()), 0u);
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y <= 2; ++y)
            for (int32_t x = 0; x < size.x; ++x)
                MaskBitmaps::setBit(lower, MaskBitmaps::bitOf(size, x, y, z));
    EXPECT_EQ(scene.select({}), lower);
    // A plane removing the whole volume: nothing selected, bitmap untouched.
    ASSERT_EQ(zqSetClipPlane(scene.renderer.get(), handle, 0.0f, 0.0f, 1.0f, 50.0f), ZQ_OK);
    Words untouched(size_t(size.words()), 0x01010101u);
    EXPECT_EQ(zqRasterizeContour(scene.renderer.get(), 0, nullptr, 0, untouched.data()), ZQ_OK);
    EXPECT_EQ(untouched, Words(all.size(), 0x01010101u));
}

TEST(ContourSelection, ClipPlanesToBoxBitmaps)
{
    const Size size {37, 10, 6};
    Scene scene(size);
    ZqRenderer *renderer = scene.renderer.get();
    // The box spans x 2 to 30, y 1 to 8 and z 0 to 5: 29 × 8 × 6 voxels.
    const int32_t box[6] = {2, 1, 0, 30, 8, 5};
    const int32_t width = 29;
    const int32_t height = 8;
    // at gives the box-bitmap bit of voxel (x, y, z): rows of pitch bits, height rows per slice,
    // counted from the box's low corner.
    auto at = [&](int64_t pitch, int32_t x, int32_t y, int32_t z) {
        return pitch * ((int64_t(z) - box[2]) * height + (y - box[1])) + (x - box[0]);
    };

    // 29 × 8 × 6 = 1392 bits fill 43.5 words, hence 44.
    Words bits(size_t(width * height * 6 / 32 + 1), 0u);
    // With this box a pitch of 30 is refused while the box width 29, 32 and 64 are accepted later
    // in the test; ZQ_BITS_COPY is refused as a mode here.
    EXPECT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_SET, bits.data(), box, 30), ZQ_BAD_VALUE);
    EXPECT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_COPY, bits.data(), box, width), ZQ_BAD_VALUE);
    // No plane: 1102 sets every box voxel, 1103 keeps everything.
    ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_SET, bits.data(), box, width), ZQ_OK);
    for (int64_t b = 0; b < int64_t(width) * height * 6; ++b)
        ASSERT_TRUE(MaskBitmaps::bit(bits, b));

    // Keeps the rows y <= 4: the upper rows of the box are left unset by
    // 1102 and cleared by 1103, in the box width only.
    const int32_t handle = zqAddClipPlane(renderer, 0.0f, -1.0f, 0.0f, -4.2f);
    std::fill(bits.begin(), bits.end(), 0u);
    ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_SET, bits.data(), box, width), ZQ_OK);
    // 32 × 8 × 6 bits exactly, 48 words, one per box row.
    Words padded(size_t(32 * height * 6 / 32), ~0u);
    ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_CLEAR, padded.data(), box, 32), ZQ_OK);
    for (int32_t z = 0; z <= 5; ++z)
        for (int32_t y = 1; y <= 8; ++y) {
            for (int32_t x = 2; x <= 30; ++x) {
                ASSERT_EQ(MaskBitmaps::bit(bits, at(width, x, y, z)), y <= 4) << x << "," << y << "," << z;
                ASSERT_EQ(MaskBitmaps::bit(padded, at(32, x, y, z)), y <= 4) << x << "," << y << "," << z;
            }
            // x 31 to 33 are pitch bits 29 to 31 past the box width, which ZQ_BITS_CLEAR must
            // leave set.
            for (int32_t x = 31; x <= 33; ++x)
                ASSERT_TRUE(MaskBitmaps::bit(padded, at(32, x, y, z)));
        }

    // Random planes over the whole volume follow the per-voxel rule.
    std::mt19937 generator(12);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const int32_t whole[6] = {0, 0, 0, size.x - 1, size.y - 1, size.z - 1};
    for (int32_t trial = 0; trial < 20; ++trial) {
        ASSERT_EQ(zqSetClipPlane(renderer, handle, unit(generator), unit(generator), unit(generator),
                                 10.0f * unit(generator)),
                  ZQ_OK);
        float *planes = zqGetLayerClipPlanes(renderer, 0);
        Words selected(size_t(size.words()), 0u);
        ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_SET, selected.data(), whole, 64), ZQ_OK);
        Words kept(size_t(size.words()), ~0u);
        ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_CLEAR, kept.data(), whole, 64), ZQ_OK);
        for (int32_t z = 0; z < size.z; ++z)
            for (int32_t y = 0; y < size.y; ++y)
                for (int32_t x = 0; x < size.x; ++x) {
                    // s is the plane function at the voxel centre and r is how far it can rise
                    // over the voxel's half-extent, so s + r >= d keeps any voxel that reaches the
                    // kept side.
                    const double s = double(planes[0]) * x + double(planes[1]) * y + double(planes[2]) * z;
                    const double r = (std::fabs(planes[0]) + std::fabs(planes[1]) + std::fabs(planes[2])) / 2.0;
                    const bool inside = s + r >= planes[3];
                    const int64_t b = MaskBitmaps::bitOf(size, x, y, z);
                    ASSERT_EQ(MaskBitmaps::bit(selected, b), inside) << trial << ": " << x << "," << y << "," << z;
                    // Clearing into all ones must give the same bits as setting into zeros.
                    ASSERT_EQ(MaskBitmaps::bit(kept, b), inside) << trial << ": " << x << "," << y << "," << z;
                }
        // The whole-volume 1102 form and the box-width 1103 form agree.
        Words intoVolume(size_t(size.words()), 0u);
        ASSERT_EQ(zqClipPlanesIntoVolumeBitmap(renderer, 0, intoVolume.data()), ZQ_OK);
        EXPECT_EQ(intoVolume, selected) << trial;
        Words boxWide(size_t(width * height * 6 / 32 + 1), ~0u), boxGeneral = boxWide;
        // zqClipPlanesOutOfBoxBitmap takes no pitch and must match the general form at the box
        // width.
        ASSERT_EQ(zqClipPlanesOutOfBoxBitmap(renderer, 0, boxWide.data(), box), ZQ_OK);
        ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_CLEAR, boxGeneral.data(), box, width), ZQ_OK);
        EXPECT_EQ(boxWide, boxGeneral) << trial;
        // A slice inside every plane or outside one has every voxel so.
        for (int32_t z = 0; z < size.z; ++z) {
            // Only the results 0 (whole slice kept) and 1 (whole slice removed) are checked; any
            // other value makes no claim.
            const int32_t slice = zqClipSliceAgainstPlanes(planes, 1, size.x, size.y, z);
            int32_t in = 0;
            for (int32_t y = 0; y < size.y; ++y)
                for (int32_t x = 0; x < size.x; ++x)
                    in += MaskBitmaps::bit(selected, MaskBitmaps::bitOf(size, x, y, z));
            if (slice == 0) {
                EXPECT_EQ(in, size.x * size.y) << trial << ": " << z;
            } else if (slice == 1) {
                EXPECT_EQ(in, 0) << trial << ": " << z;
            }
        }
        zqFree(planes);
    }

    // Prepared planes: flat ones keep their row test, others their bound.
    ZqPreparedClipPlane prepared;
    // An x coefficient of 5e-7 counts as flat.
    const float flat[4] = {0.0000005f, -1.0f, 0.5f, 2.0f};
    zqPrepareClipPlane(flat, &prepared);
    EXPECT_TRUE(prepared.flat);
    // Flat: the value keeps b, c, d plus half the x coefficient (2 + 2.5e-7), and (|b| + |c|) / 2
    // = (1 + 0.5) / 2 = 0.75.
    EXPECT_EQ(std::vector<float>(prepared.value, prepared.value + 4),
              (std::vector<float>{-1.0f, 0.5f, 2.0f + 0.00000025f, 0.75f}));
    const float slanted[4] = {-0.5f, 0.25f, -0.25f, 3.0f};
    zqPrepareClipPlane(slanted, &prepared);
    EXPECT_FALSE(prepared.flat);
    // Slanted: a, b, c, then d - (|a| + |b| + |c|) / 2 = 3 - 0.5 = 2.5.
    EXPECT_EQ(std::vector<float>(prepared.value, prepared.value + 4),
              (std::vector<float>{-0.5f, 0.25f, -0.25f, (-0.5f - 0.25f - 0.25f) / 2.0f + 3.0f}));
    // With no planes a slice comes out 0, wholly kept.
    EXPECT_EQ(zqClipSliceAgainstPlanes(nullptr, 0, 4, 4, 0), 0);
    // z + 0.5 >= 40 holds for no z, so every voxel is removed.
    ASSERT_EQ(zqSetClipPlane(renderer, handle, 0.0f, 0.0f, 1.0f, 40.0f), ZQ_OK);
    Words everything(size_t(size.words()), ~0u);
    // Clearing into all ones with pitch 64: each row's first word becomes 0, and the second keeps
    // only bits 5 to 31 set, x 37 to 63, past the volume's width.
    ASSERT_EQ(zqClipPlanesToBoxBitmap(renderer, 0, ZQ_BITS_CLEAR, everything.data(), whole, 64), ZQ_OK);
    // Every box voxel, only the box's width of each row.
    for (size_t w = 0; w < everything.size(); w += 2)
        ASSERT_EQ(everything[w] == 0u && everything[w + 1] == 0xFFFFFFE0u, true) << w;
}

TEST(ContourSelection, ContourEditsCutTheSelectionOrItsComplement)
{
    const Size size {35, 12, 9};
    Scene scene(size);
    ZqRenderer *renderer = scene.renderer.get();
    ZqVolume *volume = scene.volume.get();
    const double eye[3] = {17.0, 6.0, 60.0};
    const double lookedAt[3] = {17.0, 6.0, 4.0};
    const double up[3] = {0.0, 1.0, 0.0};
    // Perspective from z = 60 straight above the volume's middle.
    scene.view(eye, lookedAt, up, true);
    const std::vector<double> triangle = {10.0, 4.0, 50.0, 8.0, 20.0, 28.0};
    // The reference selection of the triangle must not be empty.
    const Words selection = scene.select(triangle);
    ASSERT_NE(selection, Words(selection.size(), 0u));

    for (const uint32_t flags : {0u, uint32_t(ZQ_EDIT_INVERT)}) {
        SCOPED_TRACE(flags);
        // Without flags the expected bits are the selection; with ZQ_EDIT_INVERT they are its
        // complement over the volume's voxels, padding left clear.
        Words expected(selection.size(), 0u);
        for (int32_t z = 0; z < size.z; ++z)
            for (int32_t y = 0; y < size.y; ++y)
                for (int32_t x = 0; x < size.x; ++x) {
                    const int64_t b = MaskBitmaps::bitOf(size, x, y, z);
                    if (MaskBitmaps::bit(selection, b) != (flags != 0))
                        MaskBitmaps::setBit(expected, b);
                }
        ZqMask *made = nullptr;
        // The cut returns a new mask record through made, owned from here on by the RecordHandle;
        // the layer's first mask then holds the expected bits.
        ASSERT_EQ(zqCutLayerMaskByContour(renderer, volume, 0, triangle.data(), 3, &made, flags), ZQ_OK);
        MaskBitmaps::RecordHandle record(made);
        Words bits(selection.size(), 0u);
        ASSERT_EQ(zqGetLayerMaskBits(renderer, 0, 0, bits.data()), ZQ_OK);
        EXPECT_EQ(bits, expected);
        // Applying the record leaves the layer's first mask with no bits.
        ASSERT_EQ(zqApplyLayerMask(renderer, volume, 0, record.get()), ZQ_OK);
        EXPECT_EQ(renderer->layers[0].masks[0]->bits, nullptr);

        Words target(selection.size(), 0u);
        // The same cut written into a caller's bitmap, again returning its own record.
        ASSERT_EQ(zqCutBitmapByContour(target.data(), renderer, volume, triangle.data(), 3, &made, flags), ZQ_OK);
        MaskBitmaps::RecordHandle bitmapRecord(made);
        EXPECT_EQ(target, expected);
    }

    Words target(selection.size(), 0u);
    ZqMask *made = nullptr;
    // Refused: two points, and a 4×4×4 volume other than the layer's; the target stays zero and
    // the layer mask still has no bits.
    EXPECT_EQ(zqCutBitmapByContour(target.data(), renderer, volume, triangle.data(), 2, &made, 0), ZQ_BAD_VALUE);
    EngineVolumes::VolumeHandle other = EngineVolumes::make(4, 4, 4);
    EXPECT_EQ(zqCutBitmapByContour(target.data(), renderer, other.get(), triangle.data(), 3, &made, 0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqCutLayerMaskByContour(renderer, volume, 0, triangle.data(), 2, &made, 0), ZQ_BAD_VALUE);
    EXPECT_EQ(target, Words(selection.size(), 0u));
    EXPECT_EQ(renderer->layers[0].masks[0]->bits, nullptr);
}

namespace {

// The workers poll the callback concurrently, hence the atomic counter.
struct StopAfter
{
    std::atomic<int32_t> polls {0};
    int32_t allowed;
};

int32_t stopAfter(void *data)
{
    auto *stop = static_cast<StopAfter *>(data);
    // fetch_add returns the count before this poll, so the first allowed polls continue and the
    // next asks to stop: with allowed 3, polls 0 to 2 return 0 and poll 3 returns 1; with 0 the
    // first poll stops.
    return stop->polls.fetch_add(1) >= stop->allowed ? 1 : 0;
}

} // namespace

TEST(ContourSelection, AContourCutStopsWhenTheProgressCallbackAsksAndLeavesTheMask)
{
    const Size size {64, 48, 40};
    Scene scene(size);
    EngineTestPool pool(4);
    ZqRenderer *renderer = scene.renderer.get();
    ZqVolume *volume = scene.volume.get();
    const double eye[3] = {31.5, 23.5, 200.0};
    const double lookedAt[3] = {31.5, 23.5, 19.5};
    const double up[3] = {0.0, 1.0, 0.0};
    // Parallel view down -z from z = 200, centred on the volume.
    scene.view(eye, lookedAt, up, false);
    // A dense zigzag over the frame: many outline voxels to test.
    std::vector<double> zigzag;
    // 2000 points from x 1 to 63 with y alternating between 1 and 31.
    for (int32_t i = 0; i < 2000; ++i) {
        zigzag.push_back(1.0 + (frameWidth - 2.0) * i / 2000.0);
        zigzag.push_back(i % 2 ? frameHeight - 1.0 : 1.0);
    }
    const std::vector<double> triangle = {4.0, 4.0, 60.0, 8.0, 20.0, 28.0};
    ZqMask *made = nullptr;
    // A first cut gives the layer a mask whose bits every canceled cut must leave unchanged.
    ASSERT_EQ(zqCutLayerMaskByContour(renderer, volume, 0, triangle.data(), 3, &made, 0), ZQ_OK);
    MaskBitmaps::RecordHandle first(made);
    Words before(size_t(size.words()), 0u);
    ASSERT_EQ(zqGetLayerMaskBits(renderer, 0, 0, before.data()), ZQ_OK);

    // The same checks run serially, then on the pool.
    for (ZqThreadPool *threads : {static_cast<ZqThreadPool *>(nullptr), pool.pool}) {
        zqSetRendererThreadPool(renderer, threads);
        for (const int32_t allowed : {0, 3, 40}) {
            SCOPED_TRACE(allowed);
            StopAfter stop;
            stop.allowed = allowed;
            zqSetProgressCallback(renderer, stopAfter, &stop);
            made = nullptr;
            // A canceled cut returns ZQ_CANCELED and makes no record.
            EXPECT_EQ(zqCutLayerMaskByContour(renderer, volume, 0, zigzag.data(), 2000, &made, 0), ZQ_CANCELED);
            EXPECT_EQ(made, nullptr);
            zqFree(made);
            // Once asked, the workers stop polling within a cell or a row.
            EXPECT_LT(stop.polls.load(), allowed + 64);
            Words after(size_t(size.words()), 0u);
            ASSERT_EQ(zqGetLayerMaskBits(renderer, 0, 0, after.data()), ZQ_OK);
            EXPECT_EQ(after, before);
        }
        // Without a stop the same cut goes through.
        zqSetProgressCallback(renderer, nullptr, nullptr);
        made = nullptr;
        // With the callback removed the same contour returns ZQ_OK and its record is applied.
        EXPECT_EQ(zqCutLayerMaskByContour(renderer, volume, 0, zigzag.data(), 2000, &made, 0), ZQ_OK);
        MaskBitmaps::RecordHandle record(made);
        ASSERT_EQ(zqApplyLayerMask(renderer, volume, 0, record.get()), ZQ_OK);
    }
    // Detached so the renderer does not keep the pool, which is destroyed before the scene.
    zqSetRendererThreadPool(renderer, nullptr);
}
