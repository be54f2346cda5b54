/*
 * Launches a ray-cast frame on the device and reads the result back. zqCudaRenderLayers picks up
 * to four layers with usable device storage, bounds the pass to a device-pixel rectangle, fills
 * the frame data and device context, and copies the chosen layers' slots to the device. It then
 * launches an optional octree trace kernel, then the single or fused cast kernel, resamples when a
 * render buffer exists, and synchronises. zqCudaEndFrame copies the device colour into the host
 * frame, merged through the change mask, limited to a rectangle, or whole, and then releases the
 * frame buffers.
 */
#include "CudaHost/Frames/ZqCudaFrameStart.h"
#include "CudaHost/Frames/ZqCudaInputImages.h"
#include "CudaHost/Frames/ZqCudaRayCastRecords.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Frames/ZqCudaResample.h"
#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include <algorithm>
#include <cstring>

namespace {

// The most layers fused into one launch; the fused cast tables are indexed for counts 2 to 4.
constexpr int32_t maxFused = 4;

// Inclusive device-pixel bounds of the pass; false when nothing is inside.
bool passRectangle(const ZqRenderer *renderer, const ZqPixelRect *rect, int32_t bounds[4])
{
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    int32_t c0 = 0, r0 = 0, c1 = W - 1, r1 = H - 1;
    if (rect) {
        // Clamping to the frame keeps the resample table lookups below in range, while the order
        // check afterwards tests the rectangle as given.
        c0 = std::clamp(rect->firstColumn, 0, W - 1);
        r0 = std::clamp(rect->firstRow, 0, H - 1);
        c1 = std::clamp(rect->lastColumn, 0, W - 1);
        r1 = std::clamp(rect->lastRow, 0, H - 1);
        if (rect->lastColumn < rect->firstColumn || rect->lastRow < rect->firstRow)
            return false;
    }
    // With resampling, frame columns and rows map to spans of device pixels. The first bound takes
    // the first device pixel of its span and the last bound takes the last, so the bounds cover
    // every device pixel that feeds the rectangle.
    if (renderer->resampleActive) {
        const ImageResampleData &r = renderer->resample;
        c0 = r.xTable[c0].first;
        c1 = r.xTable[c1].last;
        r0 = r.yTable[r0].first;
        r1 = r.yTable[r1].last;
    }
    bounds[0] = c0;
    bounds[1] = r0;
    bounds[2] = c1;
    bounds[3] = r1;
    return c0 <= c1 && r0 <= r1;
}

const CudaKernel &castKernel(int32_t mode, int32_t count, bool embedded)
{
    // Composite and substep modes share the shaded fused kernels, where counts 2, 3 and 4 select
    // entries 0, 1 and 2. Only a single embedded substep layer uses the fractional-step kernel,
    // and every other mode takes the unshaded family.
    if (mode == ZQ_RENDER_COMPOSITE || mode == ZQ_RENDER_COMPOSITE_SUBSTEP) {
        if (count > 1)
            return castRayFusedKernelDescriptors[count - 2];
        return mode == ZQ_RENDER_COMPOSITE_SUBSTEP && embedded ? castRayFractionalStepKernelDescriptor
                                                               : castRayKernelDescriptor;
    }
    return count > 1 ? castRayNoShadeFusedKernelDescriptors[count - 2] : castRayNoShadeKernelDescriptor;
}

// The ray kernels read scattered voxels and keep little in shared memory, so
// the whole family of the launch prefers L1. Only a hint: an error it leaves
// is the site's to drop.
void preferL1(CudaRuntime *cuda, const CudaKernel &single, const CudaKernel *fused, int32_t fusedCount)
{
    constexpr int32_t preferL1Cache = 2;
    cuda->setCacheConfig(single, preferL1Cache);
    for (int32_t k = 0; k < fusedCount; ++k)
        cuda->setCacheConfig(fused[k], preferL1Cache);
}

void preferL1ForCast(CudaRuntime *cuda, int32_t mode)
{
    // Sets the hint on the single kernel and on all three fused variants, whatever the count of
    // this launch.
    if (mode == ZQ_RENDER_COMPOSITE || mode == ZQ_RENDER_COMPOSITE_SUBSTEP)
        preferL1(cuda, castRayKernelDescriptor, castRayFusedKernelDescriptors, 3);
    else
        preferL1(cuda, castRayNoShadeKernelDescriptor, castRayNoShadeFusedKernelDescriptors, 3);
}

} // namespace

