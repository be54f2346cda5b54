#pragma once

// Per-thread core of the nearest visible voxel kernel: one candidate leaf of
// one query point. The texture is texture B of the layer's volume.

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/RayCastRecords.h"

#include <cmath>
#include <cstdint>

struct OctreeLeafDistanceInfo
{
    // (z x ny + y) x nx + x, as the engine's search encodes it.
    uint32_t leaf;
    float key;
};

struct LeafDistanceInfo
{
    uint32_t point;
    // -1 when the leaf holds no visible voxel.
    float distance;
    uint16_t x;
    uint16_t y;
    uint16_t z;
    uint16_t pad;
};

static_assert(sizeof(OctreeLeafDistanceInfo) == 8, "candidate records cross to the device unchanged");
static_assert(sizeof(LeafDistanceInfo) == 16, "result records cross to the device unchanged");

// The voxels of the candidate's 4 x 4 x 4 leaf whose opacity (from the first
// mask's integrated table in array A) exceeds the threshold: the one nearest
// the point, voxel centres at i + 0.5, the first of equals kept.
template <class Texture>
__host__ __device__ __forceinline__ void nearestInLeaf(const Texture &texture, const dim3 &size, const dim3 &leaves,
                                                       const CudaLayerContext &context, float threshold,
                                                       const float3 *points, const OctreeLeafDistanceInfo &candidate,
                                                       LeafDistanceInfo &result)
{
    const float3 p = points[result.point];
    const uint32_t L = candidate.leaf;
    const uint32_t lx = L % leaves.x, ly = (L / leaves.x) % leaves.y, lz = L / (leaves.x * leaves.y);
    const float *integral = reinterpret_cast<const float *>(context.tablesA + zqCudaTransferOpacityOffset);
    float best = -1.0f;
    uint32_t bx = 0, by = 0, bz = 0;
    for (uint32_t z = 4 * lz; z < 4 * lz + 4 && z < size.z; ++z)
        for (uint32_t y = 4 * ly; y < 4 * ly + 4 && y < size.y; ++y)
            for (uint32_t x = 4 * lx; x < 4 * lx + 4 && x < size.x; ++x) {
                const uint32_t v = texture.element(int32_t(x), int32_t(y), int32_t(z)) & 65535u;
                const float opacity = integral[v + 1] - integral[v];
                if (!(opacity > threshold))
                    continue;
                const float dx = float(x) + 0.5f - p.x, dy = float(y) + 0.5f - p.y, dz = float(z) + 0.5f - p.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (best < 0.0f || d2 < best) {
                    best = d2;
                    bx = x;
                    by = y;
                    bz = z;
                }
            }
    result.distance = best < 0.0f ? -1.0f : sqrtf(best);
    result.x = uint16_t(bx);
    result.y = uint16_t(by);
    result.z = uint16_t(bz);
}
