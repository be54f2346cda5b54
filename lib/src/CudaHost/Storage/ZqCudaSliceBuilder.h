#pragma once

// Slice-by-slice filling of a CUDA volume on its device: the filling
// buffers and weight tables live beside the volume's array, every source
// slice is density-shifted and resampled there, and each finished target
// slice is copied from the device buffer into the array.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct SampleData;

// The device buffers of one volume's filling, as the engine's host buffers
// of a software volume: output always, converted when any axis is
// resampled, intermediate when x and y are, the ring when z is; tables[a]
// the device copy (entries, then weights) of the volume's table of axis a.
struct ZqCudaFillingBuffers
{
    uint16_t *output;
    uint16_t *converted;
    uint16_t *intermediate;
    uint16_t *ring;
    SampleData *tables[3];
};

// Allocates the filling buffers on the volume's device and copies its
// weight tables there; 3 when memory is short, 1 when a copy fails, with
// nothing left allocated either way.
ZqResult zqCudaCreateFillingBuffers(ZqVolume *volume);
void zqCudaFreeFillingBuffers(ZqVolume *volume);
// Null when the volume has no device filling under way.
ZqCudaFillingBuffers *zqCudaFillingBuffers(const ZqVolume *volume);

// One slice resampled along one axis (1311 x, 1312 y, 1313 z) by a device
// weight table, the sums clamped to [lowest, highest]. The unused argument
// keeps the kernel module's parameter order. 1 when the launch is refused.
ZqResult zqCudaResampleSliceAxis(const uint16_t *source, int32_t rowPitch, int32_t unused, int32_t tapStride,
                                 uint16_t *destination, int32_t width, int32_t height, int32_t lowest,
                                 int32_t highest, const float *weights, const SampleData *samples, int32_t axis);
// The output buffer stored as target slice next-target-slice of the
// volume's array; 1 when the copy fails.
ZqResult zqCudaStoreBuilderSlice(ZqVolume *builder);
// count stored values from one device buffer to another (not overlapping).
ZqResult zqCudaCopyDeviceValues(uint16_t *destination, const uint16_t *source, int64_t count);
// Waits for the volume's device to finish its launches; 1 when one failed.
ZqResult zqCudaFinishFilling(const ZqVolume *volume);
