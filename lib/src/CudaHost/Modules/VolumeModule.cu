#include "CudaHost/Kernels/CorrelationKernelCores.h"
#include "CudaHost/Kernels/MeasureKernelCores.h"
#include "CudaHost/Kernels/QueryKernelCores.h"
#include "CudaHost/Kernels/SectionKernelCores.h"
#include "CudaHost/Kernels/SliceKernelCores.h"
#include "CudaHost/Kernels/VolumeKernelCores.h"
#include "CudaHost/Kernels/WriteKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"
#include "CudaHost/Modules/DeviceAccess.h"

namespace {

struct DeviceSurface
{
    cudaSurfaceObject_t object;

    __device__ void write(uint16_t value, unsigned int byteX, unsigned int y, unsigned int z)
    {
        surf3Dwrite(value, object, int(byteX), int(y), int(z));
    }
};

// Reads and writes outside the array give 0 and are dropped.
struct DeviceZeroSurface
{
    cudaSurfaceObject_t object;

    __device__ void writeOrDrop(uint16_t value, int byteX, int y, int z)
    {
        surf3Dwrite(value, object, byteX, y, z, cudaBoundaryModeZero);
    }
    __device__ uint16_t readOrZero(int byteX, int y, int z) const
    {
        return surf3Dread<uint16_t>(object, byteX, y, z, cudaBoundaryModeZero);
    }
};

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

// One pixel of a plane, thin or gradient.
template <bool Gradient>
__device__ void planePixel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                           float3 column, float3 row, int width, int height, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const float3 p = slicePoint(CudaSliceGeometry{origin, column, row}, pixel.x, pixel.y);
    output[size_t(pixel.y) * width + pixel.x] = Gradient ? gradientSliceValue(DeviceTexture{texture}, size, mask, p)
                                                         : thinSliceValue(DeviceTexture{texture}, size, mask, p);
}

__global__ void getSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                               float3 column, float3 row, int width, int height, uint16_t *output)
{
    planePixel<false>(texture, size, mask, origin, column, row, width, height, output);
}

__global__ void getGradientSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                                       float3 column, float3 row, int width, int height, uint16_t *output)
{
    planePixel<true>(texture, size, mask, origin, column, row, width, height, output);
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
        if (thread < half)
            cudaAddStatistics(records[thread], records[thread + half]);
        __syncthreads();
    }
    if (thread == 0)
        partials[(blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x] = records[0];
}

__global__ void shiftDensityKernel(uint16_t *destination, const void *source, int type, int width, int height,
                                   int shift, int lowest, int highest)
{
    const uint3 p = globalIndex();
    if (p.x >= unsigned(width) || p.y >= unsigned(height))
        return;
    const size_t i = size_t(p.y) * width + p.x;
    destination[i] = shiftedDensity(inputSliceValue(source, type, i), shift, lowest, highest);
}

__global__ void readVoxelsKernel(cudaSurfaceObject_t surface, CudaVoxelRecord *records, int count, int shift, int,
                                 int)
{
    const unsigned i = globalIndex().x;
    if (i < unsigned(count))
        readVoxel(DeviceZeroSurface{surface}, records[i], shift);
}

__global__ void updateVoxelsKernel(cudaSurfaceObject_t surface, CudaVoxelRecord *records, int count, int shift,
                                   int lowest, int highest)
{
    const unsigned i = globalIndex().x;
    DeviceZeroSurface target{surface};
    if (i < unsigned(count))
        updateVoxel(target, records[i], shift, lowest, highest);
}

template <class T, int A>
__global__ void filterVoxelsKernel(T *destination, const T *source, int zOffset, int3 size, const float *weights,
                                   int radius, int axisLength, int)
{
    const uint3 p = globalIndex();
    filterVoxel<T, A>(destination, source, zOffset, size, weights, radius, axisLength, int(p.x), int(p.y), int(p.z));
}

