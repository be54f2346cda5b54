// The engine's voxel and ray queries on a layer of the fake CUDA device,
// against the same queries on the software device.

#include "CudaFrameScene.h"

#include "VolumeEngine/Queries/ZqRayQueries.h"
#include "VolumeEngine/Queries/ZqVoxelQueries.h"

#include <random>

namespace {

// Holds the same volume values and camera on the software device and on the fake CUDA device, so
// each query can run on both and be compared; the constructor draws one frame on each before any
// query.
struct TwinScenes
{
    Scene software;
    Scene device;

    // Both scenes get a 16 x 16 frame, a parallel camera at 30.0 and lighting off. EXPECT is used
    // rather than ASSERT because a constructor cannot return early.
    explicit TwinScenes(int32_t n, const std::vector<uint16_t> &values)
        : software(softwareDevice, n, values, 16, 16, {ZQ_PROJECTION_PARALLEL, 30.0}, false),
          device(cudaDevice, n, values, 16, 16, {ZQ_PROJECTION_PARALLEL, 30.0}, false)
    {
        EXPECT_EQ(zqRenderFrame(software.get()), ZQ_OK);
        EXPECT_EQ(zqRenderFrame(device.get()), ZQ_OK);
    }

    // Each scene's own mask id is read, since the two renderers are separate; every query below
    // passes the first mask of layer 0.
    static int32_t maskId(Scene &scene) { return zqRendererLayer(scene.get(), 0)->masks[0]->id; }
};

} // namespace

TEST(CudaEngineQueries, VisibleVoxelsOfACudaLayerEqualTheSoftwareOnes)
{
    const int32_t n = 40;
    TwinScenes twins(n, smoothPhantom(n));
    // A random table with stored value 0 transparent, as the device always has it.
    std::vector<float> table(65536);
    // A fixed seed keeps the table the same on every run.
    std::mt19937 random(11);
    // Each entry is a multiple of 0.001 from 0 to 0.999.
    for (float &t : table)
        t = float(random() % 1000) / 1000.0f;
    table[0] = 0.0f;
    const struct
    {
        const char *name;
        // The low x, y, z, then the high x, y, z, both inclusive. The first box holds 33 * 16 * 24
        // = 12672 voxels.
        int32_t box[6];
    } boxes[] = {
        {"inside", {3, 5, 7, 35, 20, 30}},
        {"reaching outside on every side", {-4, -2, -9, 45, 41, 50}},
        {"one row, x 32 included", {20, 9, 9, 33, 9, 9}},
    };
    // Each box is queried twice: first with a null table, then with the random one.
    for (const float *t : {static_cast<const float *>(nullptr), static_cast<const float *>(table.data())})
        for (const auto &b : boxes) {
            // Inclusive bounds add 1 per axis. The third box gives 14 * 1 * 1 = 14 voxels, one
            // word. The second gives 50 * 44 * 60 = 132000 voxels, 4125 words.
            const int64_t voxels = int64_t(b.box[3] - b.box[0] + 1) * (b.box[4] - b.box[1] + 1)
                                   * (b.box[5] - b.box[2] + 1);
            // The device output starts as 0xDEADBEEF and the software output as 0. A word the
            // device leaves unwritten cannot match.
            std::vector<uint32_t> got(size_t((voxels + 31) / 32), 0xDEADBEEF), expected(got.size(), 0);
            ASSERT_EQ(zqReadVisibleVoxelsInBox(twins.device.get(), t, 0, TwinScenes::maskId(twins.device), 0.02f,
                                               got.data(), b.box),
                      ZQ_OK)
                << b.name;
            ASSERT_EQ(zqReadVisibleVoxelsInBox(twins.software.get(), t, 0, TwinScenes::maskId(twins.software),
                                               0.02f, expected.data(), b.box),
                      ZQ_OK)
                << b.name;
            EXPECT_EQ(got, expected) << b.name << (t ? " with a table" : "");
            // Guards against a comparison that passes on two empty results: at least one software
            // word must have a set bit.
            EXPECT_NE(std::count(expected.begin(), expected.end(), 0u), int64_t(expected.size())) << b.name;
        }

    // The row form: whole words per row at a pitch wider than the box.
    const int32_t box[6] = {1, 2, 3, 38, 37, 36};
    // 64 bits a row, two words, for a box 38 voxels wide (x 1 to 38). Bits past column 38 are
    // padding in both outputs.
    const int32_t pitch = 64;
    // 2 words * 36 rows (y 2 to 37) * 34 slices (z 3 to 36) = 2448 words.
    const size_t words = size_t(pitch / 32) * 36 * 34;
    for (const float *t : {static_cast<const float *>(nullptr), static_cast<const float *>(table.data())}) {
        std::vector<uint32_t> got(words, 0), expected(words, 0);
        // The row form is tried at threshold 0.3, not the 0.02 of the box form.
        ASSERT_EQ(zqReadVisibleVoxels(twins.device.get(), t, 0, TwinScenes::maskId(twins.device), 0.3f, got.data(),
                                      box, pitch),
                  ZQ_OK);
        ASSERT_EQ(zqReadVisibleVoxels(twins.software.get(), t, 0, TwinScenes::maskId(twins.software), 0.3f,
                                      expected.data(), box, pitch),
                  ZQ_OK);
        EXPECT_EQ(got, expected) << (t ? "with a table" : "the mask's table");
    }
}

