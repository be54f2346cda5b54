#include "CudaHost/Kernels/SliceKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/RayCastRecords.h"
#include "CudaHost/Kernels/SliceKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

// The pixel of the thread, or false outside width x height.
bool slicePixel(const CudaThreadPosition &position, int width, int height, uint3 *pixel)
{
    *pixel = cudaGlobalThreadIndex(position);
    return pixel->x < unsigned(width) && pixel->y < unsigned(height);
}

template <uint16_t (*value)(const CpuTexture &, float3, const uint32_t *, float3)>
void planeThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const int width = arg<int>(a, 6), height = arg<int>(a, 7);
    uint3 pixel;
    if (!texture.texture || !slicePixel(position, width, height, &pixel))
        return;
    const CudaSliceGeometry g{arg<float3>(a, 3), arg<float3>(a, 4), arg<float3>(a, 5)};
    arg<uint16_t *>(a, 8)[size_t(pixel.y) * width + pixel.x]
        = value(texture, arg<float3>(a, 1), arg<const uint32_t *>(a, 2), slicePoint(g, pixel.x, pixel.y));
}

void filteredThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const int width = arg<int>(a, 8), height = arg<int>(a, 9);
    uint3 pixel;
    if (!texture.texture || !slicePixel(position, width, height, &pixel))
        return;
    const CudaSliceGeometry g{arg<float3>(a, 5), arg<float3>(a, 6), arg<float3>(a, 7)};
    arg<uint16_t *>(a, 10)[size_t(pixel.y) * width + pixel.x]
        = filteredSliceValue(texture, arg<float3>(a, 1), arg<const uint32_t *>(a, 2), arg<int>(a, 3),
                             arg<float>(a, 4), slicePoint(g, pixel.x, pixel.y));
}

void slabThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const int width = arg<int>(a, 6), height = arg<int>(a, 7);
    uint3 pixel;
    if (!texture.texture || !slicePixel(position, width, height, &pixel))
        return;
    const CudaSliceGeometry g{arg<float3>(a, 3), arg<float3>(a, 4), arg<float3>(a, 5)};
    const int32_t value = planeSlabValue(texture, arg<float3>(a, 1), arg<const uint32_t *>(a, 2), g, pixel.x,
                                         pixel.y, arg<float>(a, 8), arg<int32_t>(a, 9));
    if (value >= 0)
        arg<uint16_t *>(a, 10)[size_t(pixel.y) * width + pixel.x] = uint16_t(value);
}

void curveThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const int width = arg<int>(a, 7), height = arg<int>(a, 8);
    uint3 pixel;
    if (!texture.texture || !slicePixel(position, width, height, &pixel))
        return;
    const int32_t value = curveSliceValue(texture, arg<float3>(a, 1), arg<const uint32_t *>(a, 2),
                                          arg<const float3 *>(a, 3), arg<float>(a, 4), arg<float>(a, 5), width,
                                          pixel.x, pixel.y, arg<float>(a, 9), arg<int32_t>(a, 10));
    if (value >= 0)
        arg<uint16_t *>(a, 11)[size_t(pixel.y) * width + pixel.x] = uint16_t(value);
}

void mipVoxelThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    if (!texture.texture || cudaGlobalThreadIndex(position).x != 0)
        return;
    const CudaLayerContext &context = arg<CudaLayerContext>(a, 1);
    const uint32_t *mask = cudaLayerMaskBitmap(context, arg<int>(a, 2));
    mipPickPosition(texture, arg<float3>(a, 4), mask, arg<float3>(a, 5), arg<float3>(a, 6), arg<int32_t>(a, 3),
                    arg<float *>(a, 7));
}

} // namespace

const CudaKernel getSliceKernelDescriptor = {"getSliceKernel", planeThread<thinSliceValue<CpuTexture>>};
const CudaKernel getGradientSliceKernelDescriptor = {"getGradientSliceKernel",
                                                     planeThread<gradientSliceValue<CpuTexture>>};
const CudaKernel getFilteredSliceKernelDescriptor = {"getFilteredSliceKernel", filteredThread};
const CudaKernel getSlabKernelDescriptor = {"getSlabKernel", slabThread};
const CudaKernel getMIPVoxelKernelDescriptor = {"getMIPVoxelKernel", mipVoxelThread};
const CudaKernel getCurveSliceKernelDescriptor = {"getCurveSliceKernel", curveThread};
