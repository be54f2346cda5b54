/*
 * Exposes the cut-contour and bitmap-box cores as named kernels a CPU runner can execute. Each
 * thread function pulls its arguments by position, in the order the header lists them, and hands
 * the core the thread's global index.
 */
#include "CudaHost/Kernels/CutKernels.h"

#include "CudaHost/Kernels/CutKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

void updateBitmapBoxThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    updateBitmapWord(cpuArg<uint32_t *>(a, 0), cpuArg<dim3>(a, 1), cpuArg<const uint32_t *>(a, 2), cpuArg<int3>(a, 3),
                     cpuArg<int3>(a, 4), cpuArg<int32_t>(a, 5), cudaGlobalThreadIndex(position));
}

void cutContourThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    cutContourWord(cpuArg<int32_t>(a, 0), cpuArg<int32_t>(a, 1), cpuArg<uint32_t *>(a, 2), cpuArg<dim3>(a, 3),
                   cpuArg<CUT_DATA_CUDA>(a, 4), cudaGlobalThreadIndex(position));
}

// One thread per (word, row) walks every slice from first to last, so the z of the thread index is
// never used.
void cutContourColumnThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    cutContourColumn(cpuArg<int32_t>(a, 0), cpuArg<int32_t>(a, 1), cpuArg<uint32_t *>(a, 2), cpuArg<dim3>(a, 3),
                     cpuArg<CUT_DATA_CUDA>(a, 4), cudaGlobalThreadIndex(position));
}

} // namespace

const CudaKernel cutContourKernel2DDescriptor = {"cutContourKernel2D", cutContourColumnThread};
const CudaKernel cutContourKernelDescriptor = {"cutContourKernel", cutContourThread};
const CudaKernel updateBitmapBoxKernelDescriptor = {"updateBitmapBoxKernel", updateBitmapBoxThread};
