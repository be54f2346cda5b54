#include "CudaHost/Kernels/FrameKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"

namespace {

__device__ uint3 globalIndex()
{
    return make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                      blockIdx.z * blockDim.z + threadIdx.z);
}

} // namespace

__global__ void imageDifferenceKernel(int width, int height, const uint32_t *previousColour,
                                      const uint32_t *previousDepth, const uint32_t *colour, const uint32_t *depth,
                                      uint32_t *intermediate, int format)
{
    framekernels::imageDifferenceWord(globalIndex().x, width, height, previousColour, previousDepth, colour, depth,
                                      intermediate, format);
}

__global__ void unshuffleDifferenceMaskBitsKernel(int n, uint32_t *mask, const uint32_t *intermediate)
{
    framekernels::unshuffleWord(globalIndex().x, n, mask, intermediate);
}

__global__ void depthBufferResizeKernel(float *output, const uint32_t *depth, int2 size, const uint32_t *colour,
                                        float empty, float near, float far, int projectionKind, int format)
{
    const uint3 p = globalIndex();
    framekernels::linearDepthPixel(int(p.x), int(p.y), output, depth, size.x, size.y, colour, empty, near, far,
                                   projectionKind, format);
}

__global__ void copyPixelsByMaskKernel(uint32_t *destination, const uint32_t *source, int width, int height,
                                       const uint32_t *mask)
{
    const uint3 p = globalIndex();
    framekernels::copyPixelByMask(int(p.x), int(p.y), destination, source, width, height, mask);
}

__global__ void resizeChangesMaskKernelBackward(const uint32_t *full, uint32_t *render, ImageResampleData record)
{
    framekernels::growMaskBackward(globalIndex().x, full, record, [render](int64_t bit) {
        atomicOr(render + (bit >> 5), 1u << (bit & 31));
    });
}

__global__ void resizeChangesMaskKernelForward(uint32_t *full, const uint32_t *render, ImageResampleData record)
{
    framekernels::growMaskForward(globalIndex().x, full, render, record);
}

const CudaKernelEntry *imageDifferenceModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"imageDifferenceKernel", reinterpret_cast<const void *>(&imageDifferenceKernel)},
        {"unshuffleDifferenceMaskBitsKernel", reinterpret_cast<const void *>(&unshuffleDifferenceMaskBitsKernel)},
        {"depthBufferResizeKernel", reinterpret_cast<const void *>(&depthBufferResizeKernel)},
        {"copyPixelsByMaskKernel", reinterpret_cast<const void *>(&copyPixelsByMaskKernel)},
        {"resizeChangesMaskKernelBackward", reinterpret_cast<const void *>(&resizeChangesMaskKernelBackward)},
        {"resizeChangesMaskKernelForward", reinterpret_cast<const void *>(&resizeChangesMaskKernelForward)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
