/*
 * Checks that every allocation and every launch in the frame path reports its failure and leaves
 * nothing behind, using the shared fake runtime's call log and its failure switches. Each Family
 * first runs its site once, counting the allocations it makes. It then reruns the site once per
 * allocation, failing allocation k, and compares the live allocation count with the count before
 * the run. prepare must come before every run and undo after it, so each rerun starts from the
 * same state. The second test applies the same sweep to whole frames rendered through the engine.
 */
#include "CudaFrameScene.h"

#include "CudaHost/Frames/ZqCudaFrameStart.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"

#include <functional>
#include <string>

namespace {

ZqCudaRendererState *stateOf(ZqRenderer *renderer)
{
    return static_cast<ZqCudaRendererState *>(renderer->cudaResources);
}

// Counts the plain and 3D-array allocations logged from index first onward, so that k from 1 to
// this count selects each allocation of the run in turn.
int allocationsSince(size_t first)
{
    const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
    int count = 0;
    for (size_t i = first; i < calls.size(); ++i)
        count += calls[i].name == "malloc" || calls[i].name == "malloc3DArray";
    return count;
}

// One launch-site family: prepare puts the renderer in the state the site
// starts from, run calls the site, undo gives back what a success keeps.
struct Family
{
    const char *name;
    std::function<void(ZqRenderer *)> prepare;
    std::function<ZqResult(ZqRenderer *)> run;
    std::function<void(ZqRenderer *)> undo;
    // The site's code for a failed allocation and for a refused launch (0:
    // the site launches nothing).
    ZqResult allocationCode;
    ZqResult launchCode;
    // The frame end releases the frame's buffers, even when it fails.
    bool endsFrame = false;
};

// Frees the kept previous colour and depth and zeroes their size, so the renderer holds no
// previous frame; it returns early when the device state was never created.
void dropBackground(ZqRenderer *r)
{
    ZqCudaRendererState *state = stateOf(r);
    if (!state)
        return;
    zqCudaFree(state->previousColour);
    zqCudaFree(state->previousDepth);
    state->previousColour = state->previousDepth = nullptr;
    state->previousWidth = state->previousHeight = 0;
}

// Undo for the frame-start families: the frame's buffers and the kept background both go.
void releaseFrame(ZqRenderer *r)
{
    zqCudaReleaseFrameBuffers(r);
    dropBackground(r);
}

// A frame with a background, half-size rendering and a change mask.
struct BackgroundScene
{
    Scene scene{cudaDevice, 16, smoothPhantom(16), 24, 20, {ZQ_PROJECTION_PARALLEL, 10.0}, false};
    std::vector<uint32_t> colour = std::vector<uint32_t>(24 * 20, 0xff204060u);
    std::vector<uint32_t> depth = std::vector<uint32_t>(24 * 20, 0x3f000000u);

    BackgroundScene()
    {
        ZqRenderer *r = scene.get();
        EXPECT_EQ(zqEnableRendererOption(r, ZQ_OPTION_BACKGROUND), ZQ_OK);
        EXPECT_EQ(zqSetResampleFactor(r, 0.5), ZQ_OK);
        zqSetBackgroundImage(r, colour.data());
        zqSetBackgroundDepth(r, depth.data());
    }
};

} // namespace

