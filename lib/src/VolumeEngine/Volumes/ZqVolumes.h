#pragma once

// Volumes: the builder that describes, places and fills a volume slice by
// slice, and the reads of a placed volume.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

ZqVolumeBuilder *zqCreateVolumeBuilder();
void zqFreeVolume(ZqVolume *volume);

ZqResult zqSetVolumeValueOffset(ZqVolume *volume, uint16_t offset);
ZqResult zqSetVolumeValueRange(ZqVolume *volume, int32_t lowest, int32_t highest);
ZqResult zqSetVolumeGrid(ZqVolume *volume, int32_t width, int32_t height, int32_t sliceCount, double spacingX,
                         double spacingY, double spacingZ);
// gaps holds sliceCount - 1 distances between consecutive slices.
ZqResult zqSetVolumeSlices(ZqVolume *volume, int32_t width, int32_t height, int32_t sliceCount, double spacingX,
                           double spacingY, const double *gaps);
ZqResult zqSetVolumeSpacing(ZqVolume *volume, int32_t axis, double spacing);

void zqSetVolumeThreadPool(ZqVolume *volume, ZqThreadPool *pool);
void zqSetVolumeOwnedThreadPool(ZqVolume *volume, ZqThreadPool *pool);
ZqThreadPool *zqGetVolumeThreadPool(const ZqVolume *volume);

ZqResult zqCreateVolumeStorage(ZqVolume *volume, int32_t device, int32_t fallbackDevice);
// The bytes zqCreateVolumeStorage holds on the device for a volume of that
// size once it is filled; -1 for a size or device it would refuse.
int64_t zqVolumeStorageBytes(int32_t sizeX, int32_t sizeY, int32_t sizeZ, int32_t device);
// The next source slice: source width x height values of the voxel type.
ZqResult zqAddVolumeSlice(ZqVolumeBuilder *volume, const void *pixels, int32_t voxelType);

int32_t zqGetVolumeSize(const ZqVolume *volume, int32_t axis);
double zqGetVolumeSpacing(const ZqVolume *volume, int32_t axis);
double zqGetVolumeExtent(const ZqVolume *volume);
int32_t zqGetVolumeMinValue(const ZqVolume *volume);
int32_t zqGetVolumeMaxValue(const ZqVolume *volume);
int32_t zqGetVolumeDevice(const ZqVolume *volume);
void zqGetVolumeMatrix(const ZqVolume *volume, double matrix[16]);

// All voxels, x fastest, then y, then z, as voxel values in the voxel type.
ZqResult zqReadVolume(const ZqVolume *volume, void *destination, int32_t voxelType);
// Replaces every voxel: source values x fastest, then y, then z, in the
// voxel type, stored as zqAddVolumeSlice stores them. Octrees of layers bound
// to the volume are not rebuilt.
ZqResult zqWriteVolume(ZqVolume *volume, const void *source, int32_t voxelType);
