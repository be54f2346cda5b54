#include "CudaHost/Kernels/OctreeKernelCores.h"
#include "CudaHost/Kernels/RayCastCore.h"
#include "CudaHost/Kernels/TraceKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"

namespace {

struct DeviceTexture
{
    cudaTextureObject_t object;

    __device__ float fetch(float x, float y, float z) const { return tex3D<float>(object, x, y, z); }
};

template <int Layers, raycast::Family Family>
__device__ void castRay(const cudaTextureObject_t *objects, const CudaImageRenderInfo &info,
                        const RAY_CAST_FRAME_DATA_CUDA &frame, const CUDA_DEVICE_CONTEXT &context)
{
    DeviceTexture textures[Layers];
    for (int l = 0; l < Layers; ++l)
        textures[l].object = objects[l];
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x) + info.firstColumn;
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y) + info.firstRow;
    raycast::castRayPixel(textures, Layers, Family, info, frame, context, x, y);
}

} // namespace

// At most 128 threads a block, with the resident blocks each kernel needs;
// sm_75 holds at most 1024 threads, so eight blocks of 128 is its ceiling.
__global__ void __launch_bounds__(128, 7) castRayKernel(cudaTextureObject_t t0, CudaImageRenderInfo info,
                                                        RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[1] = {t0};
    castRay<1, raycast::Shaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 5)
    castRayFractionalStepKernel(cudaTextureObject_t t0, CudaImageRenderInfo info, RAY_CAST_FRAME_DATA_CUDA frame,
                                CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[1] = {t0};
    castRay<1, raycast::FractionalStep>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 8) castRayNoShadeKernel(cudaTextureObject_t t0, CudaImageRenderInfo info,
                                                                RAY_CAST_FRAME_DATA_CUDA frame,
                                                                CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[1] = {t0};
    castRay<1, raycast::Unshaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 6)
    castRayFusedKernel2(cudaTextureObject_t t0, cudaTextureObject_t t1, CudaImageRenderInfo info,
                        RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[2] = {t0, t1};
    castRay<2, raycast::Shaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 5)
    castRayFusedKernel3(cudaTextureObject_t t0, cudaTextureObject_t t1, cudaTextureObject_t t2,
                        CudaImageRenderInfo info, RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[3] = {t0, t1, t2};
    castRay<3, raycast::Shaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 5)
    castRayFusedKernel4(cudaTextureObject_t t0, cudaTextureObject_t t1, cudaTextureObject_t t2,
                        cudaTextureObject_t t3, CudaImageRenderInfo info, RAY_CAST_FRAME_DATA_CUDA frame,
                        CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[4] = {t0, t1, t2, t3};
    castRay<4, raycast::Shaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 8)
    castRayNoShadeFusedKernel2(cudaTextureObject_t t0, cudaTextureObject_t t1, CudaImageRenderInfo info,
                               RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[2] = {t0, t1};
    castRay<2, raycast::Unshaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 8)
    castRayNoShadeFusedKernel3(cudaTextureObject_t t0, cudaTextureObject_t t1, cudaTextureObject_t t2,
                               CudaImageRenderInfo info, RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[3] = {t0, t1, t2};
    castRay<3, raycast::Unshaded>(t, info, frame, context);
}

__global__ void __launch_bounds__(128, 8)
    castRayNoShadeFusedKernel4(cudaTextureObject_t t0, cudaTextureObject_t t1, cudaTextureObject_t t2,
                               cudaTextureObject_t t3, CudaImageRenderInfo info, RAY_CAST_FRAME_DATA_CUDA frame,
                               CUDA_DEVICE_CONTEXT context)
{
    const cudaTextureObject_t t[4] = {t0, t1, t2, t3};
    castRay<4, raycast::Unshaded>(t, info, frame, context);
}

__device__ void trace(int layers, const CudaImageRenderInfo &info, const RAY_CAST_FRAME_DATA_CUDA &frame,
                      const CUDA_DEVICE_CONTEXT &context)
{
    octreekernels::tracePixel(layers, info, frame, context, int(blockIdx.x * blockDim.x + threadIdx.x) + info.firstColumn,
                              int(blockIdx.y * blockDim.y + threadIdx.y) + info.firstRow);
}

__global__ void __launch_bounds__(128, 8) traceOctreeKernel(cudaTextureObject_t, CudaImageRenderInfo info,
                                                            RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    trace(1, info, frame, context);
}

