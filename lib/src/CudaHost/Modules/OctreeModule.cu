#include "CudaHost/Kernels/OctreeKernelCores.h"
#include "CudaHost/Kernels/NearestKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"
#include "CudaHost/Modules/DeviceAccess.h"

namespace {

struct ElementTexture
{
    cudaTextureObject_t object;

    __device__ float fetch(float x, float y, float z) const { return float(tex3D<unsigned short>(object, x, y, z)); }
};

} // namespace

__global__ void fillOctreeNodeKernel(cudaTextureObject_t texture, dim3 size, dim3 counts, dim3 first, dim3 last,
                                     const uint32_t *bitmap, octreekernels::LeafNode *leaves, int margin)
{
    const ElementTexture t{texture};
    const int s[3] = {int(size.x), int(size.y), int(size.z)}, n[3] = {int(counts.x), int(counts.y), int(counts.z)};
    const int f[3] = {int(first.x), int(first.y), int(first.z)}, l[3] = {int(last.x), int(last.y), int(last.z)};
    octreekernels::fillLeafColumn(t, s, n, f, l, bitmap, leaves, margin, int(blockIdx.x * blockDim.x + threadIdx.x) + f[0],
                                  int(blockIdx.y * blockDim.y + threadIdx.y) + f[1]);
}

__global__ void nearestVisibleVoxelKernel(cudaTextureObject_t texture, dim3 size, dim3 leaves,
                                          CudaLayerContext context, float threshold, const float3 *points,
                                          const OctreeLeafDistanceInfo *candidates, LeafDistanceInfo *results,
                                          int count)
{
    const unsigned i = globalIndex().x;
    if (i < unsigned(count))
        nearestInLeaf(DeviceTexture{texture}, size, leaves, context, threshold, points, candidates[i], results[i]);
}

const CudaKernelEntry *octreeModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"fillOctreeNodeKernel", reinterpret_cast<const void *>(&fillOctreeNodeKernel)},
        {"nearestVisibleVoxelKernel", reinterpret_cast<const void *>(&nearestVisibleVoxelKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