bool zqCudaFragmentPass(const ZqRenderer *renderer, int32_t layer)
{
    const int32_t mode = renderer->renderMode;
    // Projection modes return false at once. Otherwise a combined pass (layer < 0) gets the
    // fragments, and a single-layer pass gets them only when no later layer has usable storage.
    if (mode == ZQ_RENDER_MAXIMUM || mode == ZQ_RENDER_THIN || mode == ZQ_RENDER_MINIMUM
        || mode == ZQ_RENDER_AVERAGE)
        return false;
    if (layer < 0)
        return true;
    const ZqRenderer *owner = zqLayerOwner(renderer);
    for (int32_t i = layer + 1; i < owner->layerCount; ++i)
        if (zqCudaUsableStorage(renderer, i))
            return false;
    return true;
}

const ZqCudaVolumeStorage *zqCudaUsableStorage(const ZqRenderer *renderer, int32_t i)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    // A missing layer, a disabled layer and a layer without a volume all count as unusable.
    if (!layer || !layer->enabled || !layer->volume)
        return nullptr;
    return zqCudaVolumeStorage(layer->volume);
}

int32_t zqCudaChooseLayers(const ZqRenderer *renderer, int32_t layer, int32_t chosen[4])
{
    // A single requested layer is written to chosen[0] even when it is unusable, and 0 is
    // returned. Otherwise the first four usable layers of the owner are taken in order.
    if (layer >= 0) {
        chosen[0] = layer;
        return zqCudaUsableStorage(renderer, layer) ? 1 : 0;
    }
    const ZqRenderer *owner = zqLayerOwner(renderer);
    int32_t count = 0;
    for (int32_t i = 0; i < owner->layerCount && count < maxFused; ++i)
        if (zqCudaUsableStorage(renderer, i))
            chosen[count++] = i;
    return count;
}