__global__ void __launch_bounds__(128, 8)
    traceOctreeKernelFused2(cudaTextureObject_t, cudaTextureObject_t, CudaImageRenderInfo info,
                            RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    trace(2, info, frame, context);
}

__global__ void __launch_bounds__(128, 8)
    traceOctreeKernelFused3(cudaTextureObject_t, cudaTextureObject_t, cudaTextureObject_t, CudaImageRenderInfo info,
                            RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    trace(3, info, frame, context);
}

__global__ void __launch_bounds__(128, 8)
    traceOctreeKernelFused4(cudaTextureObject_t, cudaTextureObject_t, cudaTextureObject_t, cudaTextureObject_t,
                            CudaImageRenderInfo info, RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context)
{
    trace(4, info, frame, context);
}

namespace {

// The trace core's name for a normalised-float read.
struct SampledTexture
{
    cudaTextureObject_t object;

    __device__ float sample(float x, float y, float z) const { return tex3D<float>(object, x, y, z); }
};

} // namespace

__global__ void traceRaysKernel(cudaTextureObject_t texture, float3 size, int steps, const float3 *origins,
                                const float3 *directions, int count, uchar4 *results, CUDA_DEVICE_CONTEXT device)
{
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < unsigned(count))
        traceRay(SampledTexture{texture}, size, steps, origins[i], directions[i], device,
                 reinterpret_cast<uint8_t *>(results + i));
}

__global__ void computePointsOpacityKernel(cudaTextureObject_t t0, cudaTextureObject_t t1, cudaTextureObject_t t2,
                                           cudaTextureObject_t t3, CudaImageRenderInfo info,
                                           RAY_CAST_FRAME_DATA_CUDA frame, CUDA_DEVICE_CONTEXT context,
                                           int layerCount, const float3 *points, float *results, int count,
                                           float2 nearFar, int projectionKind, int depthFormat)
{
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count)
        return;
    const DeviceTexture textures[raycast::maxLayers] = {{t0}, {t1}, {t2}, {t3}};
    results[i] = raycast::pointOpacity(textures, layerCount, info, frame, context, points[i], nearFar.x, nearFar.y,
                                       projectionKind, depthFormat);
}

__global__ void checkFragmentRunsKernel(const uint32_t *ends, int64_t pixels, uint32_t count, uint32_t *faults)
{
    const int64_t i = int64_t(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < pixels && !raycast::fragmentRunFits(ends, i, count))
        *faults = 1u;
}

const CudaKernelEntry *rayCastModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"castRayKernel", reinterpret_cast<const void *>(&castRayKernel)},
        {"traceRaysKernel", reinterpret_cast<const void *>(&traceRaysKernel)},
        {"castRayFractionalStepKernel", reinterpret_cast<const void *>(&castRayFractionalStepKernel)},
        {"castRayNoShadeKernel", reinterpret_cast<const void *>(&castRayNoShadeKernel)},
        {"castRayFusedKernel2", reinterpret_cast<const void *>(&castRayFusedKernel2)},
        {"castRayFusedKernel3", reinterpret_cast<const void *>(&castRayFusedKernel3)},
        {"castRayFusedKernel4", reinterpret_cast<const void *>(&castRayFusedKernel4)},
        {"castRayNoShadeFusedKernel2", reinterpret_cast<const void *>(&castRayNoShadeFusedKernel2)},
        {"castRayNoShadeFusedKernel3", reinterpret_cast<const void *>(&castRayNoShadeFusedKernel3)},
        {"castRayNoShadeFusedKernel4", reinterpret_cast<const void *>(&castRayNoShadeFusedKernel4)},
        {"traceOctreeKernel", reinterpret_cast<const void *>(&traceOctreeKernel)},
        {"computePointsOpacityKernel", reinterpret_cast<const void *>(&computePointsOpacityKernel)},
        {"traceOctreeKernelFused2", reinterpret_cast<const void *>(&traceOctreeKernelFused2)},
        {"traceOctreeKernelFused3", reinterpret_cast<const void *>(&traceOctreeKernelFused3)},
        {"traceOctreeKernelFused4", reinterpret_cast<const void *>(&traceOctreeKernelFused4)},
        {"checkFragmentRunsKernel", reinterpret_cast<const void *>(&checkFragmentRunsKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
