#include "CudaHost/Kernels/OctreeKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"
#include "CudaHost/Modules/DeviceAccess.h"

__global__ void fillOctreeNodeKernel(cudaTextureObject_t texture, dim3 size, dim3 leaves, dim3 first, dim3 last,
                                     const uint32_t *bitmap, CudaOctreeNode *nodes, int margin)
{
    const uint3 t = globalIndex();
    fillOctreeColumn(DeviceTexture{texture}, size, leaves, first, last, bitmap, nodes, margin, t.x + first.x,
                     t.y + first.y);
}

const CudaKernelEntry *octreeModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"fillOctreeNodeKernel", reinterpret_cast<const void *>(&fillOctreeNodeKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
