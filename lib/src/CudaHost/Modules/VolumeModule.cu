#include "CudaHost/Kernels/SliceKernelCores.h"
#include "CudaHost/Kernels/VolumeKernelCores.h"
#include "CudaHost/Modules/CudaKernelEntries.h"

namespace {

struct DeviceSurface
{
    cudaSurfaceObject_t object;

    __device__ void write(uint16_t value, unsigned int byteX, unsigned int y, unsigned int z)
    {
        surf3Dwrite(value, object, int(byteX), int(y), int(z));
    }
};

struct DeviceTexture
{
    cudaTextureObject_t object;

    __device__ float sample(float x, float y, float z) const { return tex3D<float>(object, x, y, z); }
    __device__ uint32_t element(int x, int y, int z) const
    {
        return tex3D<unsigned short>(object, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
    }
};

__device__ uint3 globalIndex()
{
    return make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                      blockIdx.z * blockDim.z + threadIdx.z);
}

} // namespace

__global__ void clearVolumeKernel(cudaSurfaceObject_t surface, dim3 size)
{
    DeviceSurface target{surface};
    const uint3 voxel = globalIndex();
    clearVolumeVoxel(target, voxel.x, voxel.y, voxel.z, size);
}

__global__ void getSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                               float3 column, float3 row, int width, int height, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    output[size_t(pixel.y) * width + pixel.x]
        = thinSliceValue(DeviceTexture{texture}, size, mask, slicePoint(g, pixel.x, pixel.y));
}

__global__ void getGradientSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                                       float3 column, float3 row, int width, int height, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    output[size_t(pixel.y) * width + pixel.x]
        = gradientSliceValue(DeviceTexture{texture}, size, mask, slicePoint(g, pixel.x, pixel.y));
}

__global__ void getFilteredSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, int radius,
                                       float sigma, float3 origin, float3 column, float3 row, int width, int height,
                                       uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    output[size_t(pixel.y) * width + pixel.x] = filteredSliceValue(DeviceTexture{texture}, size, mask, radius, sigma,
                                                                   slicePoint(g, pixel.x, pixel.y));
}

__global__ void getSlabKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask, float3 origin,
                              float3 column, float3 row, int width, int height, float thickness, int mode,
                              uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const CudaSliceGeometry g{origin, column, row};
    const int32_t value
        = planeSlabValue(DeviceTexture{texture}, size, mask, g, pixel.x, pixel.y, thickness, mode);
    if (value >= 0)
        output[size_t(pixel.y) * width + pixel.x] = uint16_t(value);
}

__global__ void getCurveSliceKernel(cudaTextureObject_t texture, float3 size, const uint32_t *mask,
                                    const float3 *frames, float span, float offset, float, int width, int height,
                                    float thickness, int mode, uint16_t *output)
{
    const uint3 pixel = globalIndex();
    if (pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    const int32_t value = curveSliceValue(DeviceTexture{texture}, size, mask, frames, span, offset, width, pixel.x,
                                          pixel.y, thickness, mode);
    if (value >= 0)
        output[size_t(pixel.y) * width + pixel.x] = uint16_t(value);
}

const CudaKernelEntry *volumeModuleEntries(int *count)
{
    static const CudaKernelEntry entries[] = {
        {"clearVolumeKernel", reinterpret_cast<const void *>(&clearVolumeKernel)},
        {"getSliceKernel", reinterpret_cast<const void *>(&getSliceKernel)},
        {"getGradientSliceKernel", reinterpret_cast<const void *>(&getGradientSliceKernel)},
        {"getFilteredSliceKernel", reinterpret_cast<const void *>(&getFilteredSliceKernel)},
        {"getSlabKernel", reinterpret_cast<const void *>(&getSlabKernel)},
        {"getCurveSliceKernel", reinterpret_cast<const void *>(&getCurveSliceKernel)},
    };
    *count = int(sizeof(entries) / sizeof(entries[0]));
    return entries;
}
