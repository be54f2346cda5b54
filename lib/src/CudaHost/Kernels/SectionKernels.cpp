/*
 * CPU thread bodies for the section-crossing and point-value kernels, bound to their kernel names
 * in descriptors. Each thread reads its launch arguments by index from the argument array,
 * resolves the texture handle, handles one element by its global x index and writes one result.
 */
#include "CudaHost/Kernels/SectionKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/SectionKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

void sectionThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    // Threads past the segment count, or whose texture handle resolves to nothing, write nothing;
    // argument 4, the volume size, is not read here.
    if (!texture.texture || i >= uint32_t(cpuArg<int>(a, 5)))
        return;
    const float3 *pairs = cpuArg<const float3 *>(a, 6);
    // Segment i runs from pairs[2i] to pairs[2i+1], so thread 3 reads pairs[6] and pairs[7].
    cpuArg<float *>(a, 7)[i] = sectionCrossing(texture, cpuArg<CudaLayerContext>(a, 1), cpuArg<int>(a, 2), cpuArg<float>(a, 3),
                                            pairs[2 * i], pairs[2 * i + 1]);
}

void pointValueThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    // Here the count is argument 4 and the output array argument 5.
    if (!texture.texture || i >= uint32_t(cpuArg<int>(a, 4)))
        return;
    cpuArg<uint16_t *>(a, 5)[i] = pointValue(texture, cpuArg<CudaLayerContext>(a, 1), cpuArg<int>(a, 2),
                                          cpuArg<const float3 *>(a, 3)[i]);
}

} // namespace

const CudaKernel checkSectionIntersectVoxelsKernelDescriptor = {"checkSectionIntersectVoxelsKernel", sectionThread};
const CudaKernel readVolumePointsValuesKernelDescriptor = {"readVolumePointsValuesKernel", pointValueThread};
