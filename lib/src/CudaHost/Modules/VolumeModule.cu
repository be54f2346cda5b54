#include "CudaHost/Kernels/MeasureKernelCores.h"
#include "CudaHost/Kernels/SliceKernelCores.h"
#include "CudaHost/Kernels/VolumeKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"

namespace {

struct DeviceSurface
{
    cudaSurfaceObject_t object;

    __device__ void write(uint16_t value, unsigned int byteX, unsigned int y, unsigned int z)
    {
        surf3Dwrite(value, object, int(byteX), int(y), int(z));
    }
};

struct DeviceTexture
{
    cudaTextureObject_t object;

    __device__ float sample(float x, float y, float z) const { return tex3D<float>(object, x, y, z); }
    __device__ uint32_t element(int x, int y, int z) const
    {
        return tex3D<unsigned short>(object, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
    }
};

__device__ uint3 globalIndex()
{
    return make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                      blockIdx.z * blockDim.z + threadIdx.z);
}

struct AtomicCount
{
    uint32_t *bins;

    __device__ void operator()(uint32_t bin, uint32_t count) { atomicAdd(bins + bin, count); }
};

} // namespace

__global__ void clearVolumeKernel(cudaSurfaceObject_t surface, dim3 size)
{
    DeviceSurface target{surface};
    const uint3 voxel = globalIndex();
    clearVolumeVoxel(target, voxel.x, voxel.y, voxel.z, size);
}

__global__ void getSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                               float3 column, float3 row, int width, int height, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    output[size_t(pixel.y) * width + pixel.x]
        = thinSliceValue(DeviceTexture{texture}, size, mask, slicePoint(g, pixel.x, pixel.y));
}

__global__ void getGradientSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                                       float3 column, float3 row, int width, int height, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    output[size_t(pixel.y) * width + pixel.x]
        = gradientSliceValue(DeviceTexture{texture}, size, mask, slicePoint(g, pixel.x, pixel.y));
}

__global__ void getFilteredSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, int radius,
                                       float sigma, float3 origin, float3 column, float3 row, int width, int height,
                                       uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    output[size_t(pixel.y) * width + pixel.x] = filteredSliceValue(DeviceTexture{texture}, size, mask, radius, sigma,
                                                                   slicePoint(g, pixel.x, pixel.y));
}

__global__ void getSlabKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                              float3 column, float3 row, int width, int height, float thickness, int mode,
                              uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    const int32_t value
        = planeSlabValue(DeviceTexture{texture}, size, mask, g, pixel.x, pixel.y, thickness, mode);
    if (value >= 0)
        output[size_t(pixel.y) * width + pixel.x] = uint16_t(value);
}

__global__ void getCurveSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask,
                                    const float3 *frames, float span, float offset, float, int width, int height,
                                    float thickness, int mode, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const int32_t value = curveSliceValue(DeviceTexture{texture}, size, mask, frames, span, offset, width, pixel.x,
                                          pixel.y, thickness, mode);
    if (value >= 0)
        output[size_t(pixel.y) * width + pixel.x] = uint16_t(value);
}

__global__ void getHistogramKernel(cudaTextureObject_t texture, dim3 size, uint32_t *counts, int first, int last,
                                   const uint32_t *bitmap)
{
    const uint3 row = globalIndex();
    AtomicCount add{counts};
    histogramRow(DeviceTexture{texture}, row.x, row.y, size, first, last, bitmap, add);
}

__global__ void getHistogramKernelShared(cudaTextureObject_t texture, dim3 size, uint32_t *counts, int first,
                                         int last, const uint32_t *bitmap)
{
    __shared__ uint32_t bins[cudaSharedHistogramBins];
    const unsigned thread = threadIdx.y * blockDim.x + threadIdx.x;
    const unsigned threads = blockDim.x * blockDim.y;
    for (unsigned i = thread; i < unsigned(cudaSharedHistogramBins); i += threads)
        bins[i] = 0;
    __syncthreads();
    const uint3 row = globalIndex();
    AtomicCount add{bins};
    histogramRow(DeviceTexture{texture}, row.x, row.y, size, first, last, bitmap, add);
    __syncthreads();
    const int n = last - first + 1;
    for (unsigned i = thread; int(i) < n && i < unsigned(cudaSharedHistogramBins); i += threads)
        if (bins[i])
            atomicAdd(counts + i, bins[i]);
}

__global__ void computeVoxelsStatisticsKernel(cudaTextureObject_t texture, int3 start, int3 end, int perThread,
                                              const uint32_t *bitmap, const float *table, float level,
                                              CudaVoxelsStatistics *partials)
{
    __shared__ CudaVoxelsStatistics records[cudaStatisticsBlockThreads];
    const unsigned thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    const uint3 g = globalIndex();
    records[thread] = statisticsThread(DeviceTexture{texture}, start, end, perThread, bitmap, table, level,
                                       start.x + int(g.x) * perThread, start.y + int(g.y), start.z + int(g.z));
    __syncthreads();
    for (unsigned half = cudaStatisticsBlockThreads / 2; half > 0; half >>= 1) {
        reduceStatisticsStep(records, thread, half);
        __syncthreads();
    }
    if (thread == 0)
        partials[(blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x] = records[0];
}

const CudaKernelEntry *volumeModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"clearVolumeKernel", reinterpret_cast<const void *>(&clearVolumeKernel)},
        {"getSliceKernel", reinterpret_cast<const void *>(&getSliceKernel)},
        {"getGradientSliceKernel", reinterpret_cast<const void *>(&getGradientSliceKernel)},
        {"getFilteredSliceKernel", reinterpret_cast<const void *>(&getFilteredSliceKernel)},
        {"getSlabKernel", reinterpret_cast<const void *>(&getSlabKernel)},
        {"getCurveSliceKernel", reinterpret_cast<const void *>(&getCurveSliceKernel)},
        {"getHistogramKernel", reinterpret_cast<const void *>(&getHistogramKernel)},
        {"getHistogramKernelShared", reinterpret_cast<const void *>(&getHistogramKernelShared)},
        {"computeVoxelsStatisticsKernel", reinterpret_cast<const void *>(&computeVoxelsStatisticsKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
