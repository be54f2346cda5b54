#include "CudaHost/Kernels/SectionKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/SectionKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

void sectionThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    if (!texture.texture || i >= uint32_t(arg<int>(a, 5)))
        return;
    const float3 *pairs = arg<const float3 *>(a, 6);
    arg<float *>(a, 7)[i] = sectionCrossing(texture, arg<CudaLayerContext>(a, 1), arg<int>(a, 2), arg<float>(a, 3),
                                            pairs[2 * i], pairs[2 * i + 1]);
}

void pointValueThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    if (!texture.texture || i >= uint32_t(arg<int>(a, 4)))
        return;
    arg<uint16_t *>(a, 5)[i] = pointValue(texture, arg<CudaLayerContext>(a, 1), arg<int>(a, 2),
                                          arg<const float3 *>(a, 3)[i]);
}

} // namespace

const CudaKernel checkSectionIntersectVoxelsKernelDescriptor = {"checkSectionIntersectVoxelsKernel", sectionThread};
const CudaKernel readVolumePointsValuesKernelDescriptor = {"readVolumePointsValuesKernel", pointValueThread};
