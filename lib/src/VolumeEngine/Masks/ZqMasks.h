#pragma once

// Voxel masks: one bit per voxel, 32 to a word, a set bit meaning the voxel
// is cut away. Run-length mask records (ZqMask) carry bits out of and into
// the engine and through the mask stream; layer masks hold a renderer
// layer's bits with their device copies.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqMaskBricks;

// The runs of equal bits of bits firstBit .. firstBit + bitCount - 1: the
// value of the first bit into firstValue, the run lengths into lengths (room
// for bitCount entries). Returns the number of runs, 0 for bitCount < 1.
int32_t zqRowRuns(const uint32_t *words, int64_t firstBit, int32_t bitCount, int32_t *firstValue, int32_t *lengths);

// Mask records; boxes are x0, y0, z0, x1, y1, z1, both ends inclusive.
// Records are released with zqFree.
ZqResult zqCreateMask(const ZqVolume *volume, const uint32_t *bitmap, ZqMask **record);
ZqResult zqCreateMaskFromBox(const ZqVolume *volume, const uint32_t *bitmap, const int32_t box[6], int32_t pitch,
                             ZqMask **record);
ZqMask *zqCopyMask(const ZqMask *record);
int32_t zqCompareMasks(const ZqMask *a, const ZqMask *b);
ZqResult zqGetMaskBox(const ZqMask *record, int32_t box[6]);
ZqResult zqGetMaskBounds(const ZqMask *record, int32_t box[6]);
// The region box, or null when the record covers the whole volume.
const int32_t *zqGetMaskRegionBox(const ZqMask *record);
ZqResult zqMaskToBitmap(const ZqVolume *volume, uint32_t *bitmap, const ZqMask *record);
ZqResult zqMaskToBoxBitmap(uint32_t *bitmap, const int32_t box[6], int32_t pitch, const ZqMask *record);

// The encoder behind every record: the bits of source (pitch bits per row)
// over the box clamped to the volume, or the whole volume for a null box. A
// box source's bitmap starts at the unclamped box's low corner with box
// height rows per slice. Null when out of memory.
ZqMask *zqEncodeMask(const ZqVolume *volume, const uint32_t *source, int64_t pitch, const int32_t *box,
                     int32_t payloadSize, uint32_t flags, bool boxSource);
// Sets (1102) or clears (1103) the record's marked voxels in a bitmap of the
// volume's rows and slices with the given pitch; another mode changes
// nothing. 6 for a record made for another volume size.
ZqResult zqApplyMaskRuns(const ZqVolume *volume, const ZqMask *record, uint32_t *bitmap, int64_t pitch,
                         int32_t mode);

// The mask stream: one record (or null) per unit of a 4-byte zero, an 8-byte
// block size and the block.
typedef int64_t (*ZqMaskWriteCallback)(const void *data, int64_t count, void *userData);
typedef int64_t (*ZqMaskReadCallback)(void *destination, int64_t count, void *userData);
ZqResult zqWriteMask(ZqMaskWriteCallback write, void *userData, const ZqMask *record);
// On failure the out-parameter is left as it was.
ZqResult zqReadMask(ZqMaskReadCallback read, void *userData, ZqMask **record);

// Layer masks, addressed by (layer, id).
ZqResult zqSetLayerMask(ZqRenderer *renderer, int32_t i, int32_t id, const ZqMask *record);
// A null record for a mask without cut voxels.
ZqResult zqGetLayerMask(const ZqRenderer *renderer, int32_t i, int32_t id, ZqMask **record);
ZqResult zqSetLayerMaskBits(ZqRenderer *renderer, int32_t i, int32_t id, const uint32_t *words);
ZqResult zqGetLayerMaskBits(const ZqRenderer *renderer, int32_t i, int32_t id, uint32_t *words);
int32_t zqIsLayerMaskVoxelCut(const ZqRenderer *renderer, int32_t i, int32_t id, const float point[3]);

// A caller's bitmap on the volume's device; null on failure.
ZqMaskBricks *zqCreateBitmapCopy(const ZqVolume *volume, const uint32_t *bitmap, int64_t pitch, int32_t rowsPerSlice,
                                 int32_t sliceCount);
void zqFreeBitmapCopy(ZqMaskBricks *copy);