template <int A>
__global__ void subsampleVoxelsBicubicKernel(float *destination, const float *source, int3 destinationSize,
                                             int3 sourceSize, float start, float scale, float B, float C,
                                             int axisLength, int)
{
    const uint3 p = globalIndex();
    subsampleVoxel<A>(destination, source, destinationSize, sourceSize, start, scale, B, C, axisLength, int(p.x),
                      int(p.y), int(p.z));
}

__global__ void convertArrayBoxKernel(void *destination, const void *source, int destinationType, int sourceType,
                                      int3 start, int3 end, int3 offset, int3 destinationSize, int3 sourceSize)
{
    const uint3 p = globalIndex();
    const int3 c = make_int3(start.x + int(p.x), start.y + int(p.y), start.z + int(p.z));
    if (c.x > end.x || c.y > end.y || c.z > end.z)
        return;
    convertBoxVoxel(destination, source, destinationType, sourceType, c, offset, destinationSize, sourceSize);
}

__global__ void readBoxVisibleVoxelsKernel(cudaTextureObject_t texture, const float *table, float threshold,
                                           float gradientScale, dim3 size, uint32_t *words, int3 start, int3 end)
{
    const uint64_t i = globalIndex().x;
    uint32_t word = 0;
    if (boxVisibleWord(DeviceTexture{texture}, table, threshold, gradientScale, size, start, end, i, &word))
        words[i] = word;
}

__global__ void readVisibleVoxelsKernel(cudaTextureObject_t texture, int first, int last, const float *table,
                                        float threshold, float gradientScale, uint32_t *words, int wordsPerRow,
                                        dim3 boxStart, dim3 boxEnd)
{
    const uint3 t = globalIndex();
    const int3 start = make_int3(int(boxStart.x), int(boxStart.y), int(boxStart.z));
    const int3 end = make_int3(int(boxEnd.x), int(boxEnd.y), int(boxEnd.z));
    const int rows = end.y - start.y + 1;
    if (int(t.x) >= rows || first + int(t.y) > last)
        return;
    rowVisibleWords(DeviceTexture{texture}, table, threshold, gradientScale, visibleBoxLimit(end), start, end,
                    start.y + int(t.x), start.z + first + int(t.y),
                    words + (uint64_t(t.y) * rows + t.x) * uint64_t(wordsPerRow), wordsPerRow);
}

__global__ void getIsosurfaceVerticesKernel(cudaTextureObject_t texture, const float *levels, int levelCount,
                                            const uint32_t *bitmap, int3 start, int3 end, float3 *vertices,
                                            int count, float margin)
{
    const unsigned i = globalIndex().x;
    if (i < unsigned(count))
        refineVertex(DeviceTexture{texture}, levels, levelCount, bitmap, start, end, margin, vertices[i]);
}

__global__ void getMIPVoxelKernel(cudaTextureObject_t texture, CudaLayerContext context, int mask, int mode,
                                  float3 size, float3 start, float3 segment, float *result)
{
    if (globalIndex().x == 0)
        mipPickPosition(DeviceTexture{texture}, size, cudaLayerMaskBitmap(context, mask), start, segment, mode, result);
}

