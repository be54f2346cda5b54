/*
 * CPU forms of the histogram, statistics and correlation kernels, registered below under their
 * device names. Each entry reads its parameters with cpuArg, resolves texture handles through
 * CudaCpuResources, and returns when a texture is missing. The global histogram runs per thread.
 * The shared-memory histogram, statistics and correlation kernels run each whole block on its
 * first thread. The histogram adds into a local bin vector and then into the counts. Statistics
 * and correlation go through reduceBlock, which stores one record per block in partials for the
 * caller to combine.
 */
#include "CudaHost/Kernels/MeasureKernels.h"

#include "CudaHost/Kernels/CorrelationKernelCores.h"
#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/MeasureKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

#include <vector>

namespace {

// Kernels with shared memory and barriers run whole blocks on their first
// thread; the block's other threads find their work done.
bool firstThreadOfBlock(const CudaThreadPosition &p)
{
    return p.threadIdx.x == 0 && p.threadIdx.y == 0 && p.threadIdx.z == 0;
}

struct CountInto
{
    // A bin is the value minus first, so counts must hold last - first + 1 entries.
    uint32_t *bins;
    void operator()(uint32_t bin, uint32_t count) { bins[bin] += count; }
};

void histogramThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    if (!texture.texture)
        return;
    // The thread's global x picks row y and its global y picks row z; thread (3, 5) counts row y =
    // 3, z = 5.
    const uint3 row = cudaGlobalThreadIndex(position);
    CountInto add{cpuArg<uint32_t *>(a, 2)};
    histogramRow(texture, row.x, row.y, cpuArg<dim3>(a, 1), cpuArg<int32_t>(a, 3), cpuArg<int32_t>(a, 4),
                 cpuArg<const uint32_t *>(a, 5), add);
}

void sharedHistogramBlock(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    if (!texture.texture || !firstThreadOfBlock(position))
        return;
    // Bins are indexed from first, as in the global kernel.
    std::vector<uint32_t> shared(cudaSharedHistogramBins, 0);
    CountInto add{shared.data()};
    CudaThreadPosition thread = position;
    // Only threads with threadIdx.z = 0 are replayed, so the block's x and y dimensions cover its
    // rows.
    for (unsigned ty = 0; ty < position.blockDim.y; ++ty)
        for (unsigned tx = 0; tx < position.blockDim.x; ++tx) {
            thread.threadIdx = make_uint3(tx, ty, 0);
            const uint3 row = cudaGlobalThreadIndex(thread);
            histogramRow(texture, row.x, row.y, cpuArg<dim3>(a, 1), cpuArg<int32_t>(a, 3), cpuArg<int32_t>(a, 4),
                         cpuArg<const uint32_t *>(a, 5), add);
        }
    // Only nonzero bins are added, and at most cudaSharedHistogramBins of them.
    const int32_t bins = cpuArg<int32_t>(a, 4) - cpuArg<int32_t>(a, 3) + 1;
    uint32_t *counts = cpuArg<uint32_t *>(a, 2);
    for (int32_t i = 0; i < bins && i < cudaSharedHistogramBins; ++i)
        if (shared[size_t(i)])
            counts[i] += shared[size_t(i)];
}

// A block of a reducing kernel on the CPU: record(global thread index) for
// each of its threads, the halving reduction the device runs between
// barriers, and the block's record stored at its place in partials.
template <class Record, class Make, class Add>
void reduceBlock(const CudaThreadPosition &position, Record *partials, Make record, Add add)
{
    const dim3 block = position.blockDim;
    std::vector<Record> records(size_t(block.x) * block.y * block.z);
    CudaThreadPosition thread = position;
    for (unsigned tz = 0; tz < block.z; ++tz)
        for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx) {
                thread.threadIdx = make_uint3(tx, ty, tz);
                records[(size_t(tz) * block.y + ty) * block.x + tx] = record(cudaGlobalThreadIndex(thread));
            }
    // Each pass folds the upper half into the lower. Eight records take passes of 4, 2 and 1 and
    // leave the block total in records[0].
    for (size_t half = records.size() / 2; half > 0; half /= 2)
        for (size_t t = 0; t < half; ++t)
            add(records[t], records[t + half]);
    // Block indices are x-fastest. In a 2 x 3 grid, block (1, 2) stores at (0 x 3 + 2) x 2 + 1 =
    // 5.
    const size_t blockIndex = (size_t(position.blockIdx.z) * position.gridDim.y + position.blockIdx.y)
            * position.gridDim.x + position.blockIdx.x;
    partials[blockIndex] = records[0];
}

void statisticsBlock(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    if (!texture.texture || !firstThreadOfBlock(position))
        return;
    const int3 start = cpuArg<int3>(a, 1), end = cpuArg<int3>(a, 2);
    const int perThread = cpuArg<int>(a, 3);
    reduceBlock(
        position, cpuArg<CudaVoxelsStatistics *>(a, 7),
        [&](uint3 g) {
            // Global x steps by perThread voxels. With start.x = 10, perThread 8 and g.x = 2, the
            // thread covers x = 26..33, cut at end.x.
            return statisticsThread(texture, start, end, perThread, cpuArg<const uint32_t *>(a, 4),
                                    cpuArg<const float *>(a, 5), cpuArg<float>(a, 6), start.x + int(g.x) * perThread,
                                    start.y + int(g.y), start.z + int(g.z));
        },
        cudaAddStatistics);
}

// Kind is passed through to correlationPoint, and the two instantiations are registered below as
// [0] and [1].
template <int32_t Kind>
void correlationBlock(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture textureA{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const CpuTexture textureB{resources.texture(cpuArg<CudaTextureHandle>(a, 1))};
    if (!textureA.texture || !textureB.texture || !firstThreadOfBlock(position))
        return;
    reduceBlock(
        position, cpuArg<CudaPartialCorrelation *>(a, 10),
        [&](uint3 g) {
            return correlationPoint<Kind>(textureA, textureB, cpuArg<int3>(a, 2), cpuArg<int3>(a, 3),
                                          cpuArg<int2>(a, 4), cpuArg<int2>(a, 5), cpuArg<const uint32_t *>(a, 6),
                                          cpuArg<const uint32_t *>(a, 7), cpuArg<CudaMatrix4x4>(a, 8),
                                          cpuArg<float>(a, 9), g);
        },
        cudaAddCorrelation);
}

} // namespace

const CudaKernel getHistogramKernelDescriptor = {"getHistogramKernel", histogramThread};
const CudaKernel getHistogramKernelSharedDescriptor = {"getHistogramKernelShared", sharedHistogramBlock};
const CudaKernel computeVoxelsStatisticsKernelDescriptor = {"computeVoxelsStatisticsKernel", statisticsBlock};
const CudaKernel computeLayersCorrelationKernelDescriptors[2] = {
    {"computeLayersCorrelationKernel<3101>", correlationBlock<3101>},
    {"computeLayersCorrelationKernel<3102>", correlationBlock<3102>},
};
