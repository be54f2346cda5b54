#include "CudaHost/Kernels/NearestKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/NearestKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

void nearestThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    if (!texture.texture || i >= uint32_t(arg<int>(a, 8)))
        return;
    nearestInLeaf(texture, arg<dim3>(a, 1), arg<dim3>(a, 2), arg<CudaLayerContext>(a, 3), arg<float>(a, 4),
                  arg<const float3 *>(a, 5), arg<const OctreeLeafDistanceInfo *>(a, 6)[i],
                  arg<LeafDistanceInfo *>(a, 7)[i]);
}

} // namespace

const CudaKernel nearestVisibleVoxelKernelDescriptor = {"nearestVisibleVoxelKernel", nearestThread};
