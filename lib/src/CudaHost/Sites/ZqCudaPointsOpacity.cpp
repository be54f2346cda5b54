/*
 * Decides for each caller point whether it can be seen through the layers a renderer draws on a
 * CUDA device. On the host, each point is projected with the layer's view and view-projection
 * matrices into a device pixel and a view depth, and these records are copied to the device. One
 * kernel then gathers opacity for every record, using the renderer's frame data, its device
 * context and the textures of up to four chosen layers. When the renderer has a background, its
 * coverage and depth images go to the kernel too, held by InputImage for the length of the call.
 * The float results come back and are compared with the threshold to give one byte per point.
 */
#include "CudaHost/Sites/ZqCudaPointsOpacity.h"

#include "CudaHost/Frames/ZqCudaFrameStart.h"
#include "CudaHost/Frames/ZqCudaInputImages.h"
#include "CudaHost/Frames/ZqCudaRayCastRecords.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"

#include <memory>
#include <new>
#include <vector>

namespace {

// The kernel always takes exactly this many texture handles, so at most four layers are gathered
// in one launch.
constexpr int32_t maxFused = 4;

// A background image on the device for one call, released with it.
struct InputImage
{
    CudaGraphicsResource *target;
    int32_t kind;
    void *image;

    // The image is acquired here and may come back null; the caller must check image before using
    // it.
    InputImage(const ZqRenderer *renderer, CudaGraphicsResource *target, int32_t kind, const void *host)
        : target(target), kind(kind), image(zqCudaAcquireInputImage(renderer, target, kind, host, 4))
    {
    }
    // Because release happens in the destructor, every early return after construction gives the
    // image back, with the same target and kind it was acquired with.
    ~InputImage() { zqCudaReleaseInputImage(target, kind, image); }
    // Copying is deleted so that each acquired image is released exactly once.
    InputImage(const InputImage &) = delete;
    InputImage &operator=(const InputImage &) = delete;
};

} // namespace

