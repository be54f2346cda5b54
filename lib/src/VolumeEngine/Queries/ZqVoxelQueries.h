#pragma once

// What a renderer's transfer tables leave visible: the visible voxels of a
// box or of a whole volume as bits, and the statistics of the voxels a mask
// leaves and a threshold passes. Value tables hold 65536 opacities indexed by
// voxel value minus the volume's lowest value; a null table means the layer
// mask's own opacities. Boxes are x0, y0, z0, x1, y1, z1, both ends
// inclusive; box bits run x fastest with the given pitch in bits per row and
// box height rows per slice.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The caller's table moved into stored-value space (released with zqFree),
// or null when the table is null, the volume has no value offset or memory
// is short: the caller's table is then used as it is.
float *zqShiftValueTable(const ZqVolume *volume, const float *table);

// Pitch = box width; voxels outside the volume and stored value 0 stay 0.
ZqResult zqReadVisibleVoxelsInBox(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                                  uint32_t *bits, const int32_t box[6]);
// The box must lie inside the volume; the pitch is a multiple of 32 and at
// least the box width.
ZqResult zqReadVisibleVoxels(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                             uint32_t *bits, const int32_t box[6], int32_t pitch);
// Also inside every clip plane; a null box is the whole volume at the
// volume's own row pitch.
ZqResult zqReadClippedVisibleVoxels(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                                    uint32_t *bits, const int32_t *box, int32_t pitch);

// Statistics in voxel values; every output may be null, and all are 0 when
// nothing was counted.
ZqResult zqGetVolumeStatistics(const ZqVolume *volume, const float *table, float threshold, double *minimum,
                               double *maximum, double *mean, double *deviation, double *count);
ZqResult zqGetBoxStatistics(const uint32_t *cutBitmap, const int32_t box[6], int32_t pitch, const ZqVolume *volume,
                            const float *table, float threshold, double *minimum, double *maximum, double *mean,
                            double *deviation, double *count);
ZqResult zqGetLayerMaskStatistics(ZqRenderer *renderer, int32_t i, int32_t id, float threshold, double *minimum,
                                  double *maximum, double *mean, double *deviation, double *count);
// The same, 8 when no voxel was counted.
ZqResult zqGetLayerMaskStatisticsChecked(ZqRenderer *renderer, int32_t i, int32_t id, float threshold,
                                         double *minimum, double *maximum, double *mean, double *deviation,
                                         double *count);
