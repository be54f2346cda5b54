/*
 * Builds the device buffers a CUDA frame pass starts from. zqCudaBeginFrame selects the layers'
 * device and frees last frame's buffers. Without a background it clears or uploads the host frame.
 * With one, it acquires the background colour and depth, turns the depth into eye distances, and,
 * when asked, builds a change mask against the previous background plus a render-size mask when
 * resampling. It then keeps this background as the next frame's previous one. Every buffer lives
 * in the renderer's ZqCudaRendererState, and each failure path frees the frame's buffers before
 * returning.
 */
#include "CudaHost/Frames/ZqCudaFrameStart.h"

#include "CudaHost/Frames/ZqCudaInputImages.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include <cstring>
#include <limits>

namespace {

CudaRuntime *cuda()
{
    return zqCudaRuntime();
}

// Widened to 64 bits before the multiply, so a 50000 x 50000 frame gives 2.5e9 pixels instead of
// overflowing int32.
int64_t pixelCount(const ZqRenderer *renderer)
{
    return int64_t(renderer->frameWidth) * renderer->frameHeight;
}

// Asks for at least one byte, so a zero-size request still gets a real pointer that can be freed
// later. Answers null when the runtime refuses.
template <class T>
T *deviceAlloc(size_t bytes)
{
    void *pointer = nullptr;
    if (cuda()->malloc(&pointer, bytes ? bytes : 1) != CUDA_SUCCESS)
        return nullptr;
    return static_cast<T *>(pointer);
}

// Nulling the caller's pointer lets a later release see the buffer as gone, so it is not freed
// twice.
template <class T>
void freeAndClear(T *&pointer)
{
    cuda()->free(pointer);
    pointer = nullptr;
}

// The host frame into a packed device image; only the host side has the
// renderer's pitch.
ZqResult uploadFrame(const ZqRenderer *renderer, uint32_t *device)
{
    // Device rows are packed at 4 bytes per pixel: a width of 640 gives 2560-byte rows.
    const size_t row = size_t(renderer->frameWidth) * 4;
    const auto *host = reinterpret_cast<const uint8_t *>(renderer->framePixels);
    // When the host pitch equals the packed row, the whole frame goes up in one copy of row x
    // height bytes.
    if (size_t(renderer->frameStride) == row)
        return cuda()->memcpy(device, host, row * renderer->frameHeight, CudaCopyKind::HostToDevice) == CUDA_SUCCESS
                   ? ZQ_OK
                   : ZQ_DEVICE_ERROR;
    // Otherwise one copy per row: the host steps by frameStride and the device by the packed row.
    for (int32_t y = 0; y < renderer->frameHeight; ++y)
        if (cuda()->memcpy(reinterpret_cast<uint8_t *>(device) + row * y, host + size_t(renderer->frameStride) * y, row,
                           CudaCopyKind::HostToDevice)
            != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

// Shared failure exit for zqCudaBeginFrame. It hands an acquired depth image back, frees any
// previous-background buffers set aside by the caller, and frees all frame buffers. It needs
// renderer->cudaResources to be non-null.
ZqResult fail(ZqRenderer *renderer, uint32_t *depth, uint32_t *setAsideColour, uint32_t *setAsideDepth,
              ZqResult code = ZQ_OUT_OF_MEMORY)
{
    const auto *state = static_cast<const ZqCudaRendererState *>(renderer->cudaResources);
    zqCudaReleaseInputImage(state->inputDepthTarget, state->inputDepthKind, depth);
    cuda()->free(setAsideColour);
    cuda()->free(setAsideDepth);
    zqCudaReleaseFrameBuffers(renderer);
    return code;
}

// Writes the code only when the caller asked for one. Always answers null, so callers can return
// it directly.
template <class T>
T *failed(ZqResult *failure, ZqResult code)
{
    if (failure)
        *failure = code;
    return nullptr;
}

} // namespace

// A negative layer counts as first. Otherwise the pass is first unless an earlier layer of the
// owner is enabled and has a volume. The scan also stops at the owner's layerCount.
bool zqCudaFirstPass(const ZqRenderer *renderer, int32_t layer)
{
    if (layer < 0)
        return true;
    const ZqRenderer *owner = zqLayerOwner(renderer);
    for (int32_t i = 0; i < layer && i < owner->layerCount; ++i)
        if (owner->layers[i].enabled && owner->layers[i].volume)
            return false;
    return true;
}

// Frees on the first enabled layer's device, which is where zqCudaBeginFrame allocated these. The
// previous colour and depth are kept for the next frame's change mask, and a renderer with no
// state is left alone.
void zqCudaReleaseFrameBuffers(ZqRenderer *renderer)
{
    auto *state = static_cast<ZqCudaRendererState *>(renderer->cudaResources);
    if (!state)
        return;
    const int32_t ordinal = zqCudaFirstLayerOrdinal(renderer);
    if (ordinal >= 0)
        cuda()->setDevice(ordinal);
    freeAndClear(state->changeMask);
    freeAndClear(state->renderChangeMask);
    freeAndClear(state->deviceColour);
    freeAndClear(state->renderColour);
    freeAndClear(state->deviceDepth);
}

// Reads entries 10 and 11 of the projection. Parallel: with p22 = 0.2 and p23 = -1.2, near =
// -(-0.2)/0.2 = 1 and far = -(-2.2)/0.2 = 11. Every kind from perspective through equisolid lens:
// with p22 = 1.2 and p23 = -2.2, near = -2.2/-2.2 = 1 and far = -2.2/-0.2 = 11. Any other kind
// leaves (0, 0).
void zqCudaProjectionDepthRange(const ZqRenderer *renderer, float *near, float *far)
{
    const double *P = renderer->projection;
    const double p22 = P[10], p23 = P[11];
    const int32_t kind = renderer->projectionKind;
    *near = *far = 0.0f;
    if (kind == ZQ_PROJECTION_PARALLEL) {
        *near = float(-(p23 + 1.0) / p22);
        *far = float(-(p23 - 1.0) / p22);
    } else if (kind >= ZQ_PROJECTION_PERSPECTIVE && kind <= ZQ_PROJECTION_LENS_EQUISOLID) {
        *near = float(p23 / (-p22 - 1.0));
        *far = float(p23 / (1.0 - p22));
    }
}

float *zqCudaLinearizeDepth(const ZqRenderer *renderer, const uint32_t *colour, const uint32_t *depth,
                            ZqResult *failure)
{
    if (!colour || !depth)
        return failed<float>(failure, ZQ_BAD_VALUE);
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    // pixelCount x 4 bytes, that is one float per pixel.
    auto *output = deviceAlloc<float>(size_t(pixelCount(renderer)) * 4);
    if (!output)
        return failed<float>(failure, ZQ_OUT_OF_MEMORY);
    float near, far;
    zqCudaProjectionDepthRange(renderer, &near, &far);
    const int2 size = make_int2(W, H);
    // Passed to the kernel as the distance it writes for pixels with no background.
    float empty = std::numeric_limits<float>::infinity();
    int32_t kind = renderer->projectionKind, format = renderer->backgroundDepthFormat;
    // The kernel reads its parameters by position, so this order must match its signature. The
    // const_cast only makes the address fit void *.
    void *arguments[] = {&output, &depth, const_cast<int2 *>(&size), &colour, &empty, &near, &far, &kind, &format};
    CudaLaunchSite site(cuda(), zqCudaFirstLayerOrdinal(renderer));
    // 16 x 16 blocks, rounded up: a width of 1000 gives 999/16 + 1 = 63 blocks, covering 1008
    // columns. The kernel is given the real size.
    const dim3 block(16, 16, 1), grid(unsigned(W - 1) / 16 + 1, unsigned(H - 1) / 16 + 1, 1);
    // On a failed launch the output is freed here, so the caller gets no half-written buffer.
    if (site.launch(depthBufferResizeKernelDescriptor, grid, block, arguments) != ZQ_OK) {
        freeAndClear(output);
        return failed<float>(failure, ZQ_DEVICE_ERROR);
    }
    return output;
}

uint32_t *zqCudaComputeChangeMask(ZqRenderer *renderer, const uint32_t *colour, const uint32_t *depth,
                                  ZqResult *failure)
{
    auto *state = static_cast<ZqCudaRendererState *>(renderer->cudaResources);
    const int64_t n = pixelCount(renderer);
    // One bit per pixel, rounded up to whole words: 1000 pixels give 999/32 + 1 = 32 words, or 128
    // bytes.
    const int64_t words = (n - 1) / 32 + 1;
    auto *mask = deviceAlloc<uint32_t>(size_t(words) * 4);
    if (!mask)
        return failed<uint32_t>(failure, ZQ_OUT_OF_MEMORY);
    CudaLaunchSite site(cuda(), zqCudaFirstLayerOrdinal(renderer));
    // Scratch space from the launch site, holding 32 words for each 1024 pixels, rounded up. 1000
    // pixels give 1 x 32 x 4 = 128 bytes. It is not freed here.
    auto *intermediate = static_cast<uint32_t *>(site.allocate(size_t((n + 1023) / 1024) * 32 * 4));
    if (!intermediate) {
        freeAndClear(mask);
        return failed<uint32_t>(failure, ZQ_OUT_OF_MEMORY);
    }
    int32_t W = renderer->frameWidth, H = renderer->frameHeight, format = renderer->backgroundDepthFormat;
    // With no state, both previous pointers go to the kernel as null, which per the header marks
    // every non-empty pixel as changed.
    const uint32_t *previousColour = state ? state->previousColour : nullptr;
    const uint32_t *previousDepth = state ? state->previousDepth : nullptr;
    auto count = int32_t(n);
    void *difference[] = {&W, &H, &previousColour, &previousDepth, &colour, &depth, &intermediate, &format};
    void *unshuffle[] = {&count, &mask, &intermediate};
    // Each thread handles 32 pixels and each block has 256 threads: 1000 pixels give (999/32)/256
    // + 1 = 1 block. Both kernels use this grid.
    const dim3 block(256, 1, 1), grid(unsigned((n - 1) / 32 / 256 + 1), 1, 1);
    // The difference kernel fills the scratch space, then the unshuffle kernel packs it into mask.
    // Synchronizing brings launch errors to light before the mask is returned.
    if (site.launch(imageDifferenceKernelDescriptor, grid, block, difference) != ZQ_OK
        || site.launch(unshuffleDifferenceMaskBitsKernelDescriptor, grid, block, unshuffle) != ZQ_OK
        || site.synchronize() != ZQ_OK) {
        freeAndClear(mask);
        return failed<uint32_t>(failure, ZQ_DEVICE_ERROR);
    }
    return mask;
}

ZqResult zqCudaCopyResampleData(const ImageResampleData *host, ImageResampleData *device, bool withTables)
{
    *device = *host;
    device->xTable = device->yTable = nullptr;
    if (!withTables)
        return ZQ_OK;
    auto *x = deviceAlloc<SampleData>(size_t(host->xTableBytes));
    if (!x)
        return ZQ_OUT_OF_MEMORY;
    auto *y = deviceAlloc<SampleData>(size_t(host->yTableBytes));
    // The first table is freed when the second cannot be had, so a refusal leaves nothing
    // allocated.
    if (!y) {
        cuda()->free(x);
        return ZQ_OUT_OF_MEMORY;
    }
    device->xTable = x;
    device->yTable = y;
    // A failed copy frees both tables, which also nulls the record's pointers.
    if (cuda()->memcpy(x, host->xTable, size_t(host->xTableBytes), CudaCopyKind::HostToDevice) != CUDA_SUCCESS
        || cuda()->memcpy(y, host->yTable, size_t(host->yTableBytes), CudaCopyKind::HostToDevice) != CUDA_SUCCESS) {
        zqCudaFreeResampleDataTables(device);
        return ZQ_DEVICE_ERROR;
    }
    return ZQ_OK;
}

void zqCudaFreeResampleDataTables(ImageResampleData *device)
{
    freeAndClear(device->xTable);
    freeAndClear(device->yTable);
}

uint32_t *zqCudaResampleChangeMask(ZqRenderer *renderer, uint32_t *full, ZqResult *failure)
{
    auto *state = static_cast<ZqCudaRendererState *>(renderer->cudaResources);
    if (!full || !state)
        return failed<uint32_t>(failure, ZQ_BAD_VALUE);
    // One bit per render-grid pixel, rounded up to words: 100 x 100 gives (9999/32) x 4 + 4 = 1252
    // bytes.
    const size_t bytes = size_t((int64_t(state->deviceWidth) * state->deviceHeight - 1) / 32) * 4 + 4;
    auto *render = deviceAlloc<uint32_t>(bytes);
    if (!render)
        return failed<uint32_t>(failure, ZQ_OUT_OF_MEMORY);
    // The kernels only set bits, so the mask must start at zero.
    if (cuda()->memset(render, 0, bytes) != CUDA_SUCCESS) {
        freeAndClear(render);
        return failed<uint32_t>(failure, ZQ_DEVICE_ERROR);
    }
    ImageResampleData record;
    // A device copy of the renderer's resample record with both tables. Its nonzero code is passed
    // on unchanged.
    if (const ZqResult copied = zqCudaCopyResampleData(&renderer->resample, &record, true)) {
        freeAndClear(render);
        return failed<uint32_t>(failure, copied);
    }
    const int64_t n = pixelCount(renderer);
    const dim3 block(256, 1, 1), grid(unsigned((n - 1) / 32 / 256 + 1), 1, 1);
    // backward, forward and backward again share these arguments. The header says the render mask
    // gains every render pixel a changed pixel reaches, and the full mask grows to what those
    // reach.
    void *backward[] = {&full, &render, &record};
    void *forward[] = {&full, &render, &record};
    bool launched;
    {
        // The site lives only in this block, so it is gone before the tables are freed below.
        CudaLaunchSite site(cuda(), zqCudaFirstLayerOrdinal(renderer));
        launched = site.launch(resizeChangesMaskKernelBackwardDescriptor, grid, block, backward) == ZQ_OK
                   && site.launch(resizeChangesMaskKernelForwardDescriptor, grid, block, forward) == ZQ_OK
                   && site.launch(resizeChangesMaskKernelBackwardDescriptor, grid, block, backward) == ZQ_OK
                   && site.synchronize() == ZQ_OK;
    }
    // The tables are freed whether or not the launches succeeded.
    zqCudaFreeResampleDataTables(&record);
    if (!launched) {
        freeAndClear(render);
        return failed<uint32_t>(failure, ZQ_DEVICE_ERROR);
    }
    return render;
}

ZqResult zqCudaBeginFrame(ZqRenderer *renderer, int32_t layer, int32_t changes)
{
    // Creates the state on demand, so null here only means it could not be allocated.
    ZqCudaRendererState *state = zqCudaRendererState(renderer);
    if (!state)
        return ZQ_OUT_OF_MEMORY;
    // The buffers go to the device the layers live on, whatever this thread
    // used last.
    const int32_t ordinal = zqCudaFirstLayerOrdinal(renderer);
    if (ordinal >= 0 && cuda()->setDevice(ordinal) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // Each frame starts from fresh buffers. The previous background is untouched.
    zqCudaReleaseFrameBuffers(renderer);
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    const int64_t n = pixelCount(renderer);
    const bool resampling = renderer->resampleActive != 0;
    // Kernels work at the resample grid's size when resampling, and at the frame's size otherwise.
    state->deviceWidth = resampling ? renderer->resample.gridWidth : W;
    state->deviceHeight = resampling ? renderer->resample.gridHeight : H;
    if (resampling) {
        // Grid-size colour at 4 bytes per pixel, allocated only when resampling.
        state->renderColour = deviceAlloc<uint32_t>(size_t(state->deviceWidth) * state->deviceHeight * 4);
        if (!state->renderColour)
            return ZQ_OUT_OF_MEMORY;
    }
    const bool first = zqCudaFirstPass(renderer, layer);

    // Without a background there is nothing to compare later, so the previous background is
    // dropped. The frame starts cleared on the first pass, and from the host frame (the passes so
    // far) after that.
    if (!(renderer->options & ZQ_BIT_BACKGROUND)) {
        freeAndClear(state->previousColour);
        freeAndClear(state->previousDepth);
        state->previousWidth = state->previousHeight = 0;
        state->deviceColour = deviceAlloc<uint32_t>(size_t(n) * 4);
        if (!state->deviceColour) {
            zqCudaReleaseFrameBuffers(renderer);
            return ZQ_OUT_OF_MEMORY;
        }
        const ZqResult filled = first ? (cuda()->memset(state->deviceColour, 0, size_t(n) * 4) == CUDA_SUCCESS
                                             ? ZQ_OK
                                             : ZQ_DEVICE_ERROR)
                                      : uploadFrame(renderer, state->deviceColour);
        if (filled != ZQ_OK)
            zqCudaReleaseFrameBuffers(renderer);
        return filled;
    }

    // With a background: the colour is the background's on the first pass.
    if (!first) {
        // A later pass with a background resumes from the host frame.
        state->deviceColour = deviceAlloc<uint32_t>(size_t(n) * 4);
        if (!state->deviceColour || uploadFrame(renderer, state->deviceColour) != ZQ_OK) {
            zqCudaReleaseFrameBuffers(renderer);
            return ZQ_OUT_OF_MEMORY;
        }
    } else {
        // A mapped image is the caller's: the frame draws on a copy of it.
        CudaGraphicsResource *target = state->inputColourTarget;
        auto *colour = static_cast<uint32_t *>(
            zqCudaAcquireInputImage(renderer, target, state->inputColourKind, renderer->backgroundImage, 4));
        if (!colour) {
            zqCudaReleaseFrameBuffers(renderer);
            return ZQ_OUT_OF_MEMORY;
        }
        // A mapped target is copied and unmapped at once. A host upload is already a private
        // device copy, so it is kept as the frame colour.
        if (target) {
            state->deviceColour = deviceAlloc<uint32_t>(size_t(n) * 4);
            if (state->deviceColour)
                cuda()->memcpy(state->deviceColour, colour, size_t(n) * 4, CudaCopyKind::DeviceToDevice);
            zqCudaReleaseInputImage(target, state->inputColourKind, colour);
        } else {
            state->deviceColour = colour;
        }
        if (!state->deviceColour) {
            zqCudaReleaseFrameBuffers(renderer);
            return ZQ_OUT_OF_MEMORY;
        }
    }
    // Per zqCudaAcquireInputImage, this is either the mapped depth target or a device copy of
    // renderer->backgroundDepth.
    auto *depth = static_cast<uint32_t *>(zqCudaAcquireInputImage(renderer, state->inputDepthTarget,
                                                                  state->inputDepthKind, renderer->backgroundDepth, 4));
    if (!depth)
        return fail(renderer, nullptr, nullptr, nullptr);
    ZqResult failure = ZQ_OUT_OF_MEMORY;
    state->deviceDepth = zqCudaLinearizeDepth(renderer, state->deviceColour, depth, &failure);
    if (!state->deviceDepth)
        return fail(renderer, depth, nullptr, nullptr, failure);

    // The previous buffers and their pixel count are set aside before the state fields are
    // touched.
    uint32_t *oldColour = state->previousColour, *oldDepth = state->previousDepth;
    const int64_t oldCount = int64_t(state->previousWidth) * state->previousHeight;
    // After a size change the frame has no previous background to compare with. The old pointers
    // stay in oldColour and oldDepth, to be reused or freed below.
    if (W != state->previousWidth || H != state->previousHeight) {
        state->previousColour = state->previousDepth = nullptr;
        state->previousWidth = state->previousHeight = 0;
    }
    // From here a failure drops the previous background with the frame.
    auto failFrame = [&](ZqResult code) {
        state->previousColour = state->previousDepth = nullptr;
        state->previousWidth = state->previousHeight = 0;
        return fail(renderer, depth, oldColour, oldDepth, code);
    };
    // The change masks are built only when the caller asked for them.
    if (changes) {
        state->changeMask = zqCudaComputeChangeMask(renderer, state->deviceColour, depth, &failure);
        if (!state->changeMask)
            return failFrame(failure);
        if (resampling) {
            state->renderChangeMask = zqCudaResampleChangeMask(renderer, state->changeMask, &failure);
            if (!state->renderChangeMask)
                return failFrame(failure);
        }
    }

    // This frame's background is the next one's previous.
    uint32_t *keptColour = oldColour;
    // A buffer with the same pixel count is reused, so 640 x 480 followed by 480 x 640 keeps it.
    // Otherwise it is freed and a new one is allocated.
    if (oldCount != n) {
        cuda()->free(oldColour);
        oldColour = nullptr;
        keptColour = deviceAlloc<uint32_t>(size_t(n) * 4);
        if (!keptColour)
            return failFrame(ZQ_OUT_OF_MEMORY);
    }
    cuda()->memcpy(keptColour, state->deviceColour, size_t(n) * 4, CudaCopyKind::DeviceToDevice);
    // A mapped depth goes back to its owner: the next frame compares with a
    // copy.
    uint32_t *keptDepth = depth;
    if (state->inputDepthTarget) {
        // The old depth buffer is reused when its pixel count matches. Otherwise it is freed and
        // replaced.
        keptDepth = oldDepth;
        if (oldCount != n || !keptDepth) {
            cuda()->free(oldDepth);
            keptDepth = deviceAlloc<uint32_t>(size_t(n) * 4);
        }
        // Nulled so that the free below cannot release the reused buffer.
        oldDepth = nullptr;
        if (!keptDepth) {
            // The colour buffer is freed only when it was allocated above, not when it is the
            // reused old one.
            if (keptColour != oldColour)
                cuda()->free(keptColour);
            return failFrame(ZQ_OUT_OF_MEMORY);
        }
        cuda()->memcpy(keptDepth, depth, size_t(n) * 4, CudaCopyKind::DeviceToDevice);
        zqCudaReleaseInputImage(state->inputDepthTarget, state->inputDepthKind, depth);
    }
    // Frees the old depth only in the host-depth case, where the new depth replaced it. In the
    // mapped case it was already nulled.
    cuda()->free(oldDepth);
    state->previousColour = keptColour;
    state->previousDepth = keptDepth;
    state->previousWidth = W;
    state->previousHeight = H;
    return ZQ_OK;
}
