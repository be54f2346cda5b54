#include "CudaHost/Kernels/MeasureKernels.h"

#include "CudaHost/Kernels/CorrelationKernelCores.h"
#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/MeasureKernelCores.h"

#include <vector>

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

// Kernels with shared memory and barriers run whole blocks on their first
// thread; the block's other threads find their work done.
bool firstThreadOfBlock(const CudaThreadPosition &p)
{
    return p.threadIdx.x == 0 && p.threadIdx.y == 0 && p.threadIdx.z == 0;
}

struct CountInto
{
    uint32_t *bins;
    void operator()(uint32_t bin, uint32_t count) { bins[bin] += count; }
};

void histogramThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    if (!texture.texture)
        return;
    const uint3 row = cudaGlobalThreadIndex(position);
    CountInto add{arg<uint32_t *>(a, 2)};
    histogramRow(texture, row.x, row.y, arg<dim3>(a, 1), arg<int32_t>(a, 3), arg<int32_t>(a, 4),
                 arg<const uint32_t *>(a, 5), add);
}

void sharedHistogramBlock(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    if (!texture.texture || !firstThreadOfBlock(position))
        return;
    std::vector<uint32_t> shared(cudaSharedHistogramBins, 0);
    CountInto add{shared.data()};
    CudaThreadPosition thread = position;
    for (unsigned ty = 0; ty < position.blockDim.y; ++ty)
        for (unsigned tx = 0; tx < position.blockDim.x; ++tx) {
            thread.threadIdx = make_uint3(tx, ty, 0);
            const uint3 row = cudaGlobalThreadIndex(thread);
            histogramRow(texture, row.x, row.y, arg<dim3>(a, 1), arg<int32_t>(a, 3), arg<int32_t>(a, 4),
                         arg<const uint32_t *>(a, 5), add);
        }
    const int32_t bins = arg<int32_t>(a, 4) - arg<int32_t>(a, 3) + 1;
    uint32_t *counts = arg<uint32_t *>(a, 2);
    for (int32_t i = 0; i < bins && i < cudaSharedHistogramBins; ++i)
        if (shared[size_t(i)])
            counts[i] += shared[size_t(i)];
}

void statisticsBlock(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    if (!texture.texture || !firstThreadOfBlock(position))
        return;
    const int3 start = arg<int3>(a, 1), end = arg<int3>(a, 2);
    const int perThread = arg<int>(a, 3);
    const dim3 block = position.blockDim;
    std::vector<CudaVoxelsStatistics> records(size_t(block.x) * block.y * block.z);
    CudaThreadPosition thread = position;
    for (unsigned tz = 0; tz < block.z; ++tz)
        for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx) {
                thread.threadIdx = make_uint3(tx, ty, tz);
                const uint3 g = cudaGlobalThreadIndex(thread);
                records[(size_t(tz) * block.y + ty) * block.x + tx] = statisticsThread(
                    texture, start, end, perThread, arg<const uint32_t *>(a, 4), arg<const float *>(a, 5),
                    arg<float>(a, 6), start.x + int(g.x) * perThread, start.y + int(g.y), start.z + int(g.z));
            }
    for (unsigned half = unsigned(records.size()) / 2; half > 0; half /= 2)
        for (unsigned t = 0; t < half; ++t)
            reduceStatisticsStep(records.data(), t, half);
    const size_t blockIndex = (size_t(position.blockIdx.z) * position.gridDim.y + position.blockIdx.y)
            * position.gridDim.x + position.blockIdx.x;
    arg<CudaVoxelsStatistics *>(a, 7)[blockIndex] = records[0];
}

template <int32_t Kind>
void correlationBlock(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture textureA{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const CpuTexture textureB{resources.texture(arg<CudaTextureHandle>(a, 1))};
    if (!textureA.texture || !textureB.texture || !firstThreadOfBlock(position))
        return;
    const dim3 block = position.blockDim;
    std::vector<CudaPartialCorrelation> records(size_t(block.x) * block.y * block.z);
    CudaThreadPosition thread = position;
    for (unsigned tz = 0; tz < block.z; ++tz)
        for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx) {
                thread.threadIdx = make_uint3(tx, ty, tz);
                records[(size_t(tz) * block.y + ty) * block.x + tx] = correlationPoint<Kind>(
                    textureA, textureB, arg<int3>(a, 2), arg<int3>(a, 3), arg<int2>(a, 4), arg<int2>(a, 5),
                    arg<const uint32_t *>(a, 6), arg<const uint32_t *>(a, 7), arg<CudaMatrix4x4>(a, 8),
                    arg<float>(a, 9), cudaGlobalThreadIndex(thread));
            }
    for (size_t half = records.size() / 2; half > 0; half /= 2)
        for (size_t t = 0; t < half; ++t)
            cudaAddCorrelation(records[t], records[t + half]);
    const size_t blockIndex = (size_t(position.blockIdx.z) * position.gridDim.y + position.blockIdx.y)
            * position.gridDim.x + position.blockIdx.x;
    arg<CudaPartialCorrelation *>(a, 10)[blockIndex] = records[0];
}

} // namespace

const CudaKernel getHistogramKernelDescriptor = {"getHistogramKernel", histogramThread};
const CudaKernel getHistogramKernelSharedDescriptor = {"getHistogramKernelShared", sharedHistogramBlock};
const CudaKernel computeVoxelsStatisticsKernelDescriptor = {"computeVoxelsStatisticsKernel", statisticsBlock};
const CudaKernel computeLayersCorrelationKernelDescriptors[2] = {
    {"computeLayersCorrelationKernel<3101>", correlationBlock<3101>},
    {"computeLayersCorrelationKernel<3102>", correlationBlock<3102>},
};
