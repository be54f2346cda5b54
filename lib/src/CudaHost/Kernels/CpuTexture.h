#pragma once

// What the kernel cores read of a texture, over its CPU emulation.

#include "CudaHost/Emulation/EmulatedTexture3D.h"

#include <cstdint>

struct CpuTexture
{
    const EmulatedTexture3D *texture;

    // tex3D<float> of a normalised-float texture.
    float sample(float x, float y, float z) const { return texture->fetch(x, y, z); }
    // The stored value of a voxel through an element-read, voxel-coordinate texture.
    uint32_t element(int32_t x, int32_t y, int32_t z) const
    {
        return uint32_t(texture->fetch(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f));
    }
};
