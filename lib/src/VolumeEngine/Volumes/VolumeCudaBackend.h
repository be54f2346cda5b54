#pragma once

// The CUDA back end of the volume operations, served by the CUDA host layer:
// device storage filled with slices resampled on the device, and the
// measuring calls on the device.

#include "CudaHost/Storage/ZqCudaSliceBuilder.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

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
