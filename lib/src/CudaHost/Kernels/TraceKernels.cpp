#include "CudaHost/Kernels/TraceKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/TraceKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

void traceThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    if (!texture.texture || i >= uint32_t(arg<int>(a, 5)))
        return;
    traceRay(texture, arg<float3>(a, 1), arg<int>(a, 2), arg<const float3 *>(a, 3)[i], arg<const float3 *>(a, 4)[i],
             arg<CUDA_DEVICE_CONTEXT>(a, 7), arg<uint8_t *>(a, 6) + size_t(i) * 4);
}

} // namespace

const CudaKernel traceRaysKernelDescriptor = {"traceRaysKernel", traceThread};
