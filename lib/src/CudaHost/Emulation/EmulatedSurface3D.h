#pragma once

#include "CudaHost/Runtime/CudaRuntime.h"

#include <cstdint>

// A surface object over a 16-bit array. Coordinates are those of
// surf3Dwrite: x in bytes, y and z in elements; a write outside the array is
// dropped and counted, where a device would trap.
class EmulatedSurface3D
{
public:
    EmulatedSurface3D(uint16_t *voxels, CudaExtent extent);

    void write(uint16_t value, int64_t byteX, int64_t y, int64_t z);
    uint16_t read(int64_t byteX, int64_t y, int64_t z) const;
    int64_t outOfBoundsCount() const;
    // Whether an access lands inside the array, for kernels whose device
    // surface reads and writes with the zero boundary mode.
    bool contains(int64_t byteX, int64_t y, int64_t z) const;

private:
    bool inside(int64_t byteX, int64_t y, int64_t z) const;

    uint16_t *m_voxels;
    CudaExtent m_extent;
    int64_t m_outOfBounds = 0;
};