TEST(CudaEngineQueries, MipPicksAndSectionsOfACudaLayerFollowTheSoftwareDevice)
{
    const int32_t n = 16;
    TwinScenes twins(n, risingWithTwoPeaks(n));
    // A ray along z at x = y = 10.5, from z = -3 to z = 20. It is 23 long and crosses all 16
    // slices of the volume.
    const float start[3] = {10.5f, 10.5f, -3.0f}, end[3] = {10.5f, 10.5f, 20.0f};
    for (const int32_t mode : {ZQ_RENDER_MAXIMUM, ZQ_RENDER_MINIMUM}) {
        // The two start values differ by 1, far outside the tolerance, so an output that neither
        // device writes still fails.
        float got = -1.0f, expected = -2.0f;
        ASSERT_EQ(zqGetMipVoxel(twins.device.get(), mode, 0, TwinScenes::maskId(twins.device), start, end, &got),
                  ZQ_OK);
        ASSERT_EQ(zqGetMipVoxel(twins.software.get(), mode, 0, TwinScenes::maskId(twins.software), start, end,
                                &expected),
                  ZQ_OK);
        // The tolerance is half a unit over the segment's length of 23, about 0.0217.
        EXPECT_NEAR(got, expected, 0.5f / 23) << mode;
    }

    // Along the peaks' line both ways: the first rise past the threshold.
    const float segments[] = {10, 10, 0.5f, 10, 10, 15.5f, 10, 10, 15, 10, 10, 1};
    // Two segments of six floats each, the second running back along the first. Both outputs start
    // at 7.0.
    std::vector<float> got(2, 7.0f), expected(2, 7.0f);
    // Both calls share these arrays, so only the float results are compared.
    std::vector<int32_t> layers(2), ids(2);
    ASSERT_EQ(zqIntersectSection(twins.device.get(), 0, TwinScenes::maskId(twins.device), 0.02f, 2, segments,
                                 got.data(), layers.data(), ids.data()),
              ZQ_OK);
    ASSERT_EQ(zqIntersectSection(twins.software.get(), 0, TwinScenes::maskId(twins.software), 0.02f, 2, segments,
                                 expected.data(), layers.data(), ids.data()),
              ZQ_OK);
    for (size_t k = 0; k < got.size(); ++k) {
        // A positive result shows that each direction found a crossing.
        EXPECT_GT(got[k], 0.0f) << k;
        // The software walk reports the slice before the crossing step.
        EXPECT_NEAR(got[k], expected[k], 1.5f / 13) << k;
    }
}

