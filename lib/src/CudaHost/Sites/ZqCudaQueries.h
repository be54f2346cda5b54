#pragma once

// Visible-voxel and isosurface vertex queries on a volume's CUDA device.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Bits of the inclusive box (x0, y0, z0, x1, y1, z1; null: the layer's
// volume), one per voxel numbered x fastest, for the voxels of layer i that
// mask slot m shows: stored value not 0 and opacity (table, else the mask's
// own, by stored value; scaled by the gradient when the mask's gradient
// scale is above 0) above the threshold.
ZqResult zqCudaReadBoxVisibleVoxels(const ZqRenderer *renderer, const float *table, int32_t i, int32_t m,
                                    float threshold, uint32_t *bits, const int32_t *box);
// The same as wordsPerRow words for each row (y, z) of the box, slice after
// slice; word w of a row holds x0 + 32w to x0 + 32w + 31.
ZqResult zqCudaReadVisibleVoxels(const ZqRenderer *renderer, const float *table, int32_t i, int32_t m,
                                 float threshold, uint32_t *words, const int32_t *box, int32_t wordsPerRow);
// Per segment (two float triples, voxel units of layer i): the fraction of
// its length at which the opacity of mask slot m first rises faster than the
// threshold per stored value between visible voxels one step apart; -1 when
// it never does.
ZqResult zqCudaCheckSectionIntersect(ZqRenderer *renderer, int32_t i, int32_t m, float threshold, int32_t count,
                                     const float *segments, float *results);
// Stored values at points (float triples, voxel units; the sample at p
// divided by the size).
ZqResult zqCudaReadVolumePointsValues(const ZqVolume *volume, const float *points, uint16_t *values, int32_t count);

// Vertices on voxel edges moved to the first of the stored levels between
// their two voxels, held on the near side of the midpoint when the far voxel
// lies outside the box or has its bit clear in the box-relative region
// bitmap of rowBits bits per row.
ZqResult zqCudaGetIsosurfaceVertices(const ZqVolume *volume, const float *levels, int32_t levelCount,
                                     const uint32_t *bitmap, const int32_t *box, int64_t rowBits, float *vertices,
                                     int32_t vertexCount, float margin);
