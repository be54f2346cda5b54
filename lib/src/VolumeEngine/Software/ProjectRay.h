#pragma once

// Reduction of a ray between two points to one stored value: the maximum,
// minimum or weighted average of its samples, cut voxels skipped. Slabs,
// curved slabs and the renderer's projection modes share it.

#include "VolumeEngine/Software/SamplingPrimitives.h"

// Start and end in x, y, z order, fixed point; axes are the volume axis
// indices (0 x, 1 y, 2 z) of minor 1, minor 2 and major; k1, k2 the minor
// increments per slice. The start value stands in for what was not sampled.
int32_t zqProjectRay(const uint8_t *data, int32_t mode, const ZqMaskBitView *mask, const int64_t *const offsets[3],
                     const int32_t start[3], const int32_t end[3], int32_t minor1, int32_t minor2, int32_t major,
                     int32_t k1, int32_t k2, int32_t direction, int32_t startValue, int32_t *extremumPosition);

// The whole-slice loops from slice first while slice != end, stepping by
// direction; cut samples are skipped. The sum loop returns the sum and writes
// the count; the extremum loops start from startValue, return the extremum
// (0 when it is below 0, or 65536 and above for the minimum) and write the
// slice of each new extremum.
int64_t zqSumAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                      int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords,
                      int64_t *count);
int32_t zqMaxAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                      int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords,
                      int32_t *slice);
int32_t zqMinAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                      int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords,
                      int32_t *slice);
