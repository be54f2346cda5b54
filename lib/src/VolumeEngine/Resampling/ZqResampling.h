#pragma once

// Separable resampling: filter kernels, weight tables and the resample of a
// reduced-size RGBA rendering into the output frame.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// One target sample's window in a weight table: source indices first to last
// inclusive, weights from weight index offset on. A table is one block of
// target count entries followed by the float weights.
struct SampleData
{
    int16_t first;
    int16_t last;
    int32_t offset;
};

// The renderer's image resample state: a grid of gridWidth x gridHeight RGBA
// pixels resampled into an output frame.
struct ImageResampleData
{
    int32_t gridWidth;
    int32_t gridHeight;
    int32_t gridRowBytes;
    int32_t outputWidth;
    int32_t outputHeight;
    int32_t outputRowBytes;
    float offsetX;
    float offsetY;
    int32_t xTableBytes;
    int32_t yTableBytes;
    SampleData *xTable;
    SampleData *yTable;
    float factor;
};

// Non-zero asks a running operation to stop.
typedef int32_t (*ZqProgressFunction)(void *userData);

// Window width in source samples of a resampling filter; 0 for a code
// without kernel (1406 included).
int32_t zqFilterWindowWidth(int32_t filter);
// The filter's kernel at distance x, in double precision.
double zqFilterKernel(int32_t filter, double x);

// Weights of the target samples of one table, after its entries.
inline const float *zqWeightTableWeights(const SampleData *table, int32_t targetCount)
{
    return reinterpret_cast<const float *>(table + targetCount);
}

// Target i at source position i x (target / source spacing) + start, where
// source sample k covers [k, k + 1). Null for a filter without kernel, counts
// outside 1..32767, bad spacings or no memory. Released with zqFree.
SampleData *zqCreateWeightTable(int32_t sourceCount, int32_t targetCount, double start, double sourceSpacing,
                                double targetSpacing, int32_t filter, int64_t *sizeOut);
// The same for sources at uneven distances: gaps holds sourceCount - 1
// distances.
SampleData *zqCreateUnevenWeightTable(int32_t sourceCount, int32_t targetCount, const double *gaps,
                                      double targetSpacing, int32_t filter, int64_t *sizeOut);

// Fills data for an explicit output frame and grid: 6 for sizes outside
// 1..32767 or a bad factor, 3 when a table cannot be allocated (nothing left
// allocated).
ZqResult zqCreateImageResampleData(ImageResampleData *data, int32_t outputWidth, int32_t outputHeight,
                                   int32_t outputRowBytes, int32_t gridWidth, int32_t gridHeight, float factor);
void zqFreeImageResampleData(ImageResampleData *data);
// Resamples the grid image into the output frame, compositing over it: 0, 3
// (no intermediate image) or 9 (the progress function asked to stop).
ZqResult zqResampleImage(ZqThreadPool *pool, ZqProgressFunction progress, void *progressData,
                         const ImageResampleData *data, const uint8_t *gridPixels, uint8_t *outputPixels);
