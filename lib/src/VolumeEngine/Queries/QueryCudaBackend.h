#pragma once

// The CUDA back end of the ray queries and the layer correlation. Until the
// CUDA host layer serves them every call answers 1 (device error).

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

ZqResult zqCudaIntersectSection(ZqRenderer *renderer, int32_t layer, int32_t slot, float threshold, int32_t count,
                                const float *segments, float *fractions);
ZqResult zqCudaMipVoxel(ZqRenderer *renderer, int32_t mode, int32_t layer, int32_t slot, const float start[3],
                        const float segment[3], float *fraction);
ZqResult zqCudaTraceRays(ZqRenderer *renderer, int32_t layer, int32_t steps, const float *origins,
                         const float *stepVectors, uint8_t *colors, int32_t count);
ZqResult zqCudaPointsOpacity(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                             int32_t count, float threshold);
// Slots and ranges as the software computation takes them: -1 for no mask,
// stored values.
ZqResult zqCudaLayersCorrelation(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                 int32_t layerB, int32_t slotA, int32_t slotB, const int32_t rangeA[2],
                                 const int32_t rangeB[2], double *result);
struct ZqNearestCell;
// Scans each point's candidate level-0 cells on the device.
ZqResult zqCudaNearestVisibleVoxels(ZqRenderer *renderer, int32_t count, ZqNearestCell *const *cells,
                                    const int32_t *cellCounts, const float *points, int32_t *voxels,
                                    float *distances);