ZqResult zqCudaCopyChosenSlots(CudaLaunchSite &site, const ZqRenderer *renderer, const int32_t *chosen,
                               int32_t count, CUDA_DEVICE_CONTEXT *context)
{
    // The slots are laid out contiguously in the order of chosen, and context->slots is set only
    // after every copy succeeds.
    auto *slots = static_cast<ZqCudaLayerSlot *>(site.allocate(sizeof(ZqCudaLayerSlot) * size_t(count)));
    if (!slots)
        return ZQ_OUT_OF_MEMORY;
    for (int32_t k = 0; k < count; ++k) {
        const ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, chosen[k]);
        if (!slot
            || zqCudaRuntime()->memcpy(slots + k, slot, sizeof *slot, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    }
    context->slots = slots;
    return ZQ_OK;
}

ZqResult zqCudaRenderLayers(ZqRenderer *renderer, int32_t layer, const ZqPixelRect *rect)
{
    ZqCudaRendererState *state = static_cast<ZqCudaRendererState *>(renderer->cudaResources);
    if (!state || !state->deviceColour)
        return ZQ_INVALID_STATE;
    int32_t chosen[maxFused];
    const int32_t count = zqCudaChooseLayers(renderer, layer, chosen);
    if (count == 0)
        return ZQ_INVALID_STATE;
    // For a combined pass (layer -1) the reference is layer 0, so embedded below is 0 only when
    // the first chosen layer is that layer.
    const int32_t reference = std::max(layer, 0);
    const ZqCudaVolumeStorage *first = zqCudaUsableStorage(renderer, chosen[0]);

    int32_t bounds[4];
    // An empty pass rectangle counts as success with nothing launched, before any device is
    // selected.
    if (!passRectangle(renderer, rect, bounds))
        return ZQ_OK;

    CudaLaunchSite site(zqCudaRuntime(), first->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    CudaRuntime *cuda = zqCudaRuntime();
    const ZqCudaMappedFragments fragments(site, renderer, zqCudaFragmentPass(renderer, layer) ? state : nullptr);

    RAY_CAST_FRAME_DATA_CUDA frame{};
    if (const ZqResult filled = zqCudaFillFrameData(renderer, layer, &frame))
        return filled;
    const ZqCudaFramePath path{frame};
    // The render buffer exists only when resampling, and it is cleared in full before each pass.
    if (state->renderColour
        && cuda->memset(state->renderColour, 0, size_t(state->deviceWidth) * state->deviceHeight * 4)
               != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;

    CUDA_DEVICE_CONTEXT context{};
    const ZqResult contextResult = zqCudaFillDeviceContext(renderer, layer, &context);
    const ZqCudaContextPlanes planes{context};
    if (contextResult != ZQ_OK)
        return contextResult;

    if (const ZqResult copied = zqCudaCopyChosenSlots(site, renderer, chosen, count, &context))
        return copied;
    context.embedded = chosen[0] == reference ? 0 : -1;

    const bool resampling = state->renderColour != nullptr;
    const int64_t scratchBytes = resampling ? zqCudaResampleScratchSize(&renderer->resample) : 0;
    void *scratch = nullptr;
    const int32_t mode = renderer->renderMode;
    // With occupancy words on the device a trace pass tells the cast kernels
    // which steps they may skip; its buffer serves as the scratch too.
    const ZqCudaLayerSlot *firstSlot = zqCudaLayerSlot(renderer, chosen[0]);
    const bool traced = firstSlot && firstSlot->context.octrees && firstSlot->context.octreeNodeCount > 0
                        && !(renderer->options & ZQ_BIT_NO_OCTREES)
                        && (mode == ZQ_RENDER_COMPOSITE || mode == ZQ_RENDER_COMPOSITE_UNSHADED
                            || mode == ZQ_RENDER_COMPOSITE_SUBSTEP);
    if (traced) {
        // One 8-byte record per layer and device pixel: two layers at 1024 x 768 need 2 * 1024 *
        // 768 * 8 = 12,582,912 bytes. The buffer takes the larger of that size and the resample
        // scratch, so one allocation serves both.
        const int64_t traceBytes = int64_t(count) * state->deviceWidth * state->deviceHeight * 8;
        scratch = site.allocate(size_t(std::max(traceBytes, scratchBytes)));
        context.trace = static_cast<ZqCudaTraceRecord *>(scratch);
    }
    // If the trace allocation failed, context.trace stays null and the trace kernel is skipped.
    // Resampling still needs its own scratch, and failing to allocate it ends the pass.
    if (!scratch && scratchBytes > 0) {
        scratch = site.allocate(size_t(scratchBytes));
        if (!scratch)
            return ZQ_OUT_OF_MEMORY;
    }

    CudaImageRenderInfo info{};
    info.deviceWidth = state->deviceWidth;
    info.deviceHeight = state->deviceHeight;
    info.frameWidth = renderer->frameWidth;
    info.frameHeight = renderer->frameHeight;
    info.firstColumn = bounds[0];
    info.firstRow = bounds[1];
    info.lastColumn = bounds[2];
    info.lastRow = bounds[3];
    info.colour = resampling ? state->renderColour : state->deviceColour;
    info.depth = state->deviceDepth;
    info.fragments = fragments.entries();
    info.fragmentEnds = fragments.ends();
    info.pixelMask = resampling ? state->renderChangeMask : state->changeMask;

    CudaTextureHandle textures[maxFused] = {};
    for (int32_t k = 0; k < count; ++k)
        textures[k] = zqCudaUsableStorage(renderer, chosen[k])->textureA;
    // The kernel arguments are the layer textures in order, then info, frame and context, count +
    // 3 in all.
    void *arguments[maxFused + 3];
    for (int32_t k = 0; k < count; ++k)
        arguments[k] = &textures[k];
    arguments[count] = &info;
    arguments[count + 1] = &frame;
    arguments[count + 2] = &context;

    // Blocks are 8 pixels wide, and 8 rows tall when first->major is 5, else 16. For example,
    // columns 0 to 1919 give (1919 >> 3) + 1 = 240 blocks, and rows 0 to 1079 with shift 4 give 68
    // blocks covering 1088 rows.
    const unsigned rowShift = first->major == 5 ? 3 : 4;
    const dim3 block(8, 1u << rowShift, 1);
    const dim3 grid((unsigned(bounds[2] - bounds[0]) >> 3) + 1, (unsigned(bounds[3] - bounds[1]) >> rowShift) + 1, 1);
    // The trace kernel runs before the cast kernel with the same grid, block and arguments; its
    // descriptor index is count - 1.
    if (context.trace) {
        preferL1(cuda, traceOctreeKernelDescriptors[0], traceOctreeKernelDescriptors + 1, 3);
        if (site.launch(traceOctreeKernelDescriptors[count - 1], grid, block, arguments) != ZQ_OK)
            return ZQ_DEVICE_ERROR;
    }
    preferL1ForCast(cuda, mode);
    if (site.launch(castKernel(mode, count, context.embedded == 0), grid, block, arguments) != ZQ_OK)
        return ZQ_DEVICE_ERROR;
    // Resampling maps the render buffer into the device colour buffer through the scratch memory,
    // on the first layer's device.
    if (resampling)
        if (const ZqResult resampled = zqCudaResampleImage(&renderer->resample, state->renderColour,
                                                           state->deviceColour, scratch, first->ordinal))
            return resampled;
    return site.synchronize();
}

// The unnamed argument is ignored. Without device state nothing is copied and nothing is released.
ZqResult zqCudaEndFrame(ZqRenderer *renderer, int32_t, int32_t success, const ZqPixelRect *rect)
{
    auto *state = static_cast<ZqCudaRendererState *>(renderer->cudaResources);
    if (!state)
        return ZQ_OK;
    const int32_t ordinal = zqCudaFirstLayerOrdinal(renderer);
    CudaLaunchSite site(zqCudaRuntime(), ordinal);
    CudaRuntime *cuda = zqCudaRuntime();
    ZqResult result = ZQ_OK;
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    const size_t pitch = size_t(renderer->frameStride), row = size_t(W) * 4;
    auto *host = reinterpret_cast<uint8_t *>(renderer->framePixels);
    const auto *device = reinterpret_cast<const uint8_t *>(state->deviceColour);
    // Copies rows r0 to r1 and columns c0 to c1 from a device image with tight rows into the host
    // frame at its own stride. When the host rows are tight and the span is full width, one memcpy
    // moves the whole block; otherwise there is one copy per row.
    auto readRows = [&](const uint8_t *from, int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
        const size_t bytes = size_t(c1 - c0 + 1) * 4;
        if (pitch == row && c0 == 0 && c1 == W - 1)
            return cuda->memcpy(host + pitch * r0, from + row * r0, bytes * size_t(r1 - r0 + 1),
                                CudaCopyKind::DeviceToHost)
                           == CUDA_SUCCESS
                       ? ZQ_OK
                       : ZQ_DEVICE_ERROR;
        for (int32_t y = r0; y <= r1; ++y)
            if (cuda->memcpy(host + pitch * y + size_t(c0) * 4, from + row * y + size_t(c0) * 4, bytes,
                             CudaCopyKind::DeviceToHost)
                != CUDA_SUCCESS)
                return ZQ_DEVICE_ERROR;
        return ZQ_OK;
    };

    if (success && state->deviceColour && host) {
        if (state->changeMask) {
            auto *merged = static_cast<uint32_t *>(site.allocate(row * H));
            // Starts as an error, so a failed allocation, upload or launch returns
            // ZQ_DEVICE_ERROR.
            result = ZQ_DEVICE_ERROR;
            if (merged) {
                bool ok = true;
                // The current host frame is uploaded into merged, the kernel combines it with the
                // device colour under the change mask, and the whole merged frame is read back.
                for (int32_t y = 0; y < H && ok; ++y)
                    ok = cuda->memcpy(reinterpret_cast<uint8_t *>(merged) + row * y, host + pitch * y, row,
                                      CudaCopyKind::HostToDevice)
                         == CUDA_SUCCESS;
                const uint32_t *source = state->deviceColour, *mask = state->changeMask;
                int32_t width = W, height = H;
                void *arguments[] = {&merged, &source, &width, &height, &mask};
                // 16 x 16 blocks: a 1920-wide frame needs (1919 / 16) + 1 = 120 blocks across.
                const dim3 grid(unsigned(W - 1) / 16 + 1, unsigned(H - 1) / 16 + 1, 1), block(16, 16, 1);
                if (ok && site.launch(copyPixelsByMaskKernelDescriptor, grid, block, arguments) == ZQ_OK)
                    result = readRows(reinterpret_cast<const uint8_t *>(merged), 0, 0, W - 1, H - 1);
            }
        } else if (rect) {
            // This rectangle is only clipped to the frame; an empty result copies nothing and
            // leaves ZQ_OK.
            const int32_t c0 = std::max(rect->firstColumn, 0), r0 = std::max(rect->firstRow, 0);
            const int32_t c1 = std::min(rect->lastColumn, W - 1), r1 = std::min(rect->lastRow, H - 1);
            if (c0 <= c1 && r0 <= r1)
                result = readRows(device, c0, r0, c1, r1);
        } else {
            result = readRows(device, 0, 0, W - 1, H - 1);
        }
    }
    // The frame buffers are released whether or not the frame succeeded or the copy failed.
    zqCudaReleaseFrameBuffers(renderer);
    return result;
}
