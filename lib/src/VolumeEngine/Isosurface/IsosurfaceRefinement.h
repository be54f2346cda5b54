#pragma once

// Moving the vertices of a mesh on the voxel grid along their edges to where
// the stored values cross an iso level, without letting a vertex cross the
// midpoint towards a voxel outside the region.

#include "VolumeEngine/Pool/ZqWorkerPool.h"

#include <cstdint>

// Stored values read through per-axis byte offset tables that point at entry
// 0 and carry three guard entries on each side.
struct ZqVoxelGrid
{
    const uint8_t *storage;
    const int64_t *offsets[3];
    int32_t size[3];
};

// A box of voxels (inclusive corners: x, y, z low, then high) and an
// optional bitmap over it with pitch bits per row; a set bit is a voxel of
// the region.
struct ZqVertexRegion
{
    int32_t box[6];
    int64_t pitch;
    const uint32_t *bitmap;
};

// One vertex, three coordinates in place. A vertex with a non-finite
// coordinate or one whose voxels lie beyond the guard entries stays as it is.
void zqRefineIsosurfaceVertex(const ZqVoxelGrid &grid, const float *storedLevels, int32_t levelCount,
                              const ZqVertexRegion &region, float margin, float *vertex);

// Every vertex, as a parallel loop on the pool.
ZqResult zqRefineIsosurfaceVertices(const ZqVoxelGrid &grid, ZqThreadPool *pool, const float *storedLevels,
                                    int32_t levelCount, const ZqVertexRegion &region, float margin, float *vertices,
                                    int32_t vertexCount);
