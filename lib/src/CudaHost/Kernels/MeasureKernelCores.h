#pragma once

// Per-thread cores of the histogram and statistics kernels. The texture is
// texture B of a volume's storage: Texture::element(x, y, z) is the stored
// value of a voxel.

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/VoxelBitmap.h"

#include <cstdint>

// Bins of a histogram block in shared memory; a range of at most twice this
// runs in shared-memory launches, a wider one in the global kernel.
constexpr int32_t cudaSharedHistogramBins = 4084;
constexpr int32_t cudaSharedHistogramLimit = 2 * cudaSharedHistogramBins;

// Threads of a statistics block and the x voxels each takes.
constexpr int32_t cudaStatisticsBlockThreads = 256;
constexpr int32_t cudaStatisticsVoxelsPerThread = 8;

struct CudaVoxelsStatistics
{
    uint64_t sum;
    uint64_t sumOfSquares;
    int32_t lowest;
    int32_t highest;
    uint64_t count;
};

__host__ __device__ __forceinline__ CudaVoxelsStatistics cudaEmptyStatistics()
{
    return CudaVoxelsStatistics{0, 0, 65536, -1, 0};
}

__host__ __device__ __forceinline__ void cudaAddStatistics(CudaVoxelsStatistics &into, const CudaVoxelsStatistics &r)
{
    into.sum += r.sum;
    into.sumOfSquares += r.sumOfSquares;
    into.count += r.count;
    into.lowest = r.lowest < into.lowest ? r.lowest : into.lowest;
    into.highest = r.highest > into.highest ? r.highest : into.highest;
}

// Row (y, z) of the volume: runs of equal counted values go to add(bin,
// count) in one call each. A voxel counts when its value lies in first..last
// and, with a bitmap, its bit is set.
template <class Texture, class Add>
__host__ __device__ __forceinline__ void histogramRow(const Texture &texture, unsigned y, unsigned z, const dim3 &size,
                                                      int32_t first, int32_t last, const uint32_t *bitmap, Add &add)
{
    if (y >= size.y || z >= size.z)
        return;
    int32_t runValue = -1;
    uint32_t runCount = 0;
    const uint64_t rowBit = cudaVoxelBitIndex(size, 0, y, z);
    for (unsigned x = 0; x < size.x; ++x) {
        const int32_t v = int32_t(texture.element(int32_t(x), int32_t(y), int32_t(z)) & 65535u);
        if (v < first || v > last || (bitmap && !cudaBitmapBit(bitmap, rowBit + x)))
            continue;
        if (v == runValue) {
            ++runCount;
            continue;
        }
        if (runCount)
            add(uint32_t(runValue - first), runCount);
        runValue = v;
        runCount = 1;
    }
    if (runCount)
        add(uint32_t(runValue - first), runCount);
}

// The voxels of one statistics thread: perThread consecutive x voxels of row
// (y, z) from x, inside the inclusive box. A set bit of the box-relative
// bitmap excludes a voxel; with a table, so does table[value] < level.
template <class Texture>
__host__ __device__ __forceinline__ CudaVoxelsStatistics statisticsThread(const Texture &texture, int3 start, int3 end,
                                                                           int perThread, const uint32_t *bitmap,
                                                                           const float *table, float level, int x,
                                                                           int y, int z)
{
    CudaVoxelsStatistics r = cudaEmptyStatistics();
    if (y > end.y || z > end.z)
        return r;
    const dim3 box(unsigned(end.x - start.x + 1), unsigned(end.y - start.y + 1), unsigned(end.z - start.z + 1));
    for (int i = 0; i < perThread && x + i <= end.x; ++i) {
        if (bitmap
            && cudaVoxelBit(bitmap, box, unsigned(x + i - start.x), unsigned(y - start.y), unsigned(z - start.z)))
            continue;
        const uint32_t v = texture.element(x + i, y, z) & 65535u;
        if (table && table[v] < level)
            continue;
        r.sum += v;
        r.sumOfSquares += uint64_t(v) * v;
        r.count += 1;
        r.lowest = int32_t(v) < r.lowest ? int32_t(v) : r.lowest;
        r.highest = int32_t(v) > r.highest ? int32_t(v) : r.highest;
    }
    return r;
}
