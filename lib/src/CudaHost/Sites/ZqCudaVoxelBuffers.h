#pragma once

// Linear device buffers of voxels (x fastest, then y, then z) and the
// separable filter, cubic subsampling and box conversion that work on them.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqCudaVoxelBuffer
{
    // 104 unsigned 16-bit or 105 float.
    int32_t type;
    int32_t size[3];
    uint64_t capacity;
    void *voxels;
    int32_t ordinal;
};

// Allocates size x * y * z voxels of the buffer's type on its device.
ZqResult zqCudaAllocVoxelBuffer(ZqCudaVoxelBuffer *buffer);
ZqResult zqCudaReadVoxelBuffer(const ZqCudaVoxelBuffer *buffer, void *host);
ZqResult zqCudaWriteVoxelBuffer(ZqCudaVoxelBuffer *buffer, const void *host);
void zqCudaFreeVoxelBuffer(ZqCudaVoxelBuffer *buffer);

// Passes along z (source z shifted by the offset) into the destination's
// first half, y into its second half and x back into the first; weights
// are 2R + 1 floats, weight k for offset k - R. The destination holds twice
// its volume.
ZqResult zqCudaFilterVoxels(ZqCudaVoxelBuffer *destination, const ZqCudaVoxelBuffer *source, int32_t zOffset,
                            const float *weights, int32_t weightCount);
// The same in place, through a scratch buffer of at least the buffer's volume.
ZqResult zqCudaFilterVoxelsInPlace(ZqCudaVoxelBuffer *buffer, ZqCudaVoxelBuffer *scratch, const float *weights,
                                   int32_t weightCount);
// Float buffers: destination position k along each axis reads source
// position start + k * scale through the cubic of the kind (1403 to 1405).
// The destination also holds the passes' intermediate results.
ZqResult zqCudaSubsampleVoxels(const ZqCudaVoxelBuffer *source, ZqCudaVoxelBuffer *destination, float scale,
                               float startX, float startY, float startZ, int32_t kind);
// The same in place: the buffer subsampled to the destination sizes through
// the scratch, which must hold what the destination would; the result is
// copied back and the buffer takes the new sizes.
ZqResult zqCudaSubsampleVoxelsInPlace(ZqCudaVoxelBuffer *buffer, ZqCudaVoxelBuffer *scratch,
                                      const int32_t destinationSize[3], float scale, float startX, float startY,
                                      float startZ, int32_t kind);
// Destination voxels of the inclusive box from the source voxels shifted by
// the offset and clamped to the source.
ZqResult zqCudaConvertArrayBox(ZqCudaVoxelBuffer *destination, const ZqCudaVoxelBuffer *source,
                               const int32_t boxStart[3], const int32_t boxEnd[3], const int32_t offset[3]);