TEST(CudaEngineQueries, NearestVisibleVoxelsOfACudaLayerMatchTheSoftwareDistances)
{
    // nx != ny in leaves, one opaque value band.
    const int32_t X = 64, Y = 32, Z = 16;
    // 64 * 32 * 16 voxels with random values 0 to 2999. Only 1000 to 1010 are made opaque below,
    // so visible voxels are sparse and scattered.
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    std::mt19937 random(23);
    for (uint16_t &v : values)
        v = uint16_t(random() % 3000);
    // Renderers go before the volumes they draw.
    std::vector<VolumeHandle> volumes;
    // Locals are destroyed in reverse order, so renderers, declared after volumes, go first.
    std::vector<RendererHandle> renderers;
    // An 8 x 8 frame with 32 bytes a row, 8 pixels of 4 bytes. Both renderers draw into it.
    std::vector<uint32_t> frame(64, 0);
    // Software first, so renderers[0] is the reference and renderers[1] the CUDA one.
    for (const int32_t device : {softwareDevice, cudaDevice}) {
        VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
        ASSERT_EQ(zqSetVolumeValueRange(volume.get(), 0, 65535), ZQ_OK);
        ASSERT_EQ(zqSetVolumeGrid(volume.get(), X, Y, Z, 1.0, 1.0, 1.0), ZQ_OK);
        ASSERT_EQ(zqCreateVolumeStorage(volume.get(), device, device), ZQ_OK);
        // Slices go in z order; slice z starts at z * X * Y = z * 2048 values.
        for (int32_t z = 0; z < Z; ++z)
            ASSERT_EQ(zqAddVolumeSlice(volume.get(), values.data() + size_t(z) * X * Y, ZQ_VOXEL_UINT16), ZQ_OK);
        RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
        ZqRenderer *r = renderer.get();
        ASSERT_EQ(zqSetRendererLayer(r, 0, volume.get(), nullptr), ZQ_OK);
        // Only these eleven stored values get opacity 0.9. The final check requires each voxel the
        // device finds to hold one of them.
        for (int32_t v = 1000; v <= 1010; ++v)
            ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, v, 0.9f), ZQ_OK);
        // Translates by minus half of each extent (32, 16, 8), centring the volume on the origin.
        const double view[16] = {1, 0, 0, -32, 0, 1, 0, -16, 0, 0, 1, -8, 0, 0, 0, 1};
        ASSERT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
        ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -40, 40, -40, 40, -1000, 1000), ZQ_OK);
        ASSERT_EQ(zqSetRendererFrameBuffer(r, frame.data(), 8, 8, 32), ZQ_OK);
        // The frame is drawn before the query, as TwinScenes does.
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        renderers.push_back(std::move(renderer));
        volumes.push_back(std::move(volume));
    }
    std::vector<float> points;
    // The generator continues after the volume values. Each coordinate is a multiple of 0.01 in
    // [0, extent).
    for (int k = 0; k < 24; ++k)
        for (const int32_t extent : {X, Y, Z})
            points.push_back(float(random() % (100 * extent)) / 100.0f);
    // 24 points of 3 floats each.
    const int32_t count = int32_t(points.size() / 3);
    std::vector<int32_t> voxels(points.size()), expectedVoxels(points.size());
    std::vector<float> distances(points.size() / 3), expected(points.size() / 3);
    // The device runs first and the software second. The software results are the reference.
    ASSERT_EQ(zqFindNearestVisibleVoxels(renderers[1].get(), count, points.data(), voxels.data(), distances.data()),
              ZQ_OK);
    ASSERT_EQ(zqFindNearestVisibleVoxels(renderers[0].get(), count, points.data(), expectedVoxels.data(),
                                         expected.data()),
              ZQ_OK);
    for (int32_t q = 0; q < count; ++q) {
        ASSERT_GE(expected[size_t(q)], 0.0f) << q;
        // The tolerance is relative: an expected distance of 10 allows 1.1e-3.
        EXPECT_NEAR(distances[size_t(q)], expected[size_t(q)], 1e-4f * (1.0f + expected[size_t(q)])) << q;
        const int32_t *v = &voxels[size_t(q) * 3];
        // Index = (z * Y + y) * X + x. The device's voxel is checked only for an opaque value, not
        // for equality with the software voxel.
        const uint16_t found = values[(size_t(v[2]) * Y + v[1]) * X + v[0]];
        EXPECT_TRUE(found >= 1000 && found <= 1010) << q;
    }
}

