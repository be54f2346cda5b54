#include "CudaFrameScene.h"

#include "CudaHost/Frames/ZqCudaFrameStart.h"
#include "CudaHost/Frames/ZqCudaRayCastRecords.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Frames/ZqCudaResample.h"
#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"
#include "VolumeEngine/Resampling/ZqResampling.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace {

ZqCudaRendererState *stateOf(ZqRenderer *renderer)
{
    return static_cast<ZqCudaRendererState *>(renderer->cudaResources);
}

// The fake's device memory is host memory: device words are read in place.
bool bitSet(const uint32_t *words, int64_t i)
{
    return (words[i >> 5] >> (i & 31)) & 1u;
}

int64_t setBits(const uint32_t *words, int64_t n)
{
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i)
        count += bitSet(words, i);
    return count;
}

// A renderer with the phantom on the fake device (its corner x, y < 8 cut)
// and a frame of w x h.
Scene deviceScene(int32_t w = 16, int32_t h = 16, SceneCamera camera = {ZQ_PROJECTION_PARALLEL, 0.0})
{
    return Scene(cudaDevice, 16, smoothPhantom(16), w, h, camera, false);
}

} // namespace

TEST(CudaFrameStart, PerspectiveWithoutPositiveNearFailsBeforeAnyLaunch)
{
    // Rows 2 and 3 of a perspective matrix with near distance -1, then 0.
    for (const double near : {-1.0, 0.0}) {
        SCOPED_TRACE(near);
        Scene scene = deviceScene(16, 16, {ZQ_PROJECTION_PERSPECTIVE, 0.0});
        const double far = 100.0;
        double *P = scene.get()->projection;
        P[10] = -(far + near) / (far - near);
        P[11] = -2.0 * far * near / (far - near);
        // The first call brings the layer's device state (tables, octree
        // words) up; what the failing frame itself leaves is measured after.
        EXPECT_EQ(zqRenderFrame(scene.get()), ZQ_BAD_MATRIX);
        const int launches = frameCuda().launches();
        const int live = frameCuda().liveAllocations();
        EXPECT_EQ(zqRenderFrame(scene.get()), ZQ_BAD_MATRIX);
        EXPECT_EQ(frameCuda().launches(), launches);
        EXPECT_EQ(frameCuda().liveAllocations(), live);
    }
}

TEST(CudaFrameStart, RecordsFollowTheRenderer)
{
    Scene scene = deviceScene(512, 64);
    ZqRenderer *r = scene.get();
    struct StepCase
    {
        int32_t factor;
        int32_t subSteps;
    };
    for (const StepCase c : {StepCase{0, 1}, StepCase{3, 8}, StepCase{8, 256}}) {
        ASSERT_EQ(zqSetRayStepFactor(r, c.factor), ZQ_OK);
        CUDA_DEVICE_CONTEXT context{};
        ASSERT_EQ(zqCudaFillDeviceContext(r, 0, &context), ZQ_OK);
        EXPECT_EQ(context.subSteps, c.subSteps) << c.factor;
        EXPECT_EQ(context.clipPlanes, nullptr);
        EXPECT_EQ(context.clipCount, 0);
    }

    // A parallel frustum 512 units wide drawn at half size: 256 columns of
    // two units, column 0 centred one unit inside the left edge.
    ASSERT_EQ(zqSetProjectionFrustum(r, ZQ_PROJECTION_PARALLEL, -256.0, 256.0, -32.0, 32.0, -10.0, 10.0), ZQ_OK);
    for (const double factor : {1.0, 0.5}) {
        ASSERT_EQ(zqSetResampleFactor(r, factor), ZQ_OK);
        RAY_CAST_FRAME_DATA_CUDA frame{};
        ASSERT_EQ(zqCudaFillFrameData(r, 0, &frame), ZQ_OK);
        EXPECT_FLOAT_EQ(frame.pixelWidth, float(1.0 / factor));
        EXPECT_FLOAT_EQ(frame.gridX0, float(-256.0 + 0.5 / factor));
        EXPECT_FLOAT_EQ(frame.pixelHeight, float(1.0 / factor));
    }
}

