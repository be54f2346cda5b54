/*
 * Traces a batch of rays through one renderer layer, one thread per ray, on the CUDA device that
 * holds the layer's volume storage. Origins and directions are copied into device buffers, and a
 * device context is filled from the renderer for the layer. The trace kernel then writes four
 * bytes per ray, which are copied back into colours. The context's clip planes are freed on every
 * path once zqCudaFillDeviceContext has run, whether it succeeded or not.
 */
#include "CudaHost/Sites/ZqCudaTraceRays.h"

#include "CudaHost/Frames/ZqCudaRayCastRecords.h"
#include "CudaHost/Kernels/TraceKernels.h"
#include "CudaHost/Sites/ZqCudaLayerParts.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

ZqResult zqCudaTraceRays(ZqRenderer *renderer, int32_t i, int32_t steps, const float *origins,
                         const float *directions, uint8_t *colours, int32_t count)
{
    // The kernel reads a direction for every ray.
    if (!renderer || count < 0 || (count > 0 && (!origins || !directions || !colours)))
        return ZQ_BAD_VALUE;
    ZqCudaLayerParts parts{};
    // The layer lookup runs before the zero-count shortcut, so a bad renderer or layer index is
    // reported even when there are no rays.
    if (const ZqResult found = zqCudaLayerParts(renderer, i, &parts))
        return found;
    const ZqLayer *layer = parts.layer;
    const ZqCudaVolumeStorage *storage = parts.storage;
    if (count == 0)
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    const size_t vectorBytes = size_t(count) * 3 * sizeof(float), resultBytes = size_t(count) * 4;
    void *deviceOrigins = site.allocate(vectorBytes);
    // Each allocation is tried only if the one before succeeded, so a null result buffer covers
    // any of the three failing. For example, 1000 rays need 12000 bytes per vector buffer and 4000
    // bytes of results.
    void *deviceDirections = deviceOrigins ? site.allocate(vectorBytes) : nullptr;
    void *deviceResults = deviceDirections ? site.allocate(resultBytes) : nullptr;
    if (!deviceResults)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(deviceOrigins, origins, vectorBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS
        || cuda->memcpy(deviceDirections, directions, vectorBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    CUDA_DEVICE_CONTEXT context{};
    if (const ZqResult filled = zqCudaFillDeviceContext(renderer, i, &context)) {
        cuda->free(const_cast<float *>(context.clipPlanes));
        return filled;
    }
    // No specular table along a traced ray.
    context.options &= ~4u;
    CudaTextureHandle texture = storage->textureA;
    float3 size = make_float3(float(layer->volume->size[0]), float(layer->volume->size[1]),
                              float(layer->volume->size[2]));
    void *arguments[] = {&texture, &size, &steps, &deviceOrigins, &deviceDirections, &count, &deviceResults, &context};
    // The grid is ceil(count / 256) blocks of 256, so 1000 rays give 4 blocks. Results are copied
    // back only when the launch succeeded.
    ZqResult result = site.launch(traceRaysKernelDescriptor, dim3((unsigned(count) - 1) / 256 + 1), dim3(256),
                                  arguments);
    if (result == ZQ_OK
        && cuda->memcpy(colours, deviceResults, resultBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        result = ZQ_DEVICE_ERROR;
    cuda->free(const_cast<float *>(context.clipPlanes));
    return result;
}
