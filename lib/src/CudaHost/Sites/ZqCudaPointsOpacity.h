#pragma once

// Whether points are seen through the layers drawn on a CUDA device.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// One byte per point (float triples in the layer's model coordinates): 1
// when the opacity the enabled layers gather in front of it stays below the
// threshold; points off the frame, without a ray or removed by a clip plane
// are hidden. 2 when no layer is on a device, 3 without memory, 7 for a
// degenerate projection, 1 on a device failure.
ZqResult zqCudaComputePointsOpacity(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                                    int32_t count, float threshold);