// A curved view's frame data carries the engine's path, copied whole to the
// device, the curve layer's scale and the bend limit unless the view is a
// section; the light stays in the path's frame. Without a curve, with one
// of no length or without room for the copy it fails and leaves nothing.
TEST(CudaFrameStart, CurvedFrameDataCarriesTheDevicePath)
{
    Scene scene = deviceScene(24, 16);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_CURVED), ZQ_OK);
    ASSERT_EQ(zqSetLight(r, ZQ_LIGHT_DIRECTIONAL, 0.3, 0.2, 1.0), ZQ_OK);
    const int live = frameCuda().liveAllocations();
    ZqResult code = ZQ_OK;
    EXPECT_EQ(zqBuildCurvePath(r, 0, 0.1f, 24, &code), nullptr);
    EXPECT_EQ(code, ZQ_INVALID_STATE);
    RAY_CAST_FRAME_DATA_CUDA frame{};
    EXPECT_EQ(zqCudaFillFrameData(r, 0, &frame), ZQ_INVALID_STATE);
    const float point[9] = {5, 5, 5, 0, 1, 0, 0, 0, 1};
    std::vector<float> still(point, point + 9);
    still.insert(still.end(), point, point + 9);
    ASSERT_EQ(zqSetRendererCurve(r, 0, still.data(), 2), ZQ_OK);
    EXPECT_EQ(zqCudaFillFrameData(r, 0, &frame), ZQ_INVALID_STATE);
    EXPECT_EQ(frame.curvePath, nullptr);

    curveScene(scene, bentCurve(16), ZQ_PROJECTION_PARALLEL);
    ASSERT_EQ(zqSetCurveAngle(r, 30.0f), ZQ_OK);
    struct BuildCase
    {
        float pixelWidth;
        int32_t columns;
        ZqResult code;
    };
    for (const BuildCase c : {BuildCase{0.05f, 0, ZQ_BAD_VALUE}, BuildCase{0.0f, 24, ZQ_BAD_MATRIX},
                              BuildCase{-0.05f, 24, ZQ_BAD_MATRIX}}) {
        EXPECT_EQ(zqBuildCurvePath(r, 0, c.pixelWidth, c.columns, &code), nullptr);
        EXPECT_EQ(code, c.code) << c.pixelWidth << " " << c.columns;
    }

    for (const bool section : {false, true}) {
        SCOPED_TRACE(section);
        ASSERT_EQ(section ? zqEnableRendererOption(r, ZQ_OPTION_SECTION) : zqDisableRendererOption(r, ZQ_OPTION_SECTION),
                  ZQ_OK);
        RAY_CAST_FRAME_DATA_CUDA curved{};
        ASSERT_EQ(zqCudaFillFrameData(r, 0, &curved), ZQ_OK);
        const ZqCudaFramePath owner{curved};
        ASSERT_NE(curved.curvePath, nullptr);
        EXPECT_EQ(frameCuda().liveAllocations(), live + 1);
        EXPECT_FLOAT_EQ(curved.curveScale, 15.0f);
        EXPECT_FLOAT_EQ(curved.bendLimit, section ? 0.0f : 30.0f);
        EXPECT_FLOAT_EQ(curved.light.x, float(r->light[0]));
        EXPECT_FLOAT_EQ(curved.light.z, float(r->light[2]));
        ZqCurveTable *path = zqBuildCurvePath(r, 0, curved.pixelWidth, 24, &code);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->pointCount, 5);
        const size_t bytes = (size_t(path->pointCount) * 12 + size_t(path->lookupCount)) * 4 + 16;
        // The fake's device memory is host memory.
        EXPECT_EQ(std::memcmp(curved.curvePath, path, bytes), 0);
        zqFreeCurveTable(path);
    }
    EXPECT_EQ(frameCuda().liveAllocations(), live);

    frameCuda().failAllocationAt(1);
    RAY_CAST_FRAME_DATA_CUDA failed{};
    EXPECT_EQ(zqCudaFillFrameData(r, 0, &failed), ZQ_OUT_OF_MEMORY);
    frameCuda().failAllocationAt(0);
    EXPECT_EQ(failed.curvePath, nullptr);
    EXPECT_EQ(frameCuda().liveAllocations(), live);
}

TEST(CudaFrameStart, PlainFirstPassIsClearedLaterPassesHoldTheFrame)
{
    Scene scene = deviceScene();
    ZqRenderer *r = scene.get();
    ASSERT_GE(zqAddRendererLayer(r), 2);
    ASSERT_EQ(zqSetRendererLayer(r, 1, scene.volume.get(), nullptr), ZQ_OK);
    for (size_t p = 0; p < scene.frame.size(); ++p)
        scene.frame[p] = 0x80402010u + uint32_t(p);
    const std::vector<uint32_t> host = scene.frame;
    const size_t n = scene.frame.size();
    struct PassCase
    {
        int32_t layer;
        bool layer0Enabled;
        bool cleared;
    };
    const PassCase cases[] = {{-1, true, true}, {0, true, true}, {1, true, false}, {1, false, true}};
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.layer);
        ASSERT_EQ(zqSetLayerEnabled(r, 0, c.layer0Enabled), ZQ_OK);
        ASSERT_EQ(zqCudaBeginFrame(r, c.layer, 0), ZQ_OK);
        const uint32_t *device = stateOf(r)->deviceColour;
        ASSERT_NE(device, nullptr);
        if (c.cleared)
            EXPECT_EQ(std::vector<uint32_t>(device, device + n), std::vector<uint32_t>(n, 0u));
        else
            EXPECT_EQ(std::vector<uint32_t>(device, device + n), host);
        ASSERT_EQ(zqCudaEndFrame(r, c.layer, 0, nullptr), ZQ_OK);
        EXPECT_EQ(stateOf(r)->deviceColour, nullptr);
        EXPECT_EQ(scene.frame, host);
    }
}

