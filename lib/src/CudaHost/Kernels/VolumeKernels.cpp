/*
 * Emulates the volume clear kernel, resolving the surface handle and zeroing each in-range voxel
 * through the shared core.
 */
#include "CudaHost/Kernels/VolumeKernels.h"

#include "CudaHost/Emulation/EmulatedSurface3D.h"
#include "CudaHost/Kernels/VolumeKernelCores.h"

namespace {

void clearVolumeThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &resources)
{
    // If no surface matches the handle, no voxel is written.
    EmulatedSurface3D *surface = resources.surface(cudaKernelArgument<CudaSurfaceHandle>(arguments, 0));
    if (!surface)
        return;
    const uint3 voxel = cudaGlobalThreadIndex(position);
    // The core skips threads outside the dim3 size, so a rounded-up grid is harmless.
    clearVolumeVoxel(*surface, voxel.x, voxel.y, voxel.z, cudaKernelArgument<dim3>(arguments, 1));
}

} // namespace

const CudaKernel clearVolumeKernelDescriptor = {"clearVolumeKernel", clearVolumeThread};