// Every allocation of a site failing in turn gives the site's code and
// leaves exactly what was live before; a refused launch gives 1 and the
// next call is not blamed for it.
TEST(CudaFrameSweep, EveryAllocationAndLaunchFailureIsReported)
{
    BackgroundScene fixture;
    ZqRenderer *r = fixture.scene.get();
    // Frame start disables the background so that no change mask is made. Change mask re-enables
    // it and drops the previous frame, so its run includes the mask's allocations. A launchCode of
    // ZQ_OK skips the refused-launch check.
    const Family families[] = {
        {"layer slots", [](ZqRenderer *s) { zqCudaReleaseLayerSlot(s, 0); },
         [](ZqRenderer *s) { return zqCudaUploadLayer(s, 0); }, [](ZqRenderer *s) { zqCudaReleaseLayerSlot(s, 0); },
         ZQ_OUT_OF_MEMORY, ZQ_OK},
        {"frame start", [](ZqRenderer *s) { zqDisableRendererOption(s, ZQ_OPTION_BACKGROUND); },
         [](ZqRenderer *s) { return zqCudaBeginFrame(s, -1, 0); }, releaseFrame, ZQ_OUT_OF_MEMORY, ZQ_OK},
        {"change mask",
         [](ZqRenderer *s) {
             zqEnableRendererOption(s, ZQ_OPTION_BACKGROUND);
             dropBackground(s);
         },
         [](ZqRenderer *s) { return zqCudaBeginFrame(s, -1, 1); }, releaseFrame, ZQ_OUT_OF_MEMORY, ZQ_DEVICE_ERROR},
        {"dispatch and resample",
         [](ZqRenderer *s) {
             zqDisableRendererOption(s, ZQ_OPTION_BACKGROUND);
             ASSERT_EQ(zqCudaBeginFrame(s, -1, 0), ZQ_OK);
         },
         [](ZqRenderer *s) { return zqCudaRenderLayers(s, -1, nullptr); }, [](ZqRenderer *) {}, ZQ_OUT_OF_MEMORY,
         ZQ_DEVICE_ERROR},
        {"frame end",
         [](ZqRenderer *s) {
             zqEnableRendererOption(s, ZQ_OPTION_BACKGROUND);
             dropBackground(s);
             // Frame end needs a started and rendered frame. It reports a failed allocation as
             // ZQ_DEVICE_ERROR, and because it releases the frame's buffers even when it fails,
             // its expected live count is the one left after a success.
             ASSERT_EQ(zqCudaBeginFrame(s, -1, 1), ZQ_OK);
             ASSERT_EQ(zqCudaRenderLayers(s, -1, nullptr), ZQ_OK);
         },
         [](ZqRenderer *s) { return zqCudaEndFrame(s, -1, 1, nullptr); }, dropBackground, ZQ_DEVICE_ERROR,
         ZQ_DEVICE_ERROR, true},
    };
    FakeCudaRuntime &cuda = frameCuda();
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        f.prepare(r);
        int live = cuda.liveAllocations();
        const size_t first = cuda.calls().size();
        // The successful run must allocate at least once, or the sweep below would test nothing.
        ASSERT_EQ(f.run(r), ZQ_OK);
        const int allocations = allocationsSince(first);
        const int liveAfterSuccess = cuda.liveAllocations();
        ASSERT_GT(allocations, 0);
        f.undo(r);
        for (int k = 1; k <= allocations; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            f.prepare(r);
            live = cuda.liveAllocations();
            // Only allocation k fails. The switch is cleared before the live count is checked and
            // before undo, so cleanup allocates normally.
            cuda.failAllocationAt(k);
            EXPECT_EQ(f.run(r), f.allocationCode);
            cuda.failAllocationAt(0);
            EXPECT_EQ(cuda.liveAllocations(), f.endsFrame ? liveAfterSuccess : live);
            f.undo(r);
        }
        // A refused first launch must give the site's code. A fresh prepare and run afterwards
        // must succeed, which shows the error is not reported again on the next call.
        if (f.launchCode != ZQ_OK) {
            f.prepare(r);
            cuda.failLaunchAt(1);
            EXPECT_EQ(f.run(r), f.launchCode);
            cuda.failLaunchAt(0);
            f.undo(r);
            f.prepare(r);
            EXPECT_EQ(f.run(r), ZQ_OK);
            f.undo(r);
        }
    }
    // Frees the frame buffers that the last family's undo leaves live.
    zqCudaReleaseFrameBuffers(r);
}

// The same through the engine's frame function, plain and with resampling:
// whichever allocation fails, the frame reports it, nothing stays behind,
// and the next frame draws.
TEST(CudaFrameSweep, FramesThroughTheEngineRecover)
{
    struct RecoverCase
    {
        double factor;
        bool curved;
    };
    // Plain at full size, plain at half size with resampling, and curved at full size.
    for (const RecoverCase c : {RecoverCase{1.0, false}, RecoverCase{0.5, false}, RecoverCase{1.0, true}}) {
        SCOPED_TRACE(c.factor);
        SCOPED_TRACE(c.curved ? "curved" : "plain");
        const int32_t projection = c.curved ? ZQ_PROJECTION_PARALLEL : ZQ_PROJECTION_PERSPECTIVE;
        Scene scene(cudaDevice, 16, smoothPhantom(16), 20, 16, {projection, 15.0}, true);
        ZqRenderer *r = scene.get();
        ASSERT_EQ(zqSetResampleFactor(r, c.factor), ZQ_OK);
        if (c.curved)
            curveScene(scene, bentCurve(16), projection);
        FakeCudaRuntime &cuda = frameCuda();
        // The first frame sets up the state that lasts across frames. The baseline and the
        // allocation count are therefore taken around the second frame, so only per-frame
        // allocations are swept.
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        const std::vector<uint32_t> drawn = scene.frame;
        ASSERT_NE(drawn, std::vector<uint32_t>(drawn.size(), 0u));
        const int live = cuda.liveAllocations();
        const size_t first = cuda.calls().size();
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        const int allocations = allocationsSince(first);
        ASSERT_GT(allocations, 0);
        // Each failing allocation must end the frame with ZQ_OUT_OF_MEMORY and return the live
        // count to the baseline.
        for (int k = 1; k <= allocations; ++k) {
            cuda.failAllocationAt(k);
            EXPECT_EQ(zqRenderFrame(r), ZQ_OUT_OF_MEMORY) << k;
            cuda.failAllocationAt(0);
            EXPECT_EQ(cuda.liveAllocations(), live) << k;
        }
        // A refused launch gives ZQ_DEVICE_ERROR and frees what the frame allocated. The next
        // frame must then draw exactly the pixels of the undisturbed frame.
        cuda.failLaunchAt(1);
        EXPECT_EQ(zqRenderFrame(r), ZQ_DEVICE_ERROR);
        cuda.failLaunchAt(0);
        EXPECT_EQ(cuda.liveAllocations(), live);
        ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
        EXPECT_EQ(scene.frame, drawn);
    }
}
