#include "CudaFrameScene.h"

#include <algorithm>
#include <cstdlib>
#include <string>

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

// Maximum intensity within 2 per channel everywhere, the composite modes
// within a mean of 2 and a 99th percentile of 8; colour never above alpha.
void expectWithinOracleBounds(const Scene &device, const Scene &software, int32_t mode)
{
    const Differences d = compare(device, software);
    if (mode == ZQ_RENDER_MAXIMUM) {
        EXPECT_LE(d.largest, 2);
    } else {
        EXPECT_LE(d.mean, 2.0);
        EXPECT_LE(d.p99, 8);
    }
    EXPECT_EQ(colourAboveAlpha(device), 0u);
}

struct OracleCase
{
    const char *name;
    SceneCamera camera;
    int32_t option;
    bool lit;
    int32_t mode;
    // Drawn at this fraction of the frame's size and resampled.
    double factor = 1.0;
    // Only this rectangle is drawn; the rest keeps what the frame held.
    bool region = false;
    // 2^n sub-steps a step: lit frames then take the fractional-step walk.
    int32_t stepFactor = 0;
    // Values without the smooth phantom's border of 0, which every ray's
    // minimum would find.
    bool withoutZeros = false;
};

} // namespace

// The same scene drawn by the CUDA frame path on the fake device and by the
// software device: maximum intensity within 2 per channel everywhere, the
// composite modes within a mean of 2 and a 99th percentile of 8.
TEST(CudaFrameOracle, MatchesTheSoftwareDevice)
{
    const int32_t n = 32, size = 64;
    const std::vector<uint16_t> values = smoothPhantom(n), rising = risingWithTwoPeaks(n);
    const OracleCase cases[] = {
        {"parallel maximum", {ZQ_PROJECTION_PARALLEL, 0.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false, ZQ_RENDER_MAXIMUM},
        {"perspective maximum", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false,
         ZQ_RENDER_MAXIMUM},
        {"parallel unshaded", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED},
        {"perspective unshaded", {ZQ_PROJECTION_PERSPECTIVE, 0.0}, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED},
        {"parallel shaded", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, true, ZQ_RENDER_COMPOSITE},
        {"perspective shaded", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, 0, true, ZQ_RENDER_COMPOSITE},
        {"parallel unshaded at half size", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED,
         0.5},
        {"perspective shaded at half size", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, 0, true, ZQ_RENDER_COMPOSITE, 0.5},
        {"parallel maximum in a region", {ZQ_PROJECTION_PARALLEL, 0.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false,
         ZQ_RENDER_MAXIMUM, 1.0, true},
        {"perspective shaded in a region", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, 0, true, ZQ_RENDER_COMPOSITE, 1.0,
         true},
        {"parallel minimum", {ZQ_PROJECTION_PARALLEL, 25.0}, ZQ_OPTION_MINIMUM_PROJECTION, false, ZQ_RENDER_MINIMUM,
         1.0, false, 0, true},
        {"perspective average", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, ZQ_OPTION_AVERAGE_PROJECTION, false,
         ZQ_RENDER_AVERAGE},
        {"parallel sub-steps 1", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, true, ZQ_RENDER_COMPOSITE_SUBSTEP, 1.0, false, 1},
        {"perspective sub-steps 2", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, 0, true, ZQ_RENDER_COMPOSITE_SUBSTEP, 1.0,
         false, 2},
        {"parallel sub-steps 3", {ZQ_PROJECTION_PARALLEL, 0.0}, 0, true, ZQ_RENDER_COMPOSITE_SUBSTEP, 1.0, false, 3},
        {"sine lens shaded", {ZQ_PROJECTION_LENS_SINE, 25.0}, 0, true, ZQ_RENDER_COMPOSITE},
        {"stereographic lens maximum", {ZQ_PROJECTION_LENS_STEREOGRAPHIC, 25.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false,
         ZQ_RENDER_MAXIMUM},
        {"equidistant lens unshaded", {ZQ_PROJECTION_LENS_EQUIDISTANT, 0.0}, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED},
        {"equisolid lens sub-steps 2", {ZQ_PROJECTION_LENS_EQUISOLID, 25.0}, 0, true, ZQ_RENDER_COMPOSITE_SUBSTEP,
         1.0, false, 2},
    };
    for (const OracleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> &v = c.withoutZeros ? rising : values;
        Scene software(softwareDevice, n, v, size, size, c.camera, c.lit);
        Scene device(cudaDevice, n, v, size, size, c.camera, c.lit);
        if (c.option) {
            ASSERT_EQ(zqEnableRendererOption(software.get(), c.option), ZQ_OK);
            ASSERT_EQ(zqEnableRendererOption(device.get(), c.option), ZQ_OK);
        }
        const ZqPixelRect rect{10, 5, 40, 50};
        for (Scene *s : {&software, &device}) {
            if (c.factor != 1.0) {
                ASSERT_EQ(zqSetResampleFactor(s->get(), c.factor), ZQ_OK);
            }
            ASSERT_EQ(zqSetRayStepFactor(s->get(), c.stepFactor), ZQ_OK);
            std::fill(s->frame.begin(), s->frame.end(), 0x40302010u);
        }
        const int before = frameCuda().launches();
        for (Scene *s : {&software, &device})
            ASSERT_EQ(c.region ? zqRenderFrameRegion(s->get(), &rect) : zqRenderFrame(s->get()), ZQ_OK);
        for (int32_t y = 0; c.region && y < size; ++y)
            for (int32_t x = 0; x < size; ++x) {
                if (x < rect.firstColumn || x > rect.lastColumn || y < rect.firstRow || y > rect.lastRow) {
                    ASSERT_EQ(device.frame[size_t(y) * size + x], 0x40302010u) << x << ", " << y;
                }
            }
        EXPECT_GT(frameCuda().launches(), before);
        EXPECT_EQ(device.get()->renderMode, c.mode);
        EXPECT_GT(covered(software), c.region ? 0.1 : 0.2);
        expectWithinOracleBounds(device, software, c.mode);
    }
}

// Curved views, straight and bent, with rays straight across the path or
// bent about it: the same bounds against the software device.
TEST(CudaFrameOracle, CurvedViewsMatchTheSoftwareDevice)
{
    const int32_t n = 32, size = 64;
    const std::vector<uint16_t> values = smoothPhantom(n);
    struct CurvedCase
    {
        const char *name;
        bool bent;
        int32_t projection;
        float bendLimit;
        int32_t option;
        bool lit;
        int32_t mode;
    };
    const CurvedCase cases[] = {
        {"straight maximum", false, ZQ_PROJECTION_PARALLEL, 0.0f, ZQ_OPTION_MAXIMUM_PROJECTION, false,
         ZQ_RENDER_MAXIMUM},
        {"straight shaded", false, ZQ_PROJECTION_PARALLEL, 0.0f, 0, true, ZQ_RENDER_COMPOSITE},
        {"bent maximum", true, ZQ_PROJECTION_PARALLEL, 0.0f, ZQ_OPTION_MAXIMUM_PROJECTION, false, ZQ_RENDER_MAXIMUM},
        {"bent unshaded", true, ZQ_PROJECTION_PARALLEL, 0.0f, 0, false, ZQ_RENDER_COMPOSITE_UNSHADED},
        {"bent shaded", true, ZQ_PROJECTION_PARALLEL, 0.0f, 0, true, ZQ_RENDER_COMPOSITE},
        {"bent rays maximum", true, ZQ_PROJECTION_PARALLEL, 120.0f, ZQ_OPTION_MAXIMUM_PROJECTION, false,
         ZQ_RENDER_MAXIMUM},
        {"bent rays shaded", true, ZQ_PROJECTION_PARALLEL, 120.0f, 0, true, ZQ_RENDER_COMPOSITE},
        {"bent perspective unshaded", true, ZQ_PROJECTION_PERSPECTIVE, 0.0f, 0, false,
         ZQ_RENDER_COMPOSITE_UNSHADED},
    };
    for (const CurvedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SceneCamera camera{c.projection, 0.0};
        Scene software(softwareDevice, n, values, size, size, camera, c.lit);
        Scene device(cudaDevice, n, values, size, size, camera, c.lit);
        for (Scene *s : {&software, &device}) {
            // Rays bend by 180 degrees per across vector length off the
            // path: a narrow band of rows keeps them within the limit.
            curveScene(*s, c.bent ? bentCurve(n) : straightCurve(n), c.projection, c.bendLimit > 0.0f ? 0.05 : 0.6);
            ASSERT_EQ(zqSetCurveAngle(s->get(), c.bendLimit), ZQ_OK);
            if (c.option) {
                ASSERT_EQ(zqEnableRendererOption(s->get(), c.option), ZQ_OK);
            }
        }
        // The first frame brings the layer's device state up; the path
        // copy of the second is gone once it is drawn.
        ASSERT_EQ(zqRenderFrame(device.get()), ZQ_OK);
        const int before = frameCuda().launches();
        const int live = frameCuda().liveAllocations();
        for (Scene *s : {&software, &device})
            ASSERT_EQ(zqRenderFrame(s->get()), ZQ_OK);
        EXPECT_GT(frameCuda().launches(), before);
        EXPECT_EQ(frameCuda().liveAllocations(), live);
        EXPECT_EQ(device.get()->renderMode, c.mode);
        // The path ends inside the frame: columns at both sides stay empty.
        const double share = covered(software);
        EXPECT_GT(share, 0.2);
        EXPECT_LT(share, 0.95);
        expectWithinOracleBounds(device, software, c.mode);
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
        const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
        std::vector<std::string> names;
        for (size_t i = firstCall; i < calls.size(); ++i)
            names.push_back(calls[i].name);
        auto at = [&](const std::string &name) {
            return std::find(names.begin(), names.end(), name) - names.begin();
        };
        const std::string cast = lit ? "castRayKernel" : "castRayNoShadeKernel";
        const auto traceAt = at("traceOctreeKernel"), castAt = at(cast);
        ASSERT_LT(traceAt, castAt);
        ASSERT_LT(castAt, ptrdiff_t(names.size()));
        // Each family of kernels prefers L1 before its launch.
        for (const std::string kernel : {"traceOctreeKernel", "traceOctreeKernelFused2", "traceOctreeKernelFused3",
                                         "traceOctreeKernelFused4"})
            EXPECT_LT(at("setCacheConfig " + kernel + " 2"), traceAt) << kernel;
        for (const std::string suffix : {"", "2", "3", "4"}) {
            const std::string kernel = suffix.empty() ? cast : (lit ? "castRayFusedKernel" : "castRayNoShadeFusedKernel") + suffix;
            const auto preferred = at("setCacheConfig " + kernel + " 2");
            EXPECT_GT(preferred, traceAt) << kernel;
            EXPECT_LT(preferred, castAt) << kernel;
        }

        ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES), ZQ_OK);
        const int64_t again = fetches();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        const int64_t walked = fetches() - again;
        EXPECT_EQ(scene.frame, withTrace);
        EXPECT_GT(covered(scene), 0.03);
        EXPECT_LT(traced, walked * 3 / 4);
    }
}

// Slices of signed values at uneven gaps and a spacing that differs from the
// target's: resampled on the host, stored on the device, they read back as
// the software device stores them.
TEST(CudaFrameOracle, VolumesFilledBySlicesHoldWhatTheSoftwareDeviceHolds)
{
    const int32_t w = 21, h = 17, slices = 9;
    const double gaps[slices - 1] = {1.0, 1.5, 1.0, 2.0, 1.25, 1.0, 1.5, 1.0};
    std::vector<int16_t> values(size_t(w) * h * slices);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = int16_t(int(i * 37 % 2001) - 1000);
    std::vector<std::vector<uint16_t>> stored;
    for (const int32_t device : {softwareDevice, cudaDevice}) {
        VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
        ASSERT_EQ(zqSetVolumeValueOffset(volume.get(), 100), ZQ_OK);
        ASSERT_EQ(zqSetVolumeValueRange(volume.get(), -1000, 1000), ZQ_OK);
        ASSERT_EQ(zqSetVolumeSlices(volume.get(), w, h, slices, 0.7, 0.9, gaps), ZQ_OK);
        for (const int32_t axis : {ZQ_AXIS_X, ZQ_AXIS_Y, ZQ_AXIS_Z})
            ASSERT_EQ(zqSetVolumeSpacing(volume.get(), axis, 0.8), ZQ_OK);
        ASSERT_EQ(zqCreateVolumeStorage(volume.get(), device, device), ZQ_OK);
        ASSERT_EQ(zqGetVolumeDevice(volume.get()), device);
        for (int32_t k = 0; k < slices; ++k)
            ASSERT_EQ(zqAddVolumeSlice(volume.get(), values.data() + size_t(k) * w * h, ZQ_VOXEL_INT16), ZQ_OK);
        const size_t voxels = size_t(zqGetVolumeSize(volume.get(), ZQ_AXIS_X))
                              * size_t(zqGetVolumeSize(volume.get(), ZQ_AXIS_Y))
                              * size_t(zqGetVolumeSize(volume.get(), ZQ_AXIS_Z));
        ASSERT_GT(voxels, size_t(w) * h * slices);
        stored.emplace_back(voxels);
        ASSERT_EQ(zqReadVolume(volume.get(), stored.back().data(), ZQ_VOXEL_UINT16), ZQ_OK);
    }
    EXPECT_EQ(stored[1], stored[0]);
}

// Three layers drawn on the device, the middle one removed: the two left
// keep their own device tables and masks, so the frame equals the one a
// renderer made with just those two layers draws.
TEST(CudaFrameOracle, RemovingAMiddleLayerKeepsTheOthersOnTheirOwnTables)
{
    const int32_t n = 24, size = 48;
    const std::vector<uint16_t> values = smoothPhantom(n);
    // The middle layer is dense and red, the last one faint and blue with
    // half its volume cut away.
    std::vector<uint16_t> dense(values.size(), 0), faint(values.size(), 0);
    for (size_t at = 0; at < values.size(); ++at) {
        dense[at] = uint16_t(values[at] * 9 / 10);
        faint[at] = uint16_t(values[at] / 2);
    }
    struct Extra
    {
        const std::vector<uint16_t> *values;
        float opacity;
        float red;
        float blue;
        bool cut;
    };
    const Extra middle{&dense, 0.2f, 1.0f, 0.0f, false}, last{&faint, 0.05f, 0.0f, 1.0f, true};
    std::vector<VolumeHandle> volumes;
    volumes.push_back(sceneVolume(cudaDevice, n, dense));
    volumes.push_back(sceneVolume(cudaDevice, n, faint));
    Scene removed(cudaDevice, n, values, size, size, {ZQ_PROJECTION_PARALLEL, 20.0}, false);
    Scene fresh(cudaDevice, n, values, size, size, {ZQ_PROJECTION_PARALLEL, 20.0}, false);
    const int64_t rowWords = (n + 31) / 32;
    std::vector<uint32_t> cut(size_t(rowWords) * n * n, 0);
    for (size_t row = 0; row < cut.size() / 2; ++row)
        cut[row] = ~0u;
    auto add = [&](ZqRenderer *r, const Extra &e, ZqVolume *volume) {
        const int32_t k = zqAddRendererLayer(r) - 1;
        ASSERT_EQ(zqSetRendererLayer(r, k, volume, nullptr), ZQ_OK);
        for (int32_t value = 1; value <= 4400; ++value) {
            const float g = std::fmin(float(value) / 4096.0f, 1.0f);
            ASSERT_EQ(zqSetLayerOpacity(r, k, 0, value, e.opacity * g), ZQ_OK);
            ASSERT_EQ(zqSetLayerColor(r, k, 0, ZQ_COLOR_UNLIT, value, e.red * g, 0.2f * g, e.blue * g), ZQ_OK);
        }
        if (e.cut) {
            ASSERT_EQ(zqSetLayerMaskBits(r, k, zqRendererLayer(r, k)->masks[0]->id, cut.data()), ZQ_OK);
        }
    };
    add(removed.get(), middle, volumes[0].get());
    add(removed.get(), last, volumes[1].get());
    add(fresh.get(), last, volumes[1].get());
    ASSERT_EQ(zqGetRendererLayerCount(removed.get()), 3);
    ASSERT_EQ(zqRenderFrame(removed.get()), ZQ_OK);
    const std::vector<uint32_t> threeLayers = removed.frame;

    ASSERT_EQ(zqRemoveRendererLayer(removed.get(), 1), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(removed.get()), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(fresh.get()), ZQ_OK);
    EXPECT_GT(covered(fresh), 0.2);
    EXPECT_NE(fresh.frame, threeLayers);
    EXPECT_EQ(removed.frame, fresh.frame);
}

namespace {

struct LayerLook
{
    float red;
    float green;
    float blue;
};

// The phantom's values in slices z0 to z1 - 1, 0 elsewhere.
std::vector<uint16_t> slab(const std::vector<uint16_t> &values, int32_t n, int32_t z0, int32_t z1)
{
    std::vector<uint16_t> out(values.size(), 0);
    for (int32_t z = z0; z < z1; ++z)
        std::copy_n(values.begin() + ptrdiff_t(z) * n * n, size_t(n) * n, out.begin() + ptrdiff_t(z) * n * n);
    return out;
}

// Layer k's tables: the scene's ramps in the look's colour.
void paintLayer(ZqRenderer *r, int32_t k, const LayerLook &look, bool lit)
{
    for (int32_t v = 1; v <= 4400; ++v) {
        const float g = std::fmin(float(v) / 4096.0f, 1.0f);
        const float e = lit ? 0.5f * g : g;
        ASSERT_EQ(zqSetLayerOpacity(r, k, 0, v, 0.04f * g), ZQ_OK);
        ASSERT_EQ(zqSetLayerColor(r, k, 0, ZQ_COLOR_UNLIT, v, look.red * e, look.green * e, look.blue * e), ZQ_OK);
        if (lit) {
            ASSERT_EQ(zqSetLayerColor(r, k, 0, ZQ_COLOR_DIFFUSE, v, 0.5f * g, 0.5f * g, 0.5f * g), ZQ_OK);
        }
    }
}

enum class Arrangement {
    // Each layer fills its own depth range of one box, later layers nearer
    // the eye.
    LaterInFront,
    // The same ranges listed the other way round: later layers behind.
    LaterBehind,
    // Every layer over the whole phantom, the layers on two CUDA devices.
    OverlappingOnTwoDevices,
};

// A scene of count layers on device (the second layer on the second CUDA
// device when asked), layer l over parts[order[l]] in looks[order[l]].
struct LayeredScene
{
    std::vector<VolumeHandle> volumes;
    std::unique_ptr<Scene> scene;

    LayeredScene(int32_t device, int32_t n, const std::vector<std::vector<uint16_t>> &parts,
                 const std::vector<int32_t> &order, bool twoDevices, const SceneCamera &camera, bool lit, int32_t size)
    {
        const LayerLook looks[] = {{1.0f, 0.1f, 0.0f}, {0.0f, 0.2f, 1.0f}, {0.1f, 1.0f, 0.1f}};
        for (size_t l = 1; l < order.size(); ++l)
            volumes.push_back(sceneVolume(twoDevices && l == 1 ? secondCudaDevice : device, n, parts[order[l]]));
        scene = std::make_unique<Scene>(device, n, parts[order[0]], size, size, camera, lit);
        ZqRenderer *r = scene->get();
        // No cut: it would fall on a different part in each listing.
        const std::vector<uint32_t> none(size_t((n + 31) / 32) * n * n, 0);
        EXPECT_EQ(zqSetLayerMaskBits(r, 0, 0, none.data()), ZQ_OK);
        paintLayer(r, 0, looks[order[0]], lit);
        for (size_t l = 1; l < order.size(); ++l) {
            const int32_t k = zqAddRendererLayer(r) - 1;
            EXPECT_EQ(zqSetRendererLayer(r, k, volumes[l - 1].get(), nullptr), ZQ_OK);
            paintLayer(r, k, looks[order[l]], lit);
        }
    }
};

} // namespace

// Two and three layers drawn in one fused pass on the CUDA device and one
// after another on the software device. The software device lays each layer
// over the frame in layer order, while the fused pass composites the
// layers' samples in depth order along each ray; the two agree within the
// single-layer bounds whenever depth order and layer order are the same, and
// the fused frame does not depend on how depth-separated layers are listed.
TEST(CudaFrameOracle, FusedLayersMatchTheSoftwareDeviceInDepthOrder)
{
    const int32_t n = 32, size = 64;
    const std::vector<uint16_t> values = smoothPhantom(n);
    struct LayerCase
    {
        const char *name;
        SceneCamera camera;
        int32_t option;
        bool lit;
    };
    const LayerCase cases[] = {
        {"parallel unshaded", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, false},
        {"perspective unshaded", {ZQ_PROJECTION_PERSPECTIVE, 0.0}, 0, false},
        {"parallel shaded", {ZQ_PROJECTION_PARALLEL, 25.0}, 0, true},
        {"perspective shaded", {ZQ_PROJECTION_PERSPECTIVE, 25.0}, 0, true},
        {"parallel maximum", {ZQ_PROJECTION_PARALLEL, 0.0}, ZQ_OPTION_MAXIMUM_PROJECTION, false},
    };
    const Arrangement arrangements[] = {Arrangement::LaterInFront, Arrangement::LaterBehind,
                                        Arrangement::OverlappingOnTwoDevices};
    for (const int32_t count : {2, 3})
        for (const Arrangement arrangement : arrangements)
            for (const LayerCase &c : cases) {
                SCOPED_TRACE(::testing::Message() << count << " layers, arrangement " << int(arrangement) << ", "
                                                  << c.name);
                // Part p holds the p-th depth range from the back (rays run
                // towards larger z), or the whole phantom.
                std::vector<std::vector<uint16_t>> parts;
                for (int32_t p = 0; p < count; ++p)
                    parts.push_back(arrangement == Arrangement::OverlappingOnTwoDevices
                                        ? values
                                        : slab(values, n, (count - 1 - p) * n / count, (count - p) * n / count));
                std::vector<int32_t> back(static_cast<size_t>(count)), front(static_cast<size_t>(count));
                for (int32_t l = 0; l < count; ++l) {
                    back[l] = l;
                    front[l] = count - 1 - l;
                }
                const bool twoDevices = arrangement == Arrangement::OverlappingOnTwoDevices;
                // The software device always gets the layers back to front.
                LayeredScene software(softwareDevice, n, parts, back, false, c.camera, c.lit, size);
                LayeredScene device(cudaDevice, n, parts, arrangement == Arrangement::LaterBehind ? front : back,
                                    twoDevices, c.camera, c.lit, size);
                for (LayeredScene *s : {&software, &device}) {
                    if (c.option) {
                        ASSERT_EQ(zqEnableRendererOption(s->scene->get(), c.option), ZQ_OK);
                    }
                }
                const size_t firstCall = frameCuda().calls().size();
                for (LayeredScene *s : {&software, &device})
                    ASSERT_EQ(zqRenderFrame(s->scene->get()), ZQ_OK);
                bool fused = false;
                const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
                // A launch, not the cache preference every frame sets.
                for (size_t i = firstCall; i < calls.size(); ++i)
                    fused = fused
                            || (calls[i].name.find("Fused") != std::string::npos
                                && calls[i].name.rfind("setCacheConfig", 0) != 0);
                EXPECT_EQ(fused, !c.option && !twoDevices);

                const Scene &d = *device.scene, &s = *software.scene;
                EXPECT_GT(covered(s), 0.2);
                const Differences diff = compare(d, s);
                if (c.option) {
                    // One pass per layer: the device truncates each pass's
                    // bytes where the software device rounds them.
                    EXPECT_LE(diff.largest, std::max(2, count));
                } else {
                    EXPECT_LE(diff.mean, 2.0);
                    EXPECT_LE(diff.p99, 8);
                }
                EXPECT_EQ(colourAboveAlpha(d), 0u);
            }
}

namespace {

// One transparent fragment as the caller's OpenGL code writes it.
struct Fragment
{
    float depth;
    uint8_t colour[3];
    uint8_t alpha;
};
static_assert(sizeof(Fragment) == 8, "fragment entry layout");

// What lies along one ray, front to back: a volume pixel (premultiplied
// bytes of a frame drawn over 0) or a fragment.
struct Piece
{
    const uint8_t *volume;
    Fragment fragment;
};

// The pieces composited front to back over a cleared pixel, written as the
// device writes a pixel.
uint32_t compositeInDepthOrder(const std::vector<Piece> &pieces)
{
    float A = 0.0f, C[3] = {0.0f, 0.0f, 0.0f};
    for (const Piece &p : pieces) {
        if (p.volume) {
            const float a = float(p.volume[3]) / 255.0f;
            for (int j = 0; j < 3; ++j)
                C[j] += (1.0f - A) * float(p.volume[j]) / 255.0f;
            A += (1.0f - A) * a;
        } else {
            const float wa = (1.0f - A) * float(p.fragment.alpha) / 255.0f;
            // Fragment colour byte 2 lands in frame byte 0.
            for (int j = 0; j < 3; ++j)
                C[j] += wa * float(p.fragment.colour[2 - j]) / 255.0f;
            A += wa;
        }
    }
    uint32_t out = 0;
    for (int j = 0; j < 3; ++j)
        out |= uint32_t(std::clamp(std::min(C[j], A), 0.0f, 1.0f) * 255.0f) << (8 * j);
    return out | uint32_t(std::clamp(A, 0.0f, 1.0f) * 255.0f) << 24;
}

} // namespace

// Two layers fused in one pass with the caller's transparent fragments in
// front of, between and behind them: each pixel is the composite in depth
// order of the fragments and of each layer drawn alone. Pixels whose rays
// miss the volume show their fragments alone.
TEST(CudaFrameOracle, FragmentsTakeTheirPlaceInDepthOrderAmongFusedLayers)
{
    const int32_t n = 32, size = 64;
    const std::vector<uint16_t> values = smoothPhantom(n);
    // Part 0 at the back (view depth 4.5 to 14.5), part 1 in front (-13.5
    // to -3.5); the fragments between them lie in the gap.
    const std::vector<std::vector<uint16_t>> parts = {slab(values, n, 20, 30), slab(values, n, 2, 12)};
    const Fragment front{-30.0f, {200, 40, 10}, 120}, between{0.5f, {10, 220, 60}, 90},
        nearer{-1.5f, {90, 90, 250}, 60}, behind{40.0f, {240, 240, 30}, 255};
    for (const bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "shaded" : "unshaded");
        const SceneCamera camera{ZQ_PROJECTION_PARALLEL, 0.0};
        LayeredScene fused(cudaDevice, n, parts, {0, 1}, false, camera, lit, size);
        LayeredScene backAlone(cudaDevice, n, parts, {0}, false, camera, lit, size);
        LayeredScene frontAlone(cudaDevice, n, parts, {1}, false, camera, lit, size);
        // Layer 1 alone takes layer 1's look, as in the fused scene.
        paintLayer(frontAlone.scene->get(), 0, LayerLook{0.0f, 0.2f, 1.0f}, lit);
        ASSERT_EQ(zqRenderFrame(backAlone.scene->get()), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(frontAlone.scene->get()), ZQ_OK);

        // Fragments by pixel: none, one in front, one between, front,
        // between and behind, or two between (the nearer first) and behind.
        const int64_t count = int64_t(size) * size;
        std::vector<Fragment> entries;
        std::vector<uint32_t> ends(static_cast<size_t>(count));
        std::vector<std::vector<Piece>> expected(static_cast<size_t>(count));
        for (int64_t p = 0; p < count; ++p) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&backAlone.scene->frame[size_t(p)]);
            const uint8_t *f = reinterpret_cast<const uint8_t *>(&frontAlone.scene->frame[size_t(p)]);
            std::vector<Fragment> mine;
            switch ((p + p / size) % 5) {
            case 1: mine = {front}; break;
            case 2: mine = {between}; break;
            case 3: mine = {front, between, behind}; break;
            case 4: mine = {nearer, between, behind}; break;
            default: break;
            }
            std::vector<Piece> &pieces = expected[size_t(p)];
            for (const Fragment &m : mine)
                if (m.depth < -13.5f)
                    pieces.push_back({nullptr, m});
            pieces.push_back({f, {}});
            for (const Fragment &m : mine)
                if (m.depth > -3.5f && m.depth < 4.5f)
                    pieces.push_back({nullptr, m});
            pieces.push_back({b, {}});
            for (const Fragment &m : mine)
                if (m.depth > 14.5f)
                    pieces.push_back({nullptr, m});
            entries.insert(entries.end(), mine.begin(), mine.end());
            ends[size_t(p)] = uint32_t(entries.size());
        }
        std::vector<uint8_t> entryBytes(entries.size() * 8);
        std::memcpy(entryBytes.data(), entries.data(), entryBytes.size());
        std::vector<uint8_t> endBytes(ends.size() * 4);
        std::memcpy(endBytes.data(), ends.data(), endBytes.size());
        uint32_t entryBuffer = frameCuda().addGLBuffer(entryBytes), endBuffer = frameCuda().addGLBuffer(endBytes);
        ZqRenderer *r = fused.scene->get();
        ASSERT_EQ(zqSetGLBufferPair(r, &entryBuffer, &endBuffer, 2001), ZQ_OK);
        const size_t firstCall = frameCuda().calls().size();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        bool fusedLaunch = false;
        const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
        for (size_t i = firstCall; i < calls.size(); ++i)
            fusedLaunch = fusedLaunch || calls[i].name == (lit ? "castRayFusedKernel2" : "castRayNoShadeFusedKernel2");
        EXPECT_TRUE(fusedLaunch);
        EXPECT_EQ(frameCuda().mappedGraphicsResources(), 0);

        std::vector<int> d;
        size_t missedWithFragments = 0;
        for (int64_t p = 0; p < count; ++p) {
            const uint32_t want = compositeInDepthOrder(expected[size_t(p)]);
            const uint32_t got = fused.scene->frame[size_t(p)];
            for (int c = 0; c < 4; ++c)
                d.push_back(std::abs(int((want >> (8 * c)) & 0xff) - int((got >> (8 * c)) & 0xff)));
            const bool missed = backAlone.scene->frame[size_t(p)] == 0 && frontAlone.scene->frame[size_t(p)] == 0;
            if (missed && ends[size_t(p)] != (p > 0 ? ends[size_t(p - 1)] : 0u)) {
                ++missedWithFragments;
                EXPECT_EQ(got, want) << p;
            }
        }
        EXPECT_GT(missedWithFragments, 100u);
        std::sort(d.begin(), d.end());
        double sum = 0.0;
        for (int v : d)
            sum += v;
        EXPECT_LE(sum / double(d.size()), 2.0);
        EXPECT_LE(d[size_t(double(d.size() - 1) * 0.99)], 8);
        EXPECT_GT(covered(*backAlone.scene), 0.2);
        EXPECT_GT(covered(*frontAlone.scene), 0.2);
    }
}
