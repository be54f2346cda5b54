#pragma once

// The CUDA host layer's part in the voxel queries, the ray queries and the
// layer correlation. CudaHost implements these with its kernels; a call that
// fails on the device answers 1 (device error).

#include "VolumeEngine/Measure/ZqMeasure.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The visible voxels of layer i's mask slot with a table in stored-value
// space (null: the mask's own), the box's rows at the pitch in bits; the box
// form (skipStoredZero) leaves stored value 0 invisible. Mask bits are
// cleared by the caller.
ZqResult zqCudaReadVisibleVoxels(ZqRenderer *renderer, int32_t i, int32_t slot, const float *storedTable,
                                 float threshold, uint32_t *bits, const int32_t box[6], int64_t pitch,
                                 bool skipStoredZero);
// The device half of zqSoftwareVoxelsStatistics, with the same arguments.
ZqResult zqCudaVoxelsStatistics(const uint32_t *cutBitmap, const ZqVolume *volume, const int32_t *box,
                                int64_t bitmapPitch, const float *opacities, float opacityThreshold,
                                VoxelsStatistics *statistics);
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
