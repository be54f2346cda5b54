#pragma once

// One bit per voxel, x rows padded to whole 32-bit words; the bit index is
// 64-bit since large volumes pass 2^32 voxels.

#include "CudaHost/CudaCompat.h"

#include <cstdint>

__host__ __device__ __forceinline__ uint64_t cudaBitmapRowBits(unsigned sizeX)
{
    return uint64_t((sizeX - 1) / 32) * 32 + 32;
}

__host__ __device__ __forceinline__ uint64_t cudaVoxelBitIndex(const dim3 &size, unsigned x, unsigned y, unsigned z)
{
    const uint64_t rowBits = cudaBitmapRowBits(size.x);
    return rowBits * (uint64_t(y) + uint64_t(size.y) * z) + x;
}

__host__ __device__ __forceinline__ bool cudaBitmapBit(const uint32_t *words, uint64_t bit)
{
    return (words[bit >> 5] >> (bit & 31)) & 1u;
}

__host__ __device__ __forceinline__ bool cudaVoxelBit(const uint32_t *words, const dim3 &size, unsigned x, unsigned y,
                                                      unsigned z)
{
    return cudaBitmapBit(words, cudaVoxelBitIndex(size, x, y, z));
}