namespace {

// Transparent 100 around an opaque block of 3000 (voxels 8 to 15), on the
// software device and on the fake CUDA device, looked at along +z from 40
// voxels before the volume's centre through a parallel 32 x 32 frame; a
// point (x, y, z) lands on pixel (x + 4, y + 4) at view depth z + 40.
struct BlockScenes
{
    std::vector<VolumeHandle> volumes;
    std::vector<RendererHandle> renderers;
    // Both renderers draw into this one buffer, so after construction it holds the CUDA renderer's
    // frame.
    std::vector<uint32_t> frame = std::vector<uint32_t>(size_t(32) * 32, 0);

    BlockScenes()
    {
        // In a 24-cube of 100, voxels 8 to 15 on each axis (512 voxels) hold 3000.
        const int32_t n = 24;
        std::vector<uint16_t> values(size_t(n) * n * n, 100);
        for (int32_t z = 8; z < 16; ++z)
            for (int32_t y = 8; y < 16; ++y)
                for (int32_t x = 8; x < 16; ++x)
                    values[(size_t(z) * n + y) * n + x] = 3000;
        for (const int32_t device : {softwareDevice, cudaDevice}) {
            volumes.push_back(sceneVolume(device, n, values));
            RendererHandle renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
            ZqRenderer *r = renderer.get();
            EXPECT_EQ(zqSetRendererLayer(r, 0, volumes.back().get(), nullptr), ZQ_OK);
            // Opacity 0.95 covers 2000 to 4000, which takes in 3000 but not 100.
            for (int32_t v = 2000; v <= 4000; ++v)
                EXPECT_EQ(zqSetLayerOpacity(r, 0, 0, v, 0.95f), ZQ_OK);
            double layer[16], view[16];
            EXPECT_EQ(zqGetLayerMatrix(r, 0, layer), ZQ_OK);
            // The inverted layer matrix maps the layer's placement back to voxel coordinates
            // before the shift is applied.
            EXPECT_EQ(zqInvertMatrix4(layer), ZQ_OK);
            // Moves the volume centre (12, 12, 12) to the origin, then 40 along the view axis.
            // This gives pixel x + 4 because the ±16 frustum has one unit per pixel.
            const double shift[16] = {1, 0, 0, -12, 0, 1, 0, -12, 0, 0, 1, 40, 0, 0, 0, 1};
            zqMultiplyMatrix4(view, shift, layer);
            EXPECT_EQ(zqSetModelViewMatrix(r, view), ZQ_OK);
            // With near 1 and far 200, a point at z = -10 lies at depth 30. The block spans depth
            // 48 to 55.
            EXPECT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -16, 16, -16, 16, 1, 200), ZQ_OK);
            EXPECT_EQ(zqSetRendererFrameBuffer(r, frame.data(), 32, 32, 32 * 4), ZQ_OK);
            EXPECT_EQ(zqRenderFrame(r), ZQ_OK);
            renderers.push_back(std::move(renderer));
        }
    }

    // The index order follows the device loop in the constructor.
    ZqRenderer *software() { return renderers[0].get(); }
    ZqRenderer *device() { return renderers[1].get(); }
};

} // namespace

