/*
 * Emulates a device surface over a dense 16-bit array laid out x fastest, then y, then z. Both
 * write and read halve the byte x to get an element index. inside rejects coordinates that are
 * negative, odd in x or past the end, so such writes only bump the counter and such reads return
 * 0.
 */
#include "CudaHost/Emulation/EmulatedSurface3D.h"

EmulatedSurface3D::EmulatedSurface3D(uint16_t *voxels, CudaExtent extent) : m_voxels(voxels), m_extent(extent)
{
}

void EmulatedSurface3D::write(uint16_t value, int64_t byteX, int64_t y, int64_t z)
{
    if (!inside(byteX, y, z)) {
        ++m_outOfBounds;
        return;
    }
    m_voxels[(z * int64_t(m_extent.height) + y) * int64_t(m_extent.width) + byteX / 2] = value;
}

uint16_t EmulatedSurface3D::read(int64_t byteX, int64_t y, int64_t z) const
{
    if (!inside(byteX, y, z))
        return 0;
    return m_voxels[(z * int64_t(m_extent.height) + y) * int64_t(m_extent.width) + byteX / 2];
}

int64_t EmulatedSurface3D::outOfBoundsCount() const
{
    return m_outOfBounds;
}

bool EmulatedSurface3D::contains(int64_t byteX, int64_t y, int64_t z) const
{
    return inside(byteX, y, z);
}

bool EmulatedSurface3D::inside(int64_t byteX, int64_t y, int64_t z) const
{
    // Example: byteX 6 addresses element 3, while byteX 7 is rejected as misaligned.
    return byteX >= 0 && byteX % 2 == 0 && y >= 0 && z >= 0 && byteX / 2 < int64_t(m_extent.width)
        && y < int64_t(m_extent.height) && z < int64_t(m_extent.depth);
}
