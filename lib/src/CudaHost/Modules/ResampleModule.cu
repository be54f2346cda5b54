#include "CudaHost/Kernels/FrameKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"

__global__ void resampleImageKernel(ImageResampleData record, const uint8_t *source, uint8_t *destination, int axis,
                                    bool blend)
{
    framekernels::resamplePixel(record, source, destination, axis, blend, int(blockIdx.x * blockDim.x + threadIdx.x),
                                int(blockIdx.y * blockDim.y + threadIdx.y));
}

__global__ void resampleSliceKernel(const uint16_t *source, int rowPitch, int tapStride, uint16_t *destination,
                                    int width, int height, float lowest, float highest, const float *weights,
                                    const SampleData *samples, int axis)
{
    framekernels::resampleSliceElement(source, rowPitch, tapStride, destination, width, height, lowest, highest,
                                       weights, samples, axis, int(blockIdx.x * blockDim.x + threadIdx.x),
                                       int(blockIdx.y * blockDim.y + threadIdx.y));
}

const CudaKernelEntry *resampleModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"resampleImageKernel", reinterpret_cast<const void *>(&resampleImageKernel)},
        {"resampleSliceKernel", reinterpret_cast<const void *>(&resampleSliceKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
