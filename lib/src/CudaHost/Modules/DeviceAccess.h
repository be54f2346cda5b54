#pragma once

// What the kernel cores read of device textures, and the thread's place in
// the grid: shared by the modules.

#include <cuda_runtime.h>

#include <cstdint>

struct DeviceTexture
{
    cudaTextureObject_t object;

    // A normalised-float texture in normalised coordinates.
    __device__ float sample(float x, float y, float z) const { return tex3D<float>(object, x, y, z); }
    // The stored value of a voxel through an element-read, voxel-coordinate texture.
    __device__ uint32_t element(int x, int y, int z) const
    {
        return tex3D<unsigned short>(object, float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f);
    }
};

__device__ __forceinline__ uint3 globalIndex()
{
    return make_uint3(blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y,
                      blockIdx.z * blockDim.z + threadIdx.z);
}
