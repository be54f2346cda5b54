#pragma once

// Rays traced through one layer on its CUDA device.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// count rays (origins and directions as float triples in voxel units, the
// volume spanning 0 .. size) take steps steps each through layer i's mask 0
// tables; colours get four bytes per ray (colour 0, 1, 2 premultiplied, then
// opacity). Null directions give 6; 3 when a device buffer cannot be had.
ZqResult zqCudaTraceRays(ZqRenderer *renderer, int32_t i, int32_t steps, const float *origins,
                         const float *directions, uint8_t *colours, int32_t count);
