/*
 * Emulates the ray trace kernel on the CPU with one thread per ray. Each thread reads its own
 * origin and direction from parameter arrays 3 and 4, then writes four result bytes into the array
 * at parameter 6.
 */
#include "CudaHost/Kernels/TraceKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/TraceKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

void traceThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    // Threads with an index at or beyond the ray count at parameter 5 return, as do all threads
    // when the texture is missing.
    if (!texture.texture || i >= uint32_t(cpuArg<int>(a, 5)))
        return;
    traceRay(texture, cpuArg<float3>(a, 1), cpuArg<int>(a, 2), cpuArg<const float3 *>(a, 3)[i], cpuArg<const float3 *>(a, 4)[i],
             cpuArg<CUDA_DEVICE_CONTEXT>(a, 7), cpuArg<uint8_t *>(a, 6) + size_t(i) * 4);
}

} // namespace

const CudaKernel traceRaysKernelDescriptor = {"traceRaysKernel", traceThread};
