#pragma once

// The volume record behind the opaque ZqVolume handle, shared by the engine's
// families that read volumes.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Guard entries before index 0 and after the last index of each offset
// table: filters may read three voxels beyond the edge.
constexpr int32_t volumeOffsetGuard = 3;

struct ZqVolume
{
    int32_t size[3];
    int32_t device;
    uint8_t *voxels;
    void *cudaStorage;
    void *openclStorage;
    void *metalStorage;
    int32_t sourceSize[3];
    double sourceSpacing[3];
    double extent;
    double smallestSpacing;
    double targetSpacing[3];
    double *sliceGaps;
    int32_t brickSize[3];
    // Each points at entry 0 of its table; the guards lie around it.
    int64_t *offsets[3];
    int64_t maskWordsPerRow;
    int64_t maskWordsPerVolume;
    SampleData *weights[3];
    int32_t ringSliceCount;
    uint16_t *ring;
    uint16_t *converted;
    uint16_t *intermediate;
    uint16_t *output;
    int32_t lowest;
    int32_t highest;
    uint16_t valueOffset;
    int32_t slicesReceived;
    int32_t nextTargetSlice;
    int32_t ringBase;
    ZqThreadPool *pool;
    int32_t ownsPool;
    // Slices the gap array was allocated for, so a shorter list reuses it.
    int32_t sliceGapCapacity;
    int64_t storageBytes;
};

inline int64_t volumeVoxelOffset(const ZqVolume *volume, int32_t x, int32_t y, int32_t z)
{
    return volume->offsets[0][x] + volume->offsets[1][y] + volume->offsets[2][z];
}

// The highest stored value: highest - lowest + offset, never above 65535.
inline int32_t volumeHighestStored(const ZqVolume *volume)
{
    return volume->highest - volume->lowest + volume->valueOffset;
}

// Stored values as voxel values of a slice voxel type (101 to 104): lowest
// below the value offset, else lowest + stored - offset, cut to the type.
void convertStoredValues(const ZqVolume *volume, const uint16_t *stored, int64_t count, void *destination,
                         int32_t voxelType);

// Voxel values count values of source from index first on, of a slice voxel
// type (101 to 104), as stored values: clamped to the volume's value range,
// then v - lowest + offset.
void convertToStoredValues(const ZqVolume *volume, const void *source, int64_t first, int64_t count, uint16_t *out,
                           int32_t voxelType);
// One row of stored values into row y of slice z of the software storage.
void storeVolumeRow(const ZqVolume *volume, const uint16_t *row, int64_t y, int32_t z);

// The weight tables and filling buffers, once the last target slice is
// stored or the storage is released.
void releaseVolumeFillingBuffers(ZqVolume *volume);

// The first step of every dispatch on a volume's device: the device type,
// and whether the operation may go on there.
inline ZqResult volumeDeviceType(const ZqVolume *volume, int32_t *type)
{
    *type = zqGetRenderDeviceType(volume->device);
    return zqDispatchableDevice(volume->device);
}
