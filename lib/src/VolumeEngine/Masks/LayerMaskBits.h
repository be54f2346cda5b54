#pragma once

// The bit buffer of a layer mask, its software brick copy and the refresh of
// the device copies after the bits changed: the engine's own operations on
// layer mask bits, below the public ones of ZqMasks.h.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqLayerMask;

// A zero-filled bit buffer and, on the software device, its bricks; 3 with
// neither left when out of memory.
ZqResult zqAllocLayerMaskBits(ZqRenderer *renderer, int32_t i, int32_t slot);
// Releases the bricks and the bit buffer, or only forgets them when they are
// borrowed from another renderer's mask.
void zqFreeLayerMaskBits(ZqLayerMask *mask);
// Brings the device copy (and the octree) up to date after a change anywhere.
ZqResult zqRefreshLayerMask(ZqRenderer *renderer, int32_t i, int32_t slot);
// The same after a change inside a box; boxBits (pitch = box width) is what
// a CUDA device applies with the mode.
ZqResult zqRefreshLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t box[6],
                               const uint32_t *boxBits, int32_t mode);

// Clears in a box bitmap every voxel inside the volume that the whole-volume
// bitmap cuts.
void zqClearCutVoxelsInBox(const ZqVolume *volume, const uint32_t *bitmap, uint32_t *boxBits, const int32_t box[6],
                           int64_t pitch);
// A new box bitmap (pitch = box width) with the box's bits; voxels outside
// the volume are clear. Null when out of memory or for an inverted box.
uint32_t *zqExtractBoxBits(const ZqVolume *volume, const uint32_t *bitmap, const int32_t box[6]);
// Clears the bits beyond the x size in the last word of every row.
void zqClearRowPadding(const ZqVolume *volume, uint32_t *bitmap);
