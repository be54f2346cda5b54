#pragma once

#include "CudaHost/Runtime/CudaRuntime.h"

#include <cstdint>

// A texture object over a 16-bit array read the way the GPU's texture unit
// reads it, so kernel cores give on the CPU what they give on a device.
class EmulatedTexture3D
{
public:
    EmulatedTexture3D(const uint16_t *voxels, CudaExtent extent, const CudaTextureDescription &description);

    // tex3D<float>(texture, x, y, z).
    float fetch(float x, float y, float z) const;
    // Fetches so far: what a kernel costs on the device, counted on the CPU.
    int64_t fetchCount() const;

private:
    // The stored value at a whole index, after addressing; 0 outside with a border.
    float element(int64_t x, int64_t y, int64_t z) const;
    float scaled(uint16_t value) const;

    const uint16_t *m_voxels;
    CudaExtent m_extent;
    CudaTextureDescription m_description;
    mutable int64_t m_fetches = 0;
};
