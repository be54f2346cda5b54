#pragma once

// Refining the vertices of a surface mesh built on the voxel grid of a
// region: each vertex moves along its edge to the first iso level its two
// voxels' values cross, never past the midpoint towards a voxel outside the
// region.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// vertices: vertexCount points of 3 floats in voxel coordinates; bitmap: the
// region over the whole volume (null: every voxel); margin keeps vertices
// off the edge ends (0 to 0.5).
ZqResult zqGetIsosurfaceVertices(const ZqVolume *volume, const float *levels, int32_t levelCount, float *vertices,
                                 const uint32_t *bitmap, int32_t vertexCount, float margin);
// The same with a region box (x, y, z low, then high) and a bitmap over the
// box with pitch bits per row.
ZqResult zqGetIsosurfaceVerticesInBox(const ZqVolume *volume, const float *levels, int32_t levelCount,
                                      float *vertices, const int32_t *box, int64_t pitch, const uint32_t *bitmap,
                                      int32_t vertexCount, float margin);
