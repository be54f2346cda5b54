#pragma once

// Per-thread cores of the octree kernels: the min/max of level-0 cells from
// the volume, and the trace of a pixel's ray through the masks' occupancy
// words, which tells the cast kernels how many steps they may skip.

#include "CudaHost/Kernels/RayCastCore.h"

namespace octreekernels {

struct LeafNode
{
    uint16_t lowest;
    uint16_t highest;
};

// Leaf column (x, y) from z = first[2] to last[2]: the lowest and highest
// stored value of each cell grown by the margin; cut voxels count as 0.
template <class Texture>
__host__ __device__ inline void fillLeafColumn(const Texture &texture, const int size[3], const int leafCounts[3],
                                               const int first[3], const int last[3], const uint32_t *bitmap,
                                               LeafNode *leaves, int margin, int x, int y)
{
    if (x > last[0] || y > last[1] || first[2] > last[2])
        return;
    const int64_t rowBits = int64_t((size[0] + 31) & ~31);
    const int x0 = 4 * x - margin > 0 ? 4 * x - margin : 0, x1 = 4 * x + 4 + margin < size[0] ? 4 * x + 4 + margin : size[0];
    const int y0 = 4 * y - margin > 0 ? 4 * y - margin : 0, y1 = 4 * y + 4 + margin < size[1] ? 4 * y + 4 + margin : size[1];
    for (int z = first[2]; z <= last[2]; ++z) {
        const int z0 = 4 * z - margin > 0 ? 4 * z - margin : 0;
        const int z1 = 4 * z + 4 + margin < size[2] ? 4 * z + 4 + margin : size[2];
        int lowest = 65535, highest = 0;
        for (int vz = z0; vz < z1; ++vz)
            for (int vy = y0; vy < y1; ++vy)
                for (int vx = x0; vx < x1; ++vx) {
                    const int64_t bit = (int64_t(vz) * size[1] + vy) * rowBits + vx;
                    int v = 0;
                    if (!bitmap || !((bitmap[bit >> 5] >> (bit & 31)) & 1u))
                        v = int(texture.fetch(float(vx) + 0.5f, float(vy) + 0.5f, float(vz) + 0.5f));
                    lowest = v < lowest ? v : lowest;
                    highest = v > highest ? v : highest;
                }
        LeafNode &node = leaves[(int64_t(z) * leafCounts[1] + y) * leafCounts[0] + x];
        node.lowest = uint16_t(lowest);
        node.highest = uint16_t(highest);
    }
}

// The occupancy layout of a layer's octree buffer: header, level sizes and
// offsets, then one word area per mask.
struct Occupancy
{
    const uint8_t *base;
    int levels;
    uint32_t nodeCount;

    __host__ __device__ int levelSize(int level, int axis) const
    {
        return *reinterpret_cast<const uint16_t *>(base + 16 + 8 * level + 2 * axis);
    }
    __host__ __device__ int levelOffset(int level) const
    {
        return *reinterpret_cast<const int32_t *>(base + 16 + 8 * levels + 4 * level);
    }
    __host__ __device__ const uint16_t *words(int mask) const
    {
        return reinterpret_cast<const uint16_t *>(base + 16 + 12 * levels) + size_t(mask) * nodeCount;
    }
    // Whether the level-2 cell (16^3 voxels) holding a voxel position may
    // hold something visible for the mask.
    __host__ __device__ bool occupied(int mask, raycast::Vec p) const
    {
        const int cx = int(floorf(p.x)) >> 4, cy = int(floorf(p.y)) >> 4, cz = int(floorf(p.z)) >> 4;
        if (cx < 0 || cy < 0 || cz < 0)
            return false;
        const int px = cx >> 1, py = cy >> 1, pz = cz >> 1;
        if (px >= levelSize(3, 0) || py >= levelSize(3, 1) || pz >= levelSize(3, 2))
            return false;
        const uint16_t word =
            words(mask)[levelOffset(3) + (int64_t(pz) * levelSize(3, 1) + py) * levelSize(3, 0) + px];
        const int child = (cx & 1) | ((cy & 1) << 1) | ((cz & 1) << 2);
        return !((word >> child) & 1u);
    }
    // Where the ray o + t d leaves the box of the finest occupancy cells
    // (16^3 voxels each), as a ray parameter; the box may reach past the
    // volume, never short of it.
    __host__ __device__ float exitParameter(raycast::Vec o, raycast::Vec d) const
    {
        const float oc[3] = {o.x, o.y, o.z}, dv[3] = {d.x, d.y, d.z};
        float exit = raycast::largest;
        for (int a = 0; a < 3; ++a) {
            const float t0 = (0.0f - oc[a]) / dv[a];
            const float t1 = (float(16 * levelSize(2, a)) - oc[a]) / dv[a];
            if (t0 != t0 || t1 != t1)
                continue;
            const float leaving = t0 < t1 ? t1 : t0;
            exit = leaving < exit ? leaving : exit;
        }
        return exit;
    }
};

// The trace record of one pixel and each chosen layer: the steps every
// active mask may skip, where mask 0's box ends, and the masks with
// anything along the ray.
__host__ __device__ inline void tracePixel(int layerCount, const CudaImageRenderInfo &info,
                                           const RAY_CAST_FRAME_DATA_CUDA &frame, const CUDA_DEVICE_CONTEXT &dc,
                                           int x, int y)
{
    using namespace raycast;
    const PixelRay ray = pixelRay(info, frame, dc, x, y, true);
    if (!ray.cast || !dc.trace)
        return;
    const float span = ceilf(ray.s1 - ray.s0);
    const int steps = span > 65535.0f ? 65535 : int(span);
    for (int l = 0; l < layerCount; ++l) {
        const CudaLayerContext &c = l == 0 ? *ray.first : dc.slots[l].context;
        Vec o = ray.origin, d = ray.direction;
        if (l > 0) {
            o = apply(dc.slots[l].matrix, ray.origin, 1.0f);
            d = apply(dc.slots[l].matrix, ray.direction, 0.0f);
        }
        ZqCudaTraceRecord record;
        record.firstStep = uint16_t(steps);
        record.endStep = uint16_t(steps);
        record.maskSet = 0;
        Occupancy tree;
        tree.base = reinterpret_cast<const uint8_t *>(c.octrees);
        tree.levels = tree.base ? *reinterpret_cast<const int32_t *>(tree.base) : 0;
        tree.nodeCount = c.octreeNodeCount;
        for (int m = 0; m < c.maskCount && m < 32; ++m) {
            if ((c.hiddenSet >> m) & 1u)
                continue;
            int first = 0;
            if (tree.base && tree.levels >= 4) {
                int j = 0;
                while (j <= steps && !tree.occupied(m, o + ((ray.s0 + float(j)) / ray.k) * d))
                    ++j;
                first = j > steps ? steps : (j > 1 ? j - 1 : 0);
            }
            if (first < steps)
                record.maskSet |= 1u << m;
            record.firstStep = uint16_t(first < record.firstStep ? first : record.firstStep);
        }
        // A layer smaller than the first stops where mask 0's cells end;
        // the cast kernels walk one step past the end step.
        if ((record.maskSet & 1u) && tree.base && tree.levels >= 4) {
            const float end = floorf(tree.exitParameter(o, d) * ray.k - ray.s0);
            record.endStep = uint16_t(end < 0.0f ? 0 : (end < float(steps) ? int(end) : steps));
        }
        dc.trace[ray.pixel * layerCount + l] = record;
    }
}

} // namespace octreekernels
