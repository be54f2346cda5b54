#pragma once

// Histograms and voxel statistics of a volume on its CUDA device.

#include "VolumeEngine/Measure/ZqMeasure.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Counts of the stored values first..last, one per value; with a bitmap
// (whole-volume layout) only voxels whose bit is set count. last < first
// gives 6.
ZqResult zqCudaGetHistogram(const ZqVolume *volume, uint32_t *counts, int32_t first, int32_t last,
                            const uint32_t *bitmap);

// Statistics of the voxels of the inclusive box (x0, y0, z0, x1, y1, z1;
// null: the whole volume) whose bit is clear in the box-relative device
// bitmap of rowBits bits per row (null: none), and, with a table of 65,536
// floats, whose table entry reaches the level. rowBits must be the box
// width rounded up to whole words (4 otherwise); a box reaching outside the
// volume gives 6.
ZqResult zqCudaVoxelsStatistics(const uint32_t *deviceBitmap, const ZqVolume *volume, const int32_t *box,
                                int64_t rowBits, const float *table, float level, VoxelsStatistics *statistics);
// The same with the bitmap in host memory, copied to the device first.
ZqResult zqCudaVoxelsStatisticsFromHost(const uint32_t *bitmap, const ZqVolume *volume, const int32_t *box,
                                        int64_t rowBits, const float *table, float level,
                                        VoxelsStatistics *statistics);

// The fraction (0..1) of the segment from start (voxel units of layer i)
// where the first strictly highest (mode 1005) or lowest (1007) sample lies,
// samples hidden by mask slot m skipped; 0.5 in any other mode.
ZqResult zqCudaGetMIPVoxel(ZqRenderer *renderer, int32_t mode, int32_t i, int32_t m, const float start[3],
                           const float segment[3], float *result);
