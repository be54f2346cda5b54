#pragma once

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Runtime/CudaRuntime.h"

class EmulatedTexture3D;
class EmulatedSurface3D;

// The textures and surfaces a kernel running on the CPU reads and writes,
// found by their handles.
class CudaCpuResources
{
public:
    virtual ~CudaCpuResources() = default;
    // Null for an unknown handle.
    virtual const EmulatedTexture3D *texture(CudaTextureHandle handle) const = 0;
    virtual EmulatedSurface3D *surface(CudaSurfaceHandle handle) = 0;
};

// Where one CPU thread of a launch stands.
struct CudaThreadPosition
{
    uint3 blockIdx;
    uint3 threadIdx;
    dim3 blockDim;
    dim3 gridDim;
};

// One thread of a kernel on the CPU; the arguments as the launch got them.
typedef void (*CudaCpuThread)(const CudaThreadPosition &position, void **arguments, CudaCpuResources &resources);

// A kernel of one of the modules: the real runtime finds its device entry by
// the kernel's address, the CPU runner calls cpuThread for every thread.
struct CudaKernel
{
    const char *name;
    CudaCpuThread cpuThread;
};

// Parameter i of a CPU launch, as the launch site passed it.
template <class T>
const T &cudaKernelArgument(void **arguments, int i)
{
    return *static_cast<const T *>(arguments[i]);
}

// blockIdx x blockDim + threadIdx on each axis.
inline uint3 cudaGlobalThreadIndex(const CudaThreadPosition &p)
{
    return make_uint3(p.blockIdx.x * p.blockDim.x + p.threadIdx.x, p.blockIdx.y * p.blockDim.y + p.threadIdx.y,
                      p.blockIdx.z * p.blockDim.z + p.threadIdx.z);
}
