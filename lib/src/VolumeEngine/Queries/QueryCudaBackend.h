#pragma once

// The CUDA host layer's part in the voxel queries. Until its kernels exist
// every call answers 1 (device error).

#include "VolumeEngine/Measure/ZqMeasure.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The visible voxels of layer i's mask slot with a table in stored-value
// space (null: the mask's own), the box's rows at the pitch in bits; the box
// form (skipStoredZero) leaves stored value 0 invisible. Mask bits are
// cleared by the caller.
ZqResult zqCudaReadVisibleVoxels(ZqRenderer *renderer, int32_t i, int32_t slot, const float *storedTable,
                                 float threshold, uint32_t *bits, const int32_t box[6], int64_t pitch,
                                 bool skipStoredZero);
// The device half of zqSoftwareVoxelsStatistics, with the same arguments.
ZqResult zqCudaVoxelsStatistics(const uint32_t *cutBitmap, const ZqVolume *volume, const int32_t *box,
                                int64_t bitmapPitch, const float *opacities, float opacityThreshold,
                                VoxelsStatistics *statistics);
