#pragma once

// Per-thread cores of the volume module's kernels, templated on how they
// reach textures and surfaces: device objects under nvcc, emulations on the
// CPU.

#include "CudaHost/CudaCompat.h"

#include <cstdint>

template <class Surface>
__host__ __device__ __forceinline__ void clearVolumeVoxel(Surface &surface, unsigned int x, unsigned int y,
                                                          unsigned int z, const dim3 &size)
{
    if (x < size.x && y < size.y && z < size.z)
        surface.write(uint16_t(0), x * 2, y, z);
}
