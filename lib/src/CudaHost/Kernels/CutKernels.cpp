#include "CudaHost/Kernels/CutKernels.h"

#include "CudaHost/Kernels/CutKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

void updateBitmapBoxThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    updateBitmapWord(arg<uint32_t *>(a, 0), arg<dim3>(a, 1), arg<const uint32_t *>(a, 2), arg<int3>(a, 3),
                     arg<int3>(a, 4), arg<int32_t>(a, 5), cudaGlobalThreadIndex(position));
}

} // namespace

const CudaKernel updateBitmapBoxKernelDescriptor = {"updateBitmapBoxKernel", updateBitmapBoxThread};