TEST(CudaEngineQueries, PointsAreSeenInFrontOfAllContentAndNotBehindAnOpaqueBlock)
{
    BlockScenes scenes;
    std::vector<RendererHandle> &renderers = scenes.renderers;
    const struct
    {
        const char *name;
        float point[3];
        uint8_t visible;
    } cases[] = {
        {"in front of all content", {12.0f, 12.0f, -10.0f}, 1},
        {"inside, in front of the block", {12.0f, 12.0f, 3.0f}, 1},
        {"behind the block", {12.0f, 12.0f, 20.0f}, 0},
        {"behind transparent voxels only", {3.0f, 3.0f, 20.0f}, 1},
        {"off the frame", {200.0f, 12.0f, 0.0f}, 0},
    };
    std::vector<float> points;
    for (const auto &c : cases)
        points.insert(points.end(), c.point, c.point + 3);
    const int32_t count = int32_t(points.size() / 3);
    // Outputs start at 7, which is neither 0 nor 1, so an unwritten entry fails both checks.
    std::vector<uint8_t> got(points.size() / 3, 7), expected(points.size() / 3, 7);
    // Threshold 0.5 on layer 0. The device renderer runs first, and its answers are also checked
    // against the expected table.
    ASSERT_EQ(zqComputePointsOpacity(renderers[1].get(), 0, points.data(), got.data(), count, 0.5f, nullptr), ZQ_OK);
    ASSERT_EQ(zqComputePointsOpacity(renderers[0].get(), 0, points.data(), expected.data(), count, 0.5f, nullptr),
              ZQ_OK);
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k], cases[k].visible) << cases[k].name;
        EXPECT_EQ(got[k], expected[k]) << cases[k].name;
    }
}

