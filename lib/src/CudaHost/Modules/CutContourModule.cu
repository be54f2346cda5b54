#include "CudaHost/Kernels/CutKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"
#include "CudaHost/Modules/DeviceAccess.h"

__global__ void updateBitmapBoxKernel(uint32_t *bitmap, dim3 rows, const uint32_t *block, int3 first, int3 last,
                                      int operation)
{
    updateBitmapWord(bitmap, rows, block, first, last, operation, globalIndex());
}

__global__ void cutContourKernel(int first, int last, uint32_t *chunk, dim3 size, CUT_DATA_CUDA cut)
{
    cutContourWord(first, last, chunk, size, cut, globalIndex());
}

__global__ void cutContourKernel2D(int first, int last, uint32_t *chunk, dim3 size, CUT_DATA_CUDA cut)
{
    cutContourColumn(first, last, chunk, size, cut, globalIndex());
}

const CudaKernelEntry *cutContourModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"updateBitmapBoxKernel", reinterpret_cast<const void *>(&updateBitmapBoxKernel)},
        {"cutContourKernel", reinterpret_cast<const void *>(&cutContourKernel)},
        {"cutContourKernel2D", reinterpret_cast<const void *>(&cutContourKernel2D)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
