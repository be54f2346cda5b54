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

// Registers the caller's fragment pair: the entries and each pixel's end,
// as given.
ZqResult attachFragmentPair(ZqRenderer *r, const std::vector<Fragment> &entries, const std::vector<uint32_t> &ends)
{
    std::vector<uint8_t> entryBytes(entries.size() * 8), endBytes(ends.size() * 4);
    if (!entries.empty())
        std::memcpy(entryBytes.data(), entries.data(), entryBytes.size());
    if (!ends.empty())
        std::memcpy(endBytes.data(), ends.data(), endBytes.size());
    uint32_t entryBuffer = frameCuda().addGLBuffer(std::move(entryBytes));
    uint32_t endBuffer = frameCuda().addGLBuffer(std::move(endBytes));
    return zqSetGLBufferPair(r, &entryBuffer, &endBuffer, 2001);
}

// The pair of each pixel's fragments, front to back.
ZqResult attachFragments(ZqRenderer *r, const std::vector<std::vector<Fragment>> &byPixel)
{
    std::vector<Fragment> entries;
    std::vector<uint32_t> ends;
    for (const std::vector<Fragment> &mine : byPixel) {
        entries.insert(entries.end(), mine.begin(), mine.end());
        ends.push_back(uint32_t(entries.size()));
    }
    return attachFragmentPair(r, entries, ends);
}

// The two parts of the layered fragment scenes: part 0 at the back (view
// depth 4.5 to 14.5), part 1 in front (-13.5 to -3.5).
std::vector<std::vector<uint16_t>> frontAndBackParts(int32_t n)
{
    const std::vector<uint16_t> values = smoothPhantom(n);
    return {slab(values, n, 20, 30), slab(values, n, 2, 12)};
}

const Fragment inFront{-30.0f, {200, 40, 10}, 120}, between{0.5f, {10, 220, 60}, 90}, nearer{-1.5f, {90, 90, 250}, 60},
    behind{40.0f, {240, 240, 30}, 255};
constexpr float frontPartStart = -13.5f, frontPartEnd = -3.5f, backPartStart = 4.5f, backPartEnd = 14.5f;

// By pixel: none, one in front, one between the parts, in front, between
// and behind, or two between (the nearer first) and behind.
std::vector<std::vector<Fragment>> fragmentsAroundTheParts(int32_t size)
{
    std::vector<std::vector<Fragment>> byPixel(size_t(size) * size);
    for (size_t p = 0; p < byPixel.size(); ++p) {
        switch ((p + p / size_t(size)) % 5) {
        case 1: byPixel[p] = {inFront}; break;
        case 2: byPixel[p] = {between}; break;
        case 3: byPixel[p] = {inFront, between, behind}; break;
        case 4: byPixel[p] = {nearer, between, behind}; break;
        default: break;
        }
    }
    return byPixel;
}

// What lies along one ray, front to back: a volume pixel (premultiplied
// bytes of a frame drawn over 0) or a fragment.
struct Piece
{
    const uint8_t *volume;
    Fragment fragment;
};

// The fragments of a list whose depth lies in (from, to), as pieces.
void addFragments(std::vector<Piece> &pieces, const std::vector<Fragment> &fragments, float from, float to)
{
    for (const Fragment &f : fragments)
        if (f.depth > from && f.depth < to)
            pieces.push_back({nullptr, f});
}

const uint8_t *pixelBytes(const Scene &scene, size_t p)
{
    return reinterpret_cast<const uint8_t *>(&scene.frame[p]);
}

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

// Each pixel against the composite of its pieces: within a mean of 2 and a
// 99th percentile of 8, and exactly where exact says so.
void expectComposites(const std::vector<uint32_t> &frame, const std::vector<std::vector<Piece>> &pieces,
                      const std::vector<bool> &exact)
{
    std::vector<int> d;
    for (size_t p = 0; p < frame.size(); ++p) {
        const uint32_t want = compositeInDepthOrder(pieces[p]);
        for (int c = 0; c < 4; ++c)
            d.push_back(std::abs(int((want >> (8 * c)) & 0xff) - int((frame[p] >> (8 * c)) & 0xff)));
        if (exact[p]) {
            EXPECT_EQ(frame[p], want) << p;
        }
    }
    std::sort(d.begin(), d.end());
    double sum = 0.0;
    for (int v : d)
        sum += v;
    EXPECT_LE(sum / double(d.size()), 2.0);
    EXPECT_LE(d[size_t(double(d.size() - 1) * 0.99)], 8);
}

// Launches of cast kernels since call first.
std::vector<std::string> castLaunchesSince(size_t first)
{
    std::vector<std::string> names;
    const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
    for (size_t i = first; i < calls.size(); ++i)
        if (calls[i].name.rfind("castRay", 0) == 0)
            names.push_back(calls[i].name);
    return names;
}

} // namespace