// With the caller's geometry (its coverage image and depth, option 1505)
// a point behind covered geometry is hidden and one beside it is not, on
// both devices, in both depth formats, from host images or from OpenGL
// objects; the caller's fragments in front of a point hide it as well.
TEST(CudaEngineQueries, PointsBehindTheCallersGeometryOrFragmentsAreHidden)
{
    // Geometry covers the left half of the frame (pixel x < 16) at view
    // depth 35 (near 1, far 200).
    const float d = 34.0f / 199.0f;
    const struct
    {
        const char *name;
        float point[3];
        uint8_t visible;
    } cases[] = {
        {"in front of the geometry", {3.0f, 12.0f, -10.0f}, 1},
        {"behind the geometry, in front of the volume", {3.0f, 12.0f, -2.0f}, 0},
        {"beside the geometry", {20.0f, 12.0f, -2.0f}, 1},
        {"behind the block", {12.0f, 12.0f, 20.0f}, 0},
    };
    std::vector<float> points;
    for (const auto &c : cases)
        points.insert(points.end(), c.point, c.point + 3);
    const int32_t count = int32_t(points.size() / 3);
    FakeCudaRuntime &cuda = frameCuda();
    // 2101 stores the float depth directly. 2102 stores it as a 24-bit integer in the first three
    // bytes.
    for (const int32_t format : {2101, 2102}) {
        SCOPED_TRACE(format);
        std::vector<uint32_t> coverage(size_t(32) * 32, 0), depth(size_t(32) * 32, 0);
        for (size_t p = 0; p < coverage.size(); ++p) {
            // Columns 0 to 15 get an opaque grey coverage pixel; the right half stays 0.
            coverage[p] = p % 32 < 16 ? 0xff808080u : 0u;
            if (format == 2101) {
                std::memcpy(&depth[p], &d, 4);
            } else {
                const uint32_t v = uint32_t(std::lround(d * 16777215.0f));
                // The fourth byte is 0x77, not 0, and the cases must still come out as listed.
                const uint8_t b[4] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0x77};
                std::memcpy(&depth[p], b, 4);
            }
        }
        // A fresh pair of scenes for each format, so no background from the previous format
        // remains.
        BlockScenes scenes;
        for (ZqRenderer *r : {scenes.software(), scenes.device()}) {
            ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_BACKGROUND), ZQ_OK);
            ASSERT_EQ(zqSetBackgroundDepthFormat(r, format), ZQ_OK);
            // The return values of the two setters are not checked here.
            zqSetBackgroundImage(r, coverage.data());
            zqSetBackgroundDepth(r, depth.data());
        }
        std::vector<uint8_t> software(size_t(count), 7), device(size_t(count), 7), fromObjects(size_t(count), 7);
        ASSERT_EQ(zqComputePointsOpacity(scenes.software(), 0, points.data(), software.data(), count, 0.5f, nullptr),
                  ZQ_OK);
        ASSERT_EQ(zqComputePointsOpacity(scenes.device(), 0, points.data(), device.data(), count, 0.5f, nullptr),
                  ZQ_OK);
        std::vector<uint8_t> coverageBytes(coverage.size() * 4), depthBytes(depth.size() * 4);
        std::memcpy(coverageBytes.data(), coverage.data(), coverageBytes.size());
        std::memcpy(depthBytes.data(), depth.data(), depthBytes.size());
        // The same bytes are copied into fake OpenGL objects, so the object path sees exactly the
        // host images.
        uint32_t coverageName = cuda.addGLImage(3553, 32, 32, 4, coverageBytes);
        uint32_t depthName = cuda.addGLBuffer(depthBytes);
        ZqRenderer *r = scenes.device();
        // The host images are cleared, so the third result can only come from the objects.
        zqSetBackgroundImage(r, nullptr);
        zqSetBackgroundDepth(r, nullptr);
        ASSERT_EQ(zqSetGLBackgroundImage(r, &coverageName, 2003), ZQ_OK);
        ASSERT_EQ(zqSetGLBackgroundDepth(r, &depthName, 2001), ZQ_OK);
        ASSERT_EQ(zqComputePointsOpacity(r, 0, points.data(), fromObjects.data(), count, 0.5f, nullptr), ZQ_OK);
        // Every resource mapped during the query must be unmapped by its end.
        EXPECT_EQ(cuda.mappedGraphicsResources(), 0);
        for (size_t k = 0; k < size_t(count); ++k) {
            EXPECT_EQ(software[k], cases[k].visible) << cases[k].name;
            EXPECT_EQ(device[k], cases[k].visible) << cases[k].name;
            EXPECT_EQ(fromObjects[k], cases[k].visible) << cases[k].name;
        }
    }

    // An opaque fragment at view depth 34 on pixel (24, 16), the pixel of
    // the points at x = 20, y = 12; a half-transparent one on pixel (24, 17).
    BlockScenes scenes;
    ZqRenderer *r = scenes.device();
    // Both fragments lie at view depth 34, one unit in front of the points at z = -5 (depth 35).
    const float opaqueDepth = 34.0f, faintDepth = 34.0f;
    // Two 8-byte entries, each a float depth followed by alpha in byte 7. The first has alpha 255,
    // the second alpha 100.
    std::vector<uint8_t> entries(16);
    std::memcpy(&entries[0], &opaqueDepth, 4);
    entries[7] = 255;
    std::memcpy(&entries[8], &faintDepth, 4);
    entries[15] = 100;
    std::vector<uint32_t> ends(size_t(32) * 32, 0);
    // Pixel index is y * 32 + x. Index 536 is pixel (24, 16), whose run covers entry 0. Index 568
    // is pixel (24, 17), whose run covers entry 1. Pixels after these get empty runs, and those
    // before end at 0.
    for (size_t p = 16 * 32 + 24; p < ends.size(); ++p)
        ends[p] = p < 17 * 32 + 24 ? 1 : 2;
    std::vector<uint8_t> endBytes(ends.size() * 4);
    std::memcpy(endBytes.data(), ends.data(), endBytes.size());
    uint32_t entryName = cuda.addGLBuffer(entries), endName = cuda.addGLBuffer(endBytes);
    ASSERT_EQ(zqSetGLBufferPair(r, &entryName, &endName, 2001), ZQ_OK);
    // The first point is at depth 30, in front of the fragment. The other two are at depth 35: one
    // behind the opaque entry, one behind the entry of alpha 100 (about 0.39), which is still
    // expected visible at threshold 0.5.
    const float fragmentPoints[] = {20.0f, 12.0f, -10.0f, 20.0f, 12.0f, -5.0f, 20.0f, 13.0f, -5.0f};
    uint8_t seen[3] = {7, 7, 7};
    ASSERT_EQ(zqComputePointsOpacity(r, 0, fragmentPoints, seen, 3, 0.5f, nullptr), ZQ_OK);
    EXPECT_EQ(seen[0], 1) << "in front of the fragment";
    EXPECT_EQ(seen[1], 0) << "behind the opaque fragment";
    EXPECT_EQ(seen[2], 1) << "behind the faint fragment";
    // The fragment pair is also unmapped once the query returns.
    EXPECT_EQ(cuda.mappedGraphicsResources(), 0);
}
