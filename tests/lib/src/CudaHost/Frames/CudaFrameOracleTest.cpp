#include "CudaFrameScene.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Differences
{
    int largest;
    double mean;
    int p99;
};

Differences compare(const Scene &a, const Scene &b)
{
    std::vector<int> d;
    for (size_t p = 0; p < a.frame.size(); ++p)
        for (int c = 0; c < 4; ++c)
            d.push_back(std::abs(int(a.byte(p, c)) - int(b.byte(p, c))));
    std::sort(d.begin(), d.end());
    double sum = 0.0;
    for (int v : d)
        sum += v;
    return {d.back(), sum / double(d.size()), d[size_t(double(d.size() - 1) * 0.99)]};
}

// How much of the frame the volume covers: a frame left empty proves nothing.
double covered(const Scene &s)
{
    size_t count = 0;
    for (size_t p = 0; p < s.frame.size(); ++p)
        count += s.byte(p, 3) > 0;
    return double(count) / double(s.frame.size());
}

size_t colourAboveAlpha(const Scene &s)
{
    size_t count = 0;
    for (size_t p = 0; p < s.frame.size(); ++p)
        for (int c = 0; c < 3; ++c)
            count += s.byte(p, c) > s.byte(p, 3);
    return count;
}

struct OracleCase
{
    const char *name;
    SceneCamera camera;
    int32_t option;
    bool lit;
    int32_t mode;
};

} // namespace

// The same scene drawn by the CUDA frame path on the fake device and by the
// software device: maximum intensity within 2 per channel everywhere, the
// composite modes within a mean of 2 and a 99th percentile of 8.
TEST(CudaFrameOracle, MatchesTheSoftwareDevice)
{
    const int32_t n = 32, size = 64;
    const std::vector<uint16_t> values = smoothPhantom(n);
    const OracleCase cases[] = {
        {"parallel maximum", {ZQ_PROJECTION_PARALLEL, 0.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false, ZQ_RENDER_MAXIMUM},
        {"perspective maximum", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false,
         ZQ_RENDER_MAXIMUM},
        {"parallel unshaded", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED},
        {"perspective unshaded", {ZQ_PROJECTION_PERSPECTIVE, 0.0}, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED},
        {"parallel shaded", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, true, ZQ_RENDER_COMPOSITE},
        {"perspective shaded", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, 0, true, ZQ_RENDER_COMPOSITE},
    };
    for (const OracleCase &c : cases) {
        SCOPED_TRACE(c.name);
        Scene software(softwareDevice, n, values, size, size, c.camera, c.lit);
        Scene device(cudaDevice, n, values, size, size, c.camera, c.lit);
        if (c.option) {
            ASSERT_EQ(zqEnableRendererOption(software.get(), c.option), ZQ_OK);
            ASSERT_EQ(zqEnableRendererOption(device.get(), c.option), ZQ_OK);
        }
        const int before = frameCuda().launches();
        ASSERT_EQ(zqRenderFrame(software.get()), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(device.get()), ZQ_OK);
        EXPECT_GT(frameCuda().launches(), before);
        EXPECT_EQ(device.get()->renderMode, c.mode);
        EXPECT_GT(covered(software), 0.2);
        const Differences d = compare(device, software);
        if (c.mode == ZQ_RENDER_MAXIMUM) {
            EXPECT_LE(d.largest, 2);
        } else {
            EXPECT_LE(d.mean, 2.0);
            EXPECT_LE(d.p99, 8);
        }
        EXPECT_EQ(colourAboveAlpha(device), 0u);
    }
}

// Emission and diffuse tables that add up beyond the opacity: the device
// frame still keeps every colour byte at or below its alpha byte.
TEST(CudaFrameOracle, ColourNeverExceedsAlpha)
{
    const int32_t n = 32, size = 48;
    Scene device(cudaDevice, n, smoothPhantom(n), size, size, {ZQ_PROJECTION_PARALLEL, 25.0}, true);
    for (int32_t v = 1; v <= 4400; ++v)
        ASSERT_EQ(zqSetLayerColor(device.get(), 0, 0, ZQ_COLOR_UNLIT, v, 1.0f, 1.0f, 1.0f), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(device.get()), ZQ_OK);
    EXPECT_GT(covered(device), 0.2);
    EXPECT_EQ(colourAboveAlpha(device), 0u);
}

// Octree tracing moves each ray's start past empty cells: the same frame,
// fewer texture fetches. The phantom sits in a larger volume of air so that
// whole 16-voxel cells are empty.
TEST(CudaFrameOracle, OctreeTracingSkipsEmptySpaceWithoutChangingTheFrame)
{
    const int32_t n = 64, size = 48;
    std::vector<uint16_t> values(size_t(n) * n * n, 0);
    const std::vector<uint16_t> inner = smoothPhantom(24);
    for (int32_t z = 0; z < 24; ++z)
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 24; ++x)
                values[(size_t(z + 36) * n + y + 20) * n + x + 20] = inner[(size_t(z) * 24 + y) * 24 + x];
    for (const bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "shaded" : "unshaded");
        Scene scene(cudaDevice, n, values, size, size, {ZQ_PROJECTION_PERSPECTIVE, 20.0}, lit);
        ZqRenderer *r = scene.get();
        const CudaTextureHandle texture = zqCudaVolumeStorage(scene.volume.get())->textureA;
        auto fetches = [&] { return frameCuda().texture(texture)->fetchCount(); };
        const size_t firstCall = frameCuda().calls().size();
        const int64_t before = fetches();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        const int64_t traced = fetches() - before;
        const std::vector<uint32_t> withTrace = scene.frame;
        bool traceRan = false;
        const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
        for (size_t i = firstCall; i < calls.size(); ++i)
            traceRan = traceRan || calls[i].name == "traceOctreeKernel";
        EXPECT_TRUE(traceRan);

        ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES), ZQ_OK);
        const int64_t again = fetches();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        const int64_t walked = fetches() - again;
        EXPECT_EQ(scene.frame, withTrace);
        EXPECT_GT(covered(scene), 0.03);
        EXPECT_LT(traced, walked * 3 / 4);
    }
}