// Two layers with the caller's transparent fragments in front of, between
// and behind them. Fused in one pass, each pixel is the composite in depth
// order of the fragments and of each layer drawn alone. On two CUDA devices
// the layers go one pass each, each pass drawn in front of the frame so
// far, and the fragments go into the last pass only: in depth order among
// the front layer, in front of the back one. Where no ray meets a volume
// the fragments show alone, each exactly once.
TEST(CudaFrameOracle, FragmentsTakeTheirPlaceInDepthOrderOncePerFrame)
{
    const int32_t n = 32, size = 64;
    const std::vector<std::vector<uint16_t>> parts = frontAndBackParts(n);
    const std::vector<std::vector<Fragment>> byPixel = fragmentsAroundTheParts(size);
    struct PassCase
    {
        const char *name;
        bool lit;
        bool layerByLayer;
        std::vector<std::string> launches;
    };
    const PassCase cases[] = {
        {"fused unshaded", false, false, {"castRayNoShadeFusedKernel2"}},
        {"fused shaded", true, false, {"castRayFusedKernel2"}},
        {"layer by layer", false, true, {"castRayNoShadeKernel", "castRayNoShadeKernel"}},
    };
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SceneCamera camera{ZQ_PROJECTION_PARALLEL, 0.0};
        LayeredScene both(cudaDevice, n, parts, {0, 1}, c.layerByLayer, camera, c.lit, size);
        LayeredScene backAlone(cudaDevice, n, parts, {0}, false, camera, c.lit, size);
        LayeredScene frontAlone(cudaDevice, n, parts, {1}, false, camera, c.lit, size);
        // Layer 1 alone takes layer 1's look, as in the scene of both.
        paintLayer(frontAlone.scene->get(), 0, LayerLook{0.0f, 0.2f, 1.0f}, c.lit);
        ASSERT_EQ(zqRenderFrame(backAlone.scene->get()), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(frontAlone.scene->get()), ZQ_OK);

        std::vector<std::vector<Piece>> expected(byPixel.size());
        std::vector<bool> missed(byPixel.size());
        for (size_t p = 0; p < byPixel.size(); ++p) {
            std::vector<Piece> &pieces = expected[p];
            addFragments(pieces, byPixel[p], -1e30f, frontPartStart);
            pieces.push_back({pixelBytes(*frontAlone.scene, p), {}});
            addFragments(pieces, byPixel[p], frontPartEnd, c.layerByLayer ? 1e30f : backPartStart);
            pieces.push_back({pixelBytes(*backAlone.scene, p), {}});
            if (!c.layerByLayer)
                addFragments(pieces, byPixel[p], backPartEnd, 1e30f);
            missed[p] = backAlone.scene->frame[p] == 0 && frontAlone.scene->frame[p] == 0 && !byPixel[p].empty();
        }
        ZqRenderer *r = both.scene->get();
        ASSERT_EQ(attachFragments(r, byPixel), ZQ_OK);
        const size_t firstCall = frameCuda().calls().size();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        EXPECT_EQ(castLaunchesSince(firstCall), c.launches);
        EXPECT_EQ(frameCuda().mappedGraphicsResources(), 0);
        expectComposites(both.scene->frame, expected, missed);
        EXPECT_GT(std::count(missed.begin(), missed.end(), true), 100);
        EXPECT_GT(covered(*backAlone.scene), 0.2);
        EXPECT_GT(covered(*frontAlone.scene), 0.2);
    }
}

// A projection keeps one value per ray and has no depth at which to place
// fragments: its frames show none, whether a ray meets the volume or
// misses it, and are the frames drawn without a pair. A composite frame of
// the same scene shows them.
TEST(CudaFrameOracle, ProjectionFramesShowNoFragments)
{
    const int32_t n = 16, size = 32;
    struct ModeCase
    {
        const char *name;
        int32_t option;
        bool shown;
    };
    const ModeCase cases[] = {
        {"maximum", ZQ_OPTION_MAXIMUM_PROJECTION, false}, {"minimum", ZQ_OPTION_MINIMUM_PROJECTION, false},
        {"average", ZQ_OPTION_AVERAGE_PROJECTION, false}, {"section", ZQ_OPTION_SECTION, false},
        {"composite", 0, true},
    };
    // One fragment a pixel, in front of the volume or behind it.
    std::vector<std::vector<Fragment>> byPixel(size_t(size) * size);
    for (size_t p = 0; p < byPixel.size(); ++p)
        byPixel[p] = {p % 2 ? behind : Fragment{-30.0f, {200, 40, 10}, 200}};
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SceneCamera camera{ZQ_PROJECTION_PARALLEL, 25.0};
        Scene plain(cudaDevice, n, risingWithTwoPeaks(n), size, size, camera, false);
        Scene withFragments(cudaDevice, n, risingWithTwoPeaks(n), size, size, camera, false);
        for (Scene *s : {&plain, &withFragments}) {
            // The section lies through the volume's centre.
            ASSERT_EQ(zqSetProjectionFrustum(s->get(), ZQ_PROJECTION_PARALLEL, -0.75 * n, 0.75 * n, -0.75 * n,
                                             0.75 * n, 0.0, 1000.0),
                      ZQ_OK);
            if (c.option) {
                ASSERT_EQ(zqEnableRendererOption(s->get(), c.option), ZQ_OK);
            }
        }
        ASSERT_EQ(attachFragments(withFragments.get(), byPixel), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(plain.get()), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(withFragments.get()), ZQ_OK);
        EXPECT_GT(covered(plain), 0.1);
        EXPECT_GT(std::count(plain.frame.begin(), plain.frame.end(), 0u), 0);
        if (c.shown) {
            EXPECT_NE(withFragments.frame, plain.frame);
        } else {
            EXPECT_EQ(withFragments.frame, plain.frame);
        }
        EXPECT_EQ(frameCuda().mappedGraphicsResources(), 0);
    }
}

