#include "CudaHost/Kernels/VolumeKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"

namespace {

struct DeviceSurface
{
    cudaSurfaceObject_t object;

    __device__ void write(uint16_t value, unsigned int byteX, unsigned int y, unsigned int z)
    {
        surf3Dwrite(value, object, int(byteX), int(y), int(z));
    }
};

__device__ uint3 globalIndex()
{
    return make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                      blockIdx.z * blockDim.z + threadIdx.z);
}

} // namespace

__global__ void clearVolumeKernel(cudaSurfaceObject_t surface, dim3 size)
{
    DeviceSurface target{surface};
    const uint3 voxel = globalIndex();
    clearVolumeVoxel(target, voxel.x, voxel.y, voxel.z, size);
}

const CudaKernelEntry *volumeModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"clearVolumeKernel", reinterpret_cast<const void *>(&clearVolumeKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