// Frames with a background: the first marks every pixel that is not empty,
// later ones only what changed in colour or depth.
TEST(CudaFrameStart, ChangeMasksMarkWhatTheBackgroundChanged)
{
    const int32_t W = 800, H = 600;
    const int64_t n = int64_t(W) * H;
    Scene scene = deviceScene(W, H);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_BACKGROUND), ZQ_OK);
    std::vector<uint32_t> colour(size_t(n), 0xff336699u);
    std::vector<uint32_t> depth(static_cast<size_t>(n), 0u);
    const float half = 0.5f;
    for (uint32_t &d : depth)
        std::memcpy(&d, &half, 4);
    zqSetBackgroundImage(r, colour.data());
    zqSetBackgroundDepth(r, depth.data());

    ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
    EXPECT_EQ(setBits(stateOf(r)->changeMask, n), n);
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);

    ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
    EXPECT_EQ(setBits(stateOf(r)->changeMask, n), 0);
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);

    // The last pixel lies in a partial group of 1024 and a partial word.
    colour[size_t(n - 1)] = 0xff336698u;
    const float moved = 0.5000001f;
    std::memcpy(&depth[1234], &moved, 4);
    ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
    const uint32_t *mask = stateOf(r)->changeMask;
    EXPECT_TRUE(bitSet(mask, n - 1));
    EXPECT_TRUE(bitSet(mask, 1234));
    EXPECT_EQ(setBits(mask, n), 2);
    // An empty colour pixel bounds no ray: its depth is +infinity.
    EXPECT_TRUE(std::isinf(stateOf(r)->deviceDepth[0]) == (colour[0] == 0));
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
}

TEST(CudaFrameStart, PackedDepthIgnoresItsFourthByte)
{
    const int32_t W = 40, H = 30;
    const int64_t n = int64_t(W) * H;
    Scene scene = deviceScene(W, H);
    ZqRenderer *r = scene.get();
    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_BACKGROUND), ZQ_OK);
    ASSERT_EQ(zqSetBackgroundDepthFormat(r, 2102), ZQ_OK);
    std::vector<uint32_t> colour(size_t(n), 0u), depth(size_t(n), 0x00808080u);
    colour[7] = 0xff000001u;
    zqSetBackgroundImage(r, colour.data());
    zqSetBackgroundDepth(r, depth.data());
    ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
    for (uint32_t &d : depth)
        d |= 0xff000000u;
    depth[9] += 1;
    ASSERT_EQ(zqCudaBeginFrame(r, -1, 1), ZQ_OK);
    const ZqCudaRendererState *state = stateOf(r);
    EXPECT_EQ(setBits(state->changeMask, n), 1);
    EXPECT_TRUE(bitSet(state->changeMask, 9));
    EXPECT_TRUE(std::isinf(state->deviceDepth[0]));
    EXPECT_FALSE(std::isinf(state->deviceDepth[7]));
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
}

// Frames of layers on the second GPU, from threads whose current device is
// the first: the whole frame, the frame start and the frame end each work on
// the layers' device.
TEST(CudaFrameStart, FramesRunOnTheLayersDeviceWhateverTheThreadUsedLast)
{
    Scene scene(secondCudaDevice, 16, smoothPhantom(16), 24, 20, {ZQ_PROJECTION_PARALLEL, 0.0}, false);
    ZqRenderer *r = scene.get();
    const std::function<ZqResult()> passes[] = {
        [r] { return zqRenderFrame(r); },
        [r] { return zqCudaBeginFrame(r, -1, 0); },
        [r] { return zqCudaEndFrame(r, -1, 0, nullptr); },
    };
    for (const auto &pass : passes) {
        size_t first = 0;
        ZqResult result = ZQ_DEVICE_ERROR;
        std::thread fresh([&] {
            frameCuda().setDevice(0);
            first = frameCuda().calls().size();
            result = pass();
        });
        fresh.join();
        ASSERT_EQ(result, ZQ_OK);
        const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
        ASSERT_LT(first, calls.size());
        for (size_t i = first; i < calls.size(); ++i) {
            if (calls[i].name != "getLastError" && calls[i].name != "setDevice") {
                EXPECT_EQ(calls[i].device, 1) << calls[i].name;
            }
        }
    }
    EXPECT_NE(scene.frame, std::vector<uint32_t>(scene.frame.size(), 0u));
}