template <int Kind>
__global__ void computeLayersCorrelationKernel(cudaTextureObject_t a, cudaTextureObject_t b, int3 sizeA, int3 sizeB,
                                               int2 rangeA, int2 rangeB, const uint32_t *bitmapA,
                                               const uint32_t *bitmapB, CudaMatrix4x4 T, float step,
                                               CudaPartialCorrelation *partials)
{
    __shared__ CudaPartialCorrelation records[cudaCorrelationBlockThreads];
    const unsigned thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    records[thread] = correlationPoint<Kind>(DeviceTexture{a}, DeviceTexture{b}, sizeA, sizeB, rangeA, rangeB, bitmapA,
                                             bitmapB, T, step, globalIndex());
    __syncthreads();
    for (unsigned half = cudaCorrelationBlockThreads / 2; half > 0; half >>= 1) {
        if (thread < half)
            cudaAddCorrelation(records[thread], records[thread + half]);
        __syncthreads();
    }
    if (thread == 0)
        partials[(blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x] = records[0];
}

__global__ void checkSectionIntersectVoxelsKernel(cudaTextureObject_t texture, CudaLayerContext context, int mask,
                                                  float threshold, dim3, int count, const float3 *pairs,
                                                  float *results)
{
    const unsigned i = globalIndex().x;
    if (i < unsigned(count))
        results[i] = sectionCrossing(DeviceTexture{texture}, context, mask, threshold, pairs[2 * i], pairs[2 * i + 1]);
}

__global__ void readVolumePointsValuesKernel(cudaTextureObject_t texture, CudaLayerContext context, int mask,
                                             const float3 *points, int count, uint16_t *values)
{
    const unsigned i = globalIndex().x;
    if (i < unsigned(count))
        values[i] = pointValue(DeviceTexture{texture}, context, mask, points[i]);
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
        {"getMIPVoxelKernel", reinterpret_cast<const void *>(&getMIPVoxelKernel)},
        {"checkSectionIntersectVoxelsKernel", reinterpret_cast<const void *>(&checkSectionIntersectVoxelsKernel)},
        {"readVolumePointsValuesKernel", reinterpret_cast<const void *>(&readVolumePointsValuesKernel)},
        {"computeLayersCorrelationKernel<3101>",
         reinterpret_cast<const void *>(&computeLayersCorrelationKernel<3101>)},
        {"computeLayersCorrelationKernel<3102>",
         reinterpret_cast<const void *>(&computeLayersCorrelationKernel<3102>)},
        {"getHistogramKernel", reinterpret_cast<const void *>(&getHistogramKernel)},
        {"getHistogramKernelShared", reinterpret_cast<const void *>(&getHistogramKernelShared)},
        {"computeVoxelsStatisticsKernel", reinterpret_cast<const void *>(&computeVoxelsStatisticsKernel)},
        {"readBoxVisibleVoxelsKernel", reinterpret_cast<const void *>(&readBoxVisibleVoxelsKernel)},
        {"readVisibleVoxelsKernel", reinterpret_cast<const void *>(&readVisibleVoxelsKernel)},
        {"getIsosurfaceVerticesKernel", reinterpret_cast<const void *>(&getIsosurfaceVerticesKernel)},
        {"shiftDensityKernel", reinterpret_cast<const void *>(&shiftDensityKernel)},
        {"readVoxelsKernel", reinterpret_cast<const void *>(&readVoxelsKernel)},
        {"updateVoxelsKernel", reinterpret_cast<const void *>(&updateVoxelsKernel)},
        {"filterVoxelsKernel<float,0>", reinterpret_cast<const void *>(&filterVoxelsKernel<float, 0>)},
        {"filterVoxelsKernel<float,1>", reinterpret_cast<const void *>(&filterVoxelsKernel<float, 1>)},
        {"filterVoxelsKernel<float,2>", reinterpret_cast<const void *>(&filterVoxelsKernel<float, 2>)},
        {"filterVoxelsKernel<ushort,0>", reinterpret_cast<const void *>(&filterVoxelsKernel<uint16_t, 0>)},
        {"filterVoxelsKernel<ushort,1>", reinterpret_cast<const void *>(&filterVoxelsKernel<uint16_t, 1>)},
        {"filterVoxelsKernel<ushort,2>", reinterpret_cast<const void *>(&filterVoxelsKernel<uint16_t, 2>)},
        {"subsampleVoxelsBicubicKernel<0>", reinterpret_cast<const void *>(&subsampleVoxelsBicubicKernel<0>)},
        {"subsampleVoxelsBicubicKernel<1>", reinterpret_cast<const void *>(&subsampleVoxelsBicubicKernel<1>)},
        {"subsampleVoxelsBicubicKernel<2>", reinterpret_cast<const void *>(&subsampleVoxelsBicubicKernel<2>)},
        {"convertArrayBoxKernel", reinterpret_cast<const void *>(&convertArrayBoxKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