// A fragment behind the volume does not carry the walk past the ray's end:
// with the back half of the volume (z above 16) clipped away, each pixel is the clipped
// volume with the fragment behind it, not what lies beyond the plane.
TEST(CudaFrameOracle, TheWalkStopsAtTheRaysEndBeforeAFragmentBehindIt)
{
    const int32_t n = 32, size = 64;
    // Faint, so that what the walk adds before it shows.
    const Fragment faintBehind{40.0f, {20, 20, 250}, 100};
    const std::vector<std::vector<Fragment>> byPixel(size_t(size) * size, std::vector<Fragment>{faintBehind});
    for (const bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "shaded" : "unshaded");
        const SceneCamera camera{ZQ_PROJECTION_PARALLEL, 0.0};
        Scene clipped(cudaDevice, n, smoothPhantom(n), size, size, camera, lit);
        Scene withFragment(cudaDevice, n, smoothPhantom(n), size, size, camera, lit);
        for (Scene *s : {&clipped, &withFragment})
            ASSERT_GE(zqAddClipPlane(s->get(), 0.0f, 0.0f, -1.0f, -16.0f), 0);
        ASSERT_EQ(attachFragments(withFragment.get(), byPixel), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(clipped.get()), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(withFragment.get()), ZQ_OK);
        EXPECT_GT(covered(clipped), 0.2);
        int largest = 0;
        for (size_t p = 0; p < byPixel.size(); ++p) {
            const uint32_t want = compositeInDepthOrder({{pixelBytes(clipped, p), {}}, {nullptr, faintBehind}});
            for (int c = 0; c < 4; ++c)
                largest = std::max(largest, std::abs(int((want >> (8 * c)) & 0xff)
                                                     - int((withFragment.frame[p] >> (8 * c)) & 0xff)));
        }
        EXPECT_LE(largest, 2);
    }
}

// A pair whose runs leave the entries or run backwards is refused before
// any kernel reads it, and the frame is drawn as without fragments; so is
// a pair whose check cannot be read back, without failing the frame.
TEST(CudaFrameOracle, FragmentPairsWithRunsOutsideTheirEntriesAreRefused)
{
    const int32_t n = 16, size = 24;
    const SceneCamera camera{ZQ_PROJECTION_PARALLEL, 25.0};
    Scene plain(cudaDevice, n, smoothPhantom(n), size, size, camera, false);
    ASSERT_EQ(zqRenderFrame(plain.get()), ZQ_OK);
    // Four opaque fragments for the corner pixels, which miss the volume: a
    // pair that is taken shows them.
    const std::vector<Fragment> entries(4, Fragment{-30.0f, {200, 40, 10}, 255});
    auto ends = [&](std::vector<uint32_t> first, uint32_t last = 4) {
        first.resize(size_t(size) * size, 4u);
        first.back() = last;
        return first;
    };
    struct PairCase
    {
        const char *name;
        std::vector<uint32_t> ends;
        bool taken;
    };
    const PairCase cases[] = {
        {"runs in order", ends({1, 2, 3}), true},
        {"runs past the entries within the frame", ends({1, 2, 40, 41}), false},
        {"a run that starts after it ends", ends({1, 3, 2}), false},
        {"the last run past the entries", ends({1, 2, 3}, 5), false},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(cudaDevice, n, smoothPhantom(n), size, size, camera, false);
        ASSERT_EQ(attachFragmentPair(scene.get(), entries, c.ends), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(scene.get()), ZQ_OK);
        EXPECT_EQ(frameCuda().mappedGraphicsResources(), 0);
        if (c.taken) {
            EXPECT_NE(scene.frame, plain.frame);
        } else {
            EXPECT_EQ(scene.frame, plain.frame);
        }
    }

    Scene scene(cudaDevice, n, smoothPhantom(n), size, size, camera, false);
    ASSERT_EQ(zqRenderFrame(scene.get()), ZQ_OK);
    ASSERT_EQ(attachFragmentPair(scene.get(), entries, ends({1, 2, 3})), ZQ_OK);
    // The check's verdict is the frame's first copy.
    frameCuda().failCopyAt(1);
    ASSERT_EQ(zqRenderFrame(scene.get()), ZQ_OK);
    EXPECT_EQ(scene.frame, plain.frame);
    EXPECT_EQ(frameCuda().mappedGraphicsResources(), 0);
}
