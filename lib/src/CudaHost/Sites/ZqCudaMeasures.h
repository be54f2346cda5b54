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

// Pearson correlation of layers a and b of the renderer: points of a's grid
// every 1 / step factor voxels, mapped into b by their view matrices; value
// kind 3101 compares stored values (a within range A, b's eight voxels
// around the point within range B), 3102 gradient lengths. Points hidden by
// mask slot maskA of a or maskB of b (-1: none) are skipped. -infinity when
// no point counts; 6 for a step factor not above 0 or another kind.
ZqResult zqCudaLayersCorrelation(ZqRenderer *renderer, int32_t kind, double stepFactor, int32_t a, int32_t b,
                                 int32_t maskA, int32_t maskB, const int32_t rangeA[2], const int32_t rangeB[2],
                                 double *result);

// The fraction (0..1) of the segment from start (voxel units of layer i)
// where the first strictly highest (mode 1005) or lowest (1007) sample lies,
// samples hidden by mask slot m skipped; 0.5 in any other mode.
ZqResult zqCudaGetMIPVoxel(ZqRenderer *renderer, int32_t mode, int32_t i, int32_t m, const float start[3],
                           const float segment[3], float *result);
