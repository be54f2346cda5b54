#pragma once

// Device storage of a volume: a 3D array of 16-bit stored values with three
// texture objects over it, and the launch sites that work on the array as a
// whole.

#include "CudaHost/Runtime/CudaRuntime.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqCudaFillingBuffers;

struct ZqCudaVolumeStorage
{
    CudaArray *array;
    // Border 0, linear, normalised float reads, normalised coordinates.
    CudaTextureHandle textureA;
    // Clamp, point, element reads, voxel coordinates.
    CudaTextureHandle textureB;
    // Clamp, linear, normalised float reads, normalised coordinates.
    CudaTextureHandle textureC;
    // Released with the storage; filled by whoever needs it.
    void *buffer;
    // One input slice of 16-bit values, or null when it could not be had.
    uint16_t *staging;
    // The device buffers of a slice-by-slice filling under way, or null.
    ZqCudaFillingBuffers *filling;
    int32_t ordinal;
    int32_t major;
    int32_t minor;
};

// Free device memory a volume storage insists on beyond its array.
constexpr size_t zqCudaStorageHeadroom = size_t(16) << 20;

// Device storage of a volume on a CUDA ordinal; releases any earlier one.
ZqResult zqCudaCreateVolumeStorage(ZqVolume *volume, int32_t ordinal);
void zqCudaFreeVolumeStorage(ZqVolume *volume);
ZqCudaVolumeStorage *zqCudaVolumeStorage(const ZqVolume *volume);
// All stored values, x fastest, then y, then z: in and out of the array.
ZqResult zqCudaWriteVolume(ZqVolume *volume, const uint16_t *stored);
ZqResult zqCudaReadVolume(const ZqVolume *volume, uint16_t *stored);
// The same copy in the direction the caller gives: host to device fills the
// array from host, device to host reads it out; other kinds give 6.
ZqResult zqCudaCopyVolume(const ZqVolume *volume, uint16_t *host, CudaCopyKind kind);
// Textures A, B and C made anew over the storage's existing array; 1 (none
// left) when one cannot be made.
ZqResult zqCudaCreateVolumeTextures(ZqVolume *volume);
// Every stored value 0.
ZqResult zqCudaClearVolume(ZqVolume *volume);
// The volume's device before work of the engine's own; nothing without storage.
void zqCudaSetDevice(const ZqVolume *volume);
// One mask bitmap of the volume on the device; null on any failure.
uint32_t *zqCudaCopyWordsToDevice(const ZqVolume *volume, const uint32_t *words);
void zqCudaFree(void *pointer);
