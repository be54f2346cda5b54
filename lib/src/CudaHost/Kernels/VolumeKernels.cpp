#include "CudaHost/Kernels/VolumeKernels.h"

#include "CudaHost/Emulation/EmulatedSurface3D.h"
#include "CudaHost/Kernels/VolumeKernelCores.h"

namespace {

template <class T>
const T &argument(void **arguments, int index)
{
    return *static_cast<const T *>(arguments[index]);
}

uint3 globalIndex(const CudaThreadPosition &p)
{
    return make_uint3(p.blockIdx.x * p.blockDim.x + p.threadIdx.x, p.blockIdx.y * p.blockDim.y + p.threadIdx.y,
                      p.blockIdx.z * p.blockDim.z + p.threadIdx.z);
}

void clearVolumeThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &resources)
{
    EmulatedSurface3D *surface = resources.surface(argument<CudaSurfaceHandle>(arguments, 0));
    if (!surface)
        return;
    const uint3 voxel = globalIndex(position);
    clearVolumeVoxel(*surface, voxel.x, voxel.y, voxel.z, argument<dim3>(arguments, 1));
}

} // namespace

const CudaKernel clearVolumeKernelDescriptor = {"clearVolumeKernel", clearVolumeThread};
