#pragma once

// The CUDA back end of the volume operations. Until the CUDA host layer is
// built every call answers 1 (device error).

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Device storage and filling buffers of a prepared volume on a CUDA ordinal.
ZqResult zqCudaCreateVolumeStorage(ZqVolume *volume, int32_t ordinal);
void zqCudaFreeVolumeStorage(ZqVolume *volume);
ZqResult zqCudaAddVolumeSlice(ZqVolume *volume, const void *pixels, int32_t voxelType);
// All stored values, x fastest, then y, then z.
ZqResult zqCudaReadVolume(const ZqVolume *volume, uint16_t *stored);
// Counts of the stored values from..to (inclusive); bitmap may be null.
ZqResult zqCudaVolumeHistogram(const ZqVolume *volume, uint32_t *counts, int64_t from, int64_t to,
                               const uint32_t *bitmap);
// Refines isosurface vertices with levels already in stored values.
ZqResult zqCudaIsosurfaceVertices(const ZqVolume *volume, const float *storedLevels, int32_t levelCount,
                                  float *vertices, const int32_t *box, int64_t pitch, const uint32_t *bitmap,
                                  int32_t vertexCount, float margin);
// A whole-volume bitmap copied to the volume's device: its device address,
// or null on failure.
void *zqCudaCopyBitmapToDevice(const ZqVolume *volume, const uint32_t *words);
void zqCudaFreeDeviceBitmap(void *address);
