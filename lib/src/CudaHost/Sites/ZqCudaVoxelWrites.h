#pragma once

// Launch sites that change a volume's stored values on its CUDA device.

#include "CudaHost/Kernels/WriteKernelCores.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The input slice (the volume's input slice size, source type 101 to 104)
// stored into a device buffer of 16-bit values as clamp(v, lowest, highest)
// + offset - lowest. Returns once the kernel is queued: its errors surface
// at the next waiting call.
ZqResult zqCudaShiftDensity(const ZqVolume *volume, uint16_t *deviceDestination, const void *source,
                            int32_t sourceType);
// Records with coordinates outside the volume read 0 and write nothing.
ZqResult zqCudaReadVoxels(const ZqVolume *volume, CudaVoxelRecord *records, int32_t count);
ZqResult zqCudaWriteVoxels(const ZqVolume *volume, const CudaVoxelRecord *records, int32_t count);
