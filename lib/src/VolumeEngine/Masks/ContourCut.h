#pragma once

// The software selection of the voxels a screen contour covers: a walk over
// the cells of the octree levels that decides whole cells from their
// projected corners and the clip planes, and single voxels only along the
// contour's outline, the planes and around the eye.

#include "VolumeEngine/Masks/ContourEdgeGrid.h"
#include "VolumeEngine/Masks/ContourRaster.h"
#include "VolumeEngine/ZqEngine.h"

#include <atomic>
#include <cstdint>

struct ZqContourCutJob
{
    const ZqVolume *volume;
    // Rows of rowBits bits over the box, slice after slice.
    uint32_t *bitmap;
    int32_t box[6];
    int32_t hasEye;
    double eye[3];
    // (nx, ny, nz, d) each, in voxel coordinates; only planes that cut the
    // volume.
    const float *planes;
    int32_t planeCount;
    // Normalised device coordinates; null for no contour.
    const ZqContourPoint *polygon;
    int32_t pointCount;
    const ZqContourRaster *raster;
    // Null: a voxel on the outline visits every edge.
    const ZqContourEdgeGrid *grid;
    // Polled by the workers; once it asks to stop, stop is raised and every
    // worker leaves its cells. Null stop: never stopped.
    ZqProgressCallback progress;
    void *progressData;
    std::atomic<int32_t> *stop;
    // Rows 0 to 3 of the view-projection matrix.
    float rows[16];
    int64_t rowBits;
};

// 0 outside, 1 inside, 2 partly inside or undecided; a cell is inside only
// when all eight corners are visible and strictly inside and the contour
// reaches into none of its projected faces.
int32_t zqContourNodeClass(int32_t x, int32_t y, int32_t z, int32_t nodeSize, const ZqContourPoint *polygon,
                           int32_t pointCount, const ZqContourRaster *raster, const float rows[16]);

// Sets the selected voxels of node (a, b, c) of a level in the job's bitmap;
// a stopped job leaves the rest of its voxels unset.
void zqCutContourNode(const ZqContourCutJob *job, const int32_t counts[][3], int32_t level, int32_t a, int32_t b,
                      int32_t c);

// Whether the job was asked to stop, polling its progress callback.
bool zqContourCutStopped(const ZqContourCutJob *job);
