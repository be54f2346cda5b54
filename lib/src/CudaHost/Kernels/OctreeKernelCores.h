#pragma once

// Per-thread core of the octree leaf kernel. The texture is texture B of a
// volume's storage: Texture::element(x, y, z) is the stored value.

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/VoxelBitmap.h"

#include <cstdint>

// Lowest and highest stored value of a leaf's voxels; (65535, 0) holds none.
struct CudaOctreeNode
{
    uint16_t lowest;
    uint16_t highest;
};

// Leaves (x, y, first.z .. last.z) of the leaf array (z x ny + y) x nx + x:
// the range of the voxels 4n - margin .. 4n + 3 + margin on each axis,
// clipped to the volume; a voxel hidden by the bitmap counts as 0.
template <class Texture>
__host__ __device__ __forceinline__ void fillOctreeColumn(const Texture &texture, const dim3 &size, const dim3 &leaves,
                                                          const dim3 &first, const dim3 &last, const uint32_t *bitmap,
                                                          CudaOctreeNode *nodes, int margin, unsigned x, unsigned y)
{
    if (x > last.x || y > last.y || first.z > last.z)
        return;
    const int x0 = int(4 * x) - margin > 0 ? int(4 * x) - margin : 0;
    const int x1 = int(4 * x) + 4 + margin < int(size.x) ? int(4 * x) + 4 + margin : int(size.x);
    const int y0 = int(4 * y) - margin > 0 ? int(4 * y) - margin : 0;
    const int y1 = int(4 * y) + 4 + margin < int(size.y) ? int(4 * y) + 4 + margin : int(size.y);
    for (unsigned z = first.z; z <= last.z; ++z) {
        const int z0 = int(4 * z) - margin > 0 ? int(4 * z) - margin : 0;
        const int z1 = int(4 * z) + 4 + margin < int(size.z) ? int(4 * z) + 4 + margin : int(size.z);
        uint32_t lowest = 65535, highest = 0;
        for (int vz = z0; vz < z1; ++vz)
            for (int vy = y0; vy < y1; ++vy)
                for (int vx = x0; vx < x1; ++vx) {
                    const uint32_t v = bitmap && cudaVoxelBit(bitmap, size, unsigned(vx), unsigned(vy), unsigned(vz))
                        ? 0u
                        : texture.element(vx, vy, vz) & 65535u;
                    lowest = v < lowest ? v : lowest;
                    highest = v > highest ? v : highest;
                }
        nodes[(uint64_t(z) * leaves.y + y) * leaves.x + x] = CudaOctreeNode{uint16_t(lowest), uint16_t(highest)};
    }
}
