#pragma once

// Single rays on the software device: traced rays through a layer's first
// mask, and which points of a layer the current frame shows.

#include "VolumeEngine/Software/SoftwareFrame.h"

// Ray i covers origin_i + t b step_i for t from 0 to 1, one sample per step
// vector; four bytes per ray (channels 0, 1, 2, opacity). Row flag bit k adds
// the colour rows of kind 1301 + k.
ZqResult zqTraceRaysSoftware(const ZqRenderer *renderer, int32_t layer, int32_t steps, const float *origins,
                             const float *stepVectors, uint8_t *colors, int32_t count, int32_t rowFlags);

// One byte per point (layer voxel coordinates): 1 when the opacity in front
// of it stays below the limit.
ZqResult zqPointsVisibility(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                            int32_t count, float limit);

// zqRayBoxInterval of float arguments.
void zqRayBoxIntervalByValue(const int32_t size[3], const float origin[3], const float direction[3], float *entry,
                             float *exit);