ZqResult zqCudaComputePointsOpacity(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                                    int32_t count, float threshold)
{
    // A count of 0 is accepted with null points and visible.
    if (!renderer || !zqRendererLayer(renderer, layer) || count < 0 || (count > 0 && (!points || !visible)))
        return ZQ_BAD_VALUE;
    int32_t chosen[maxFused];
    // The check for a chosen layer comes before the count == 0 return, so an empty call still
    // reports that no layer is on a device.
    int32_t chosenCount = zqCudaChooseLayers(renderer, -1, chosen);
    if (chosenCount == 0)
        return ZQ_INVALID_STATE;
    if (count == 0)
        return ZQ_OK;
    // The first chosen layer's storage decides which device the site selects.
    const ZqCudaVolumeStorage *first = zqCudaUsableStorage(renderer, chosen[0]);
    CudaLaunchSite site(zqCudaRuntime(), first->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    CudaRuntime *cuda = zqCudaRuntime();
    const ZqCudaRendererState *state = zqCudaRendererState(renderer);
    if (!state)
        return ZQ_OUT_OF_MEMORY;

    CudaImageRenderInfo info{};
    // With resampling on, the device works on the resample grid rather than the frame, and points
    // are scaled to that grid below.
    const bool resampling = renderer->resampleActive != 0;
    info.deviceWidth = resampling ? renderer->resample.gridWidth : renderer->frameWidth;
    info.deviceHeight = resampling ? renderer->resample.gridHeight : renderer->frameHeight;
    info.frameWidth = renderer->frameWidth;
    info.frameHeight = renderer->frameHeight;
    // Every device pixel may hold a point.
    info.lastColumn = info.deviceWidth - 1;
    info.lastRow = info.deviceHeight - 1;
    // The caller's geometry hides what lies behind it: its coverage and raw
    // depth go to the kernel in place of the frame and the linear depth.
    std::unique_ptr<InputImage> coverage, depth;
    if (renderer->options & ZQ_BIT_BACKGROUND) {
        coverage = std::make_unique<InputImage>(renderer, state->inputColourTarget, state->inputColourKind,
                                                renderer->backgroundImage);
        depth = std::make_unique<InputImage>(renderer, state->inputDepthTarget, state->inputDepthKind,
                                             renderer->backgroundDepth);
        // Both images are checked only after both are made, so whichever one was acquired is still
        // released on this return. An error of CUDA_SUCCESS or a failed allocation counts as lack
        // of memory; any other error is a device error.
        if (!coverage->image || !depth->image) {
            const int32_t error = cuda->getLastError();
            return error == CUDA_SUCCESS || error == CUDA_ERROR_MEMORY_ALLOCATION ? ZQ_OUT_OF_MEMORY
                                                                                   : ZQ_DEVICE_ERROR;
        }
        info.colour = static_cast<uint32_t *>(coverage->image);
        info.depth = static_cast<const float *>(depth->image);
    }
    const ZqCudaMappedFragments fragments(site, renderer, state);
    info.fragments = fragments.entries();
    info.fragmentEnds = fragments.ends();

    RAY_CAST_FRAME_DATA_CUDA frame{};
    if (const ZqResult filled = zqCudaFillFrameData(renderer, -1, &frame))
        return filled;
    const ZqCudaFramePath path{frame};
    CUDA_DEVICE_CONTEXT context{};
    const ZqResult contextResult = zqCudaFillDeviceContext(renderer, 0, &context);
    const ZqCudaContextPlanes planes{context};
    if (contextResult != ZQ_OK)
        return contextResult;
    context.embedded = chosen[0] == 0 ? 0 : -1;

    // Device pixel and view depth of each point.
    double view[16], projection[16];
    if (const ZqResult got = zqGetLayerViewMatrix(renderer, layer, view))
        return got;
    if (const ZqResult got = zqGetLayerViewProjectionMatrix(renderer, layer, projection))
        return got;
    std::vector<float3> records;
    try {
        records.resize(size_t(count));
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    // A point maps to the pixel ((x/w + 1) / 2 * width, (y/w + 1) / 2 * height) and keeps its
    // view-space z. For example, x/w = -1, 0 or 1 on a 512-wide grid gives 0, 256 or 512. When w
    // is 0 the inverse is taken as 0, which puts the point at the middle of the grid instead of
    // dividing by zero.
    for (int32_t i = 0; i < count; ++i) {
        const double P[4] = {points[3 * size_t(i)], points[3 * size_t(i) + 1], points[3 * size_t(i) + 2], 1.0};
        double E[4], X[4];
        zqTransformVector4(E, view, P);
        zqTransformVector4(X, projection, P);
        const double inverse = X[3] != 0.0 ? 1.0 / X[3] : 0.0;
        records[size_t(i)] = make_float3(float((X[0] * inverse + 1.0) * 0.5 * info.deviceWidth),
                                         float((X[1] * inverse + 1.0) * 0.5 * info.deviceHeight), float(E[2]));
    }

    if (const ZqResult copied = zqCudaCopyChosenSlots(site, renderer, chosen, chosenCount, &context))
        return copied;
    // A single allocation holds 16 bytes per point: a 12-byte record, then a 4-byte result. The
    // results start at count * 12, so 100 points take 1600 bytes with the results at offset 1200.
    // That offset is a multiple of 4, so the floats stay aligned.
    auto *buffer = static_cast<uint8_t *>(site.allocate(size_t(count) * 16));
    if (!buffer)
        return ZQ_OUT_OF_MEMORY;
    auto *deviceRecords = reinterpret_cast<float3 *>(buffer);
    auto *deviceResults = reinterpret_cast<float *>(buffer + size_t(count) * 12);
    if (cuda->memcpy(deviceRecords, records.data(), size_t(count) * 12, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;

    // Slots past chosenCount keep zero handles; chosenCount goes to the kernel so it knows how
    // many slots are filled.
    CudaTextureHandle textures[maxFused] = {};
    for (int32_t k = 0; k < chosenCount; ++k)
        textures[k] = zqCudaUsableStorage(renderer, chosen[k])->textureA;
    float2 nearFar;
    zqCudaProjectionDepthRange(renderer, &nearFar.x, &nearFar.y);
    // These are copied into locals because the launch takes the address of each argument.
    int32_t projectionKind = renderer->projectionKind, depthFormat = renderer->backgroundDepthFormat;
    // The order must match the kernel's parameter list exactly.
    void *arguments[] = {&textures[0], &textures[1], &textures[2], &textures[3], &info,
                         &frame, &context, &chosenCount, &deviceRecords, &deviceResults,
                         &count, &nearFar, &projectionKind, &depthFormat};
    constexpr int32_t preferL1Cache = 2;
    cuda->setCacheConfig(computePointsOpacityKernelDescriptor, preferL1Cache);
    // count / 256 + 1 blocks is one block more than needed whenever count is a multiple of 256;
    // for example, 256 points launch 2 blocks. count goes to the kernel with the records.
    if (const ZqResult launched = site.launch(computePointsOpacityKernelDescriptor, dim3(unsigned(count) / 256 + 1),
                                              dim3(256), arguments))
        return launched;
    std::vector<float> results;
    try {
        results.resize(size_t(count));
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    if (cuda->memcpy(results.data(), deviceResults, size_t(count) * 4, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // A point is visible only when its gathered opacity is strictly below the threshold. With a
    // threshold of 0.5, a result of exactly 0.5 gives 0.
    for (int32_t i = 0; i < count; ++i)
        visible[i] = threshold > results[size_t(i)] ? 1 : 0;
    return ZQ_OK;
}
