/*
 * Moves isosurface vertices to level crossings on the CPU. zqRefineIsosurfaceVertices splits the
 * vertex range into pool jobs. Each job runs zqRefineIsosurfaceVertex on its own indices using the
 * shared read-only Refinement parameters. Each vertex reads the stored values of the two voxels
 * around it and whether those voxels belong to the region.
 */
#include "VolumeEngine/Isosurface/IsosurfaceRefinement.h"

#include <cmath>
#include <cstring>

namespace {

// Matches the three guard entries per side of the offset tables, so voxel indices from -3 to
// size+2 are readable.
constexpr int32_t guard = 3;

uint16_t storedValue(const ZqVoxelGrid &grid, const int32_t voxel[3])
{
    uint16_t value = 0;
    // memcpy reads the 16-bit value from a byte address that need not be aligned.
    std::memcpy(&value,
                grid.storage + grid.offsets[0][voxel[0]] + grid.offsets[1][voxel[1]] + grid.offsets[2][voxel[2]],
                sizeof(value));
    return value;
}

bool inRegion(const ZqVertexRegion &region, const int32_t voxel[3])
{
    for (int axis = 0; axis < 3; ++axis) {
        if (voxel[axis] < region.box[axis] || voxel[axis] > region.box[axis + 3])
            return false;
    }
    if (!region.bitmap)
        return true;
    // Example: box y 0..4 gives 5 rows. With pitch 32 and the box at 0, voxel (3, 2, 1) is bit 32
    // × (1 × 5 + 2) + 3 = 227, which is word 7, bit 3.
    const int64_t rows = int64_t(region.box[4]) - region.box[1] + 1;
    const int64_t bit = region.pitch * ((int64_t(voxel[2]) - region.box[2]) * rows + (voxel[1] - region.box[1]))
        + (voxel[0] - region.box[0]);
    return (region.bitmap[bit >> 5] >> (bit & 31)) & 1u;
}

struct Refinement
{
    const ZqVoxelGrid *grid;
    const float *levels;
    int32_t levelCount;
    const ZqVertexRegion *region;
    float margin;
    float *vertices;
};

int32_t refineJob(ZqParallelJob *job)
{
    // Each job writes only vertices first..last, three floats each, so jobs share no output.
    const auto *const r = static_cast<const Refinement *>(job->userData);
    for (int64_t i = job->first; i <= job->last; ++i)
        zqRefineIsosurfaceVertex(*r->grid, r->levels, r->levelCount, *r->region, r->margin, r->vertices + 3 * i);
    return 0;
}

} // namespace

void zqRefineIsosurfaceVertex(const ZqVoxelGrid &grid, const float *storedLevels, int32_t levelCount,
                              const ZqVertexRegion &region, float margin, float *vertex)
{
    int32_t lower[3];
    int32_t upper[3];
    bool onEdge[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float v = vertex[axis];
        if (!std::isfinite(v))
            return;
        const float low = std::floor(v);
        // A fractional coordinate puts the vertex on the edge from lower to lower+1 along that
        // axis. An integer coordinate keeps lower and upper equal there.
        onEdge[axis] = low != v;
        // The offset tables reach three voxels beyond either end.
        if (low < -guard || low + (onEdge[axis] ? 1 : 0) > float(grid.size[axis] - 1 + guard))
            return;
        lower[axis] = int32_t(low);
        upper[axis] = lower[axis] + (onEdge[axis] ? 1 : 0);
    }

    const float f = storedValue(grid, lower);
    const float e = storedValue(grid, upper);
    // Equal values have no crossing and leave the vertex unchanged. This includes a vertex with no
    // fractional coordinate, where both reads hit the same voxel.
    if (e == f)
        return;
    // When no level lies between the two values, the vertex goes to the edge midpoint.
    float t = 0.5f;
    for (int32_t k = 0; k < levelCount; ++k) {
        const float level = storedLevels[k];
        if ((f <= level && level <= e) || (e <= level && level <= f)) {
            // Example: f 100, e 200 and level 130 give t 0.3; with margin 0.4 it is raised to 0.4.
            t = (level - f) / (e - f);
            if (t < margin)
                t = margin;
            if (t > 1.0f - margin)
                t = 1.0f - margin;
            break;
        }
    }

    const bool lowerInside = inRegion(region, lower);
    const bool upperInside = inRegion(region, upper);
    // Keeps the vertex on the half of the edge nearer the voxel that is inside the region.
    if (lowerInside && !upperInside && t > 0.5f)
        t = 0.5f;
    else if (!lowerInside && upperInside && t < 0.5f)
        t = 0.5f;

    for (int axis = 0; axis < 3; ++axis) {
        // Every fractional axis gets the same t.
        if (onEdge[axis])
            vertex[axis] = float(lower[axis]) + t;
    }
}

ZqResult zqRefineIsosurfaceVertices(const ZqVoxelGrid &grid, ZqThreadPool *pool, const float *storedLevels,
                                    int32_t levelCount, const ZqVertexRegion &region, float margin, float *vertices,
                                    int32_t vertexCount)
{
    // An empty mesh returns before any job is queued.
    if (vertexCount <= 0)
        return ZQ_OK;
    Refinement refinement{&grid, storedLevels, levelCount, &region, margin, vertices};
    return zqParallelFor(pool, refineJob, 0, vertexCount - 1, &refinement, 1);
}
