#pragma once

// Histograms and voxel statistics of a volume.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Statistics in stored values; lowest 65536 and highest -1 when nothing was
// counted.
struct VoxelsStatistics
{
    int64_t sum;
    int64_t sumOfSquares;
    int32_t lowest;
    int32_t highest;
    int64_t count;
};

// counts holds highest - lowest + 1 entries, one per voxel value.
ZqResult zqGetVolumeHistogram(const ZqVolume *volume, uint32_t *counts, int32_t lowest, int32_t highest);
// Only voxels whose bit is set in the whole-volume bitmap are counted.
ZqResult zqGetVolumeHistogramMasked(const ZqVolume *volume, uint32_t *counts, int32_t lowest, int32_t highest,
                                    const uint32_t *bitmap);
// Statistics of the voxels of the box (null: the whole volume) whose bit is
// clear in the box-limited bitmap (null: every voxel) and whose opacity
// reaches the threshold (every voxel without an opacity table).
ZqResult zqSoftwareVoxelsStatistics(const uint32_t *cutBitmap, const ZqVolume *volume, const int32_t *box,
                                    int64_t bitmapPitch, const float *opacities, float opacityThreshold,
                                    VoxelsStatistics *statistics);
// The same over the whole volume of a layer, with the layer mask's bits and
// its own opacities.
ZqResult zqSoftwareLayerVoxelsStatistics(const ZqRenderer *renderer, int32_t i, int32_t id, float opacityThreshold,
                                         VoxelsStatistics *statistics);
// Rebuilds the value octree of a layer mask that has one, over the whole
// volume, and marks its flags out of date.
void zqRebuildLayerMaskOctree(ZqRenderer *renderer, int32_t i, int32_t id);
