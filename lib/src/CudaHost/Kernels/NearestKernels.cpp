/*
 * CPU form of the nearest visible voxel kernel. Thread i handles candidate i and writes result i
 * through nearestInLeaf. Threads at or past the candidate count in argument 8, or with an
 * unresolved texture, do nothing.
 */
#include "CudaHost/Kernels/NearestKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/NearestKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

void nearestThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    if (!texture.texture || i >= uint32_t(cpuArg<int>(a, 8)))
        return;
    // nearestInLeaf reads result.point to find its query point, so each result must carry its
    // point index before launch.
    nearestInLeaf(texture, cpuArg<dim3>(a, 1), cpuArg<dim3>(a, 2), cpuArg<CudaLayerContext>(a, 3), cpuArg<float>(a, 4),
                  cpuArg<const float3 *>(a, 5), cpuArg<const OctreeLeafDistanceInfo *>(a, 6)[i],
                  cpuArg<LeafDistanceInfo *>(a, 7)[i]);
}

} // namespace

const CudaKernel nearestVisibleVoxelKernelDescriptor = {"nearestVisibleVoxelKernel", nearestThread};
