#pragma once

// Planar, slab, filtered and curved slices cut out of a volume, written as
// voxel values of the caller's type.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqMaskBricks;

// Pixel (j, i) samples origin + j * xAxis + i * yAxis (voxel coordinates);
// modes 1006 thin, 1005 maximum, 1007 minimum, 1008 average over a slab of
// the given thickness along xAxis x yAxis.
ZqResult zqGetSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3], const double xAxis[3],
                    const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness,
                    void *destination, int32_t voxelType);

// A thin slice through a Gaussian-smoothed copy of the volume (filter 1406).
ZqResult zqGetFilteredSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3],
                            const double xAxis[3], const double yAxis[3], int32_t width, int32_t height, int32_t mode,
                            float thickness, void *destination, int32_t voxelType, int32_t filterKind, int32_t radius,
                            float sigma);

// The volume unrolled along a curve of frames (9 floats: position,
// direction, slab normal): one column per curve sample from the start
// fraction towards the end fraction, rows top + k * d along the direction.
ZqResult zqGetCurvedSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const float *points, int32_t count,
                          float startFraction, float endFraction, float top, float bottom, int32_t columns,
                          int32_t rows, int32_t mode, float thickness, void *destination, int32_t voxelType);

// Which pixels of the cut the same arguments give are taken from the volume:
// one byte per pixel, 1 for a thin sample inside the voxel box or a slab
// that meets it, 0 for a pixel the cut leaves empty. Geometry only: no voxel
// is read, on any device.
ZqResult zqGetSliceCoverage(const ZqVolume *volume, const double origin[3], const double xAxis[3],
                            const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness,
                            uint8_t *coverage);
ZqResult zqGetCurvedSliceCoverage(const ZqVolume *volume, const float *points, int32_t count, float startFraction,
                                  float endFraction, float top, int32_t columns, int32_t rows, int32_t mode,
                                  float thickness, uint8_t *coverage);