// A 3 x 3 frame from a 2 x 2 render at factor 0.5: column 0 reaches render
// columns 0 and 1 only, and the clipped taps' weights are renormalised.
TEST(CudaFrameStart, ResampleRenormalisesClippedTaps)
{
    auto weight = [](double t) {
        return t <= 1.0 ? (7.0 * t * t * t - 12.0 * t * t + 16.0 / 3.0) / 6.0
                        : (-7.0 / 3.0 * t * t * t + 12.0 * t * t - 20.0 * t + 32.0 / 3.0) / 6.0;
    };
    ImageResampleData record{};
    record.gridWidth = record.gridHeight = 2;
    record.gridRowBytes = 8;
    record.outputWidth = record.outputHeight = 3;
    record.outputRowBytes = 12;
    record.factor = 0.5f;
    const int live = frameCuda().liveAllocations();
    // Opaque render pixels: left column grey 40, right column grey 200.
    uint32_t *source = nullptr, *destination = nullptr;
    void *scratch = nullptr;
    ASSERT_EQ(frameCuda().malloc(reinterpret_cast<void **>(&source), 16), 0);
    ASSERT_EQ(frameCuda().malloc(reinterpret_cast<void **>(&destination), 36), 0);
    ASSERT_EQ(frameCuda().malloc(&scratch, size_t(zqCudaResampleScratchSize(&record))), 0);
    EXPECT_EQ(zqCudaResampleScratchSize(&record), 3 * 2 * 4);
    for (int y = 0; y < 2; ++y) {
        source[2 * y] = 0xff282828u;
        source[2 * y + 1] = 0xffc8c8c8u;
    }
    std::memset(destination, 0, 36);
    EXPECT_EQ(zqCudaResampleImage(&record, source, destination, nullptr, -1), ZQ_OUT_OF_MEMORY);
    ASSERT_EQ(zqCudaResampleImage(&record, source, destination, scratch, -1), ZQ_OK);

    const double w0 = weight(0.25), w1 = weight(1.25);
    const double expected = (w0 * 40.0 + w1 * 200.0) / (w0 + w1);
    for (int y = 0; y < 3; ++y) {
        const auto *p = reinterpret_cast<const uint8_t *>(destination + 3 * y);
        EXPECT_NEAR(p[0], expected, 1.0) << y;
        // Weights summing to one in float, then truncated to a byte.
        EXPECT_GE(p[3], 254) << y;
        for (int x = 0; x < 3; ++x) {
            const auto *q = reinterpret_cast<const uint8_t *>(destination + 3 * y + x);
            EXPECT_LE(q[0], q[3]);
        }
    }
    frameCuda().free(source);
    frameCuda().free(destination);
    frameCuda().free(scratch);
    EXPECT_EQ(frameCuda().liveAllocations(), live);
}

// A rectangle whose last column or row lies before its first draws nothing
// and launches nothing; one reaching past the frame is clamped to it.
TEST(CudaFrameStart, RectanglesAreClampedAndEmptyOnesLaunchNothing)
{
    Scene scene = deviceScene(24, 20);
    ZqRenderer *r = scene.get();
    // A frame through the engine brings the tables up and sets the mode.
    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
    ASSERT_NE(scene.frame, std::vector<uint32_t>(scene.frame.size(), 0u));
    ASSERT_EQ(zqCudaBeginFrame(r, -1, 0), ZQ_OK);
    const int launches = frameCuda().launches();
    for (const ZqPixelRect rect : {ZqPixelRect{10, 5, 9, 12}, ZqPixelRect{3, 8, 20, 7}})
        EXPECT_EQ(zqCudaRenderLayers(r, -1, &rect), ZQ_OK);
    EXPECT_EQ(frameCuda().launches(), launches);
    const ZqPixelRect everything{-5, -5, 10000, 10000};
    ASSERT_EQ(zqCudaRenderLayers(r, -1, &everything), ZQ_OK);
    const std::vector<uint32_t> clamped(stateOf(r)->deviceColour, stateOf(r)->deviceColour + scene.frame.size());
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
    ASSERT_EQ(zqCudaBeginFrame(r, -1, 0), ZQ_OK);
    ASSERT_EQ(zqCudaRenderLayers(r, -1, nullptr), ZQ_OK);
    const std::vector<uint32_t> whole(stateOf(r)->deviceColour, stateOf(r)->deviceColour + scene.frame.size());
    ASSERT_EQ(zqCudaEndFrame(r, -1, 0, nullptr), ZQ_OK);
    EXPECT_EQ(clamped, whole);
    EXPECT_NE(whole, std::vector<uint32_t>(whole.size(), 0u));
}
