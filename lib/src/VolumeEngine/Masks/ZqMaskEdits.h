#pragma once

// Editing voxel masks: cutting voxels away and restoring them on a layer mask
// or on a caller's whole-volume bitmap, each edit handing out a record of
// exactly the bits it changed so that it can be reverted and re-applied; the
// selection of the voxels a screen contour covers; the bit primitives.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Bits of the flags argument.
enum ZqMaskEditFlag : uint32_t {
    // The region's complement inside the volume is used.
    ZQ_EDIT_INVERT = 0x1,
    // The caller's bitmap held no marked voxel before the edit.
    ZQ_EDIT_WAS_EMPTY = 0x4,
};

// On the first layer bound to the volume; the region is a whole-volume
// bitmap and is not changed. A null record out-parameter frees the record.
ZqResult zqCutLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const uint32_t *region,
                        ZqMask **record, uint32_t flags);
ZqResult zqRestoreLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const uint32_t *region,
                            ZqMask **record, uint32_t flags);
// The box bitmap has a pitch of the box width; the box may reach outside the
// volume.
ZqResult zqCutLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t id, const uint32_t *boxBits, const int32_t box[6],
                           ZqMask **record);
ZqResult zqRestoreLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t id, const uint32_t *boxBits,
                               const int32_t box[6], ZqMask **record);
// Points are (x, y) pairs in output frame pixels. 9 when the renderer's
// progress callback asked to stop: the mask is left as it was.
ZqResult zqCutLayerMaskByContour(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const double *points,
                                 int32_t count, ZqMask **record, uint32_t flags);
// Reverts an edit record.
ZqResult zqApplyLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const ZqMask *record);
// Applies an edit record again.
ZqResult zqReapplyLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const ZqMask *record);

// The same on a caller's whole-volume bitmap; no renderer state changes.
ZqResult zqCutBitmap(uint32_t *target, const ZqVolume *volume, const uint32_t *region, ZqMask **record,
                     uint32_t flags);
ZqResult zqRestoreBitmap(uint32_t *target, const ZqVolume *volume, const uint32_t *region, ZqMask **record,
                         uint32_t flags);
ZqResult zqCutBitmapBox(uint32_t *target, const ZqVolume *volume, const uint32_t *boxBits, const int32_t box[6],
                        ZqMask **record, uint32_t flags);
ZqResult zqRestoreBitmapBox(uint32_t *target, const ZqVolume *volume, const uint32_t *boxBits, const int32_t box[6],
                            ZqMask **record, uint32_t flags);
ZqResult zqCutBitmapByContour(uint32_t *target, ZqRenderer *renderer, const ZqVolume *volume, const double *points,
                              int32_t count, ZqMask **record, uint32_t flags);
ZqResult zqApplyBitmapMask(uint32_t *target, const ZqVolume *volume, const ZqMask *record);
ZqResult zqReapplyBitmapMask(uint32_t *target, const ZqVolume *volume, const ZqMask *record);

// Selection: the voxels of layer i that project strictly inside the contour
// (null: no contour) and lie inside the clip planes, set in a zero-filled
// whole-volume bitmap. With a contour the renderer's progress callback is
// polled: 9 when it asked to stop, with part of the selection set.
ZqResult zqRasterizeContour(ZqRenderer *renderer, int32_t i, const double *points, int32_t count, uint32_t *bitmap);
// 1102 sets the box voxels inside every clip plane, 1103 clears those outside
// some plane; pitch is the box width or a multiple of 32 at least as wide.
ZqResult zqClipPlanesToBoxBitmap(const ZqRenderer *renderer, int32_t i, int32_t operation, uint32_t *bitmap,
                                 const int32_t box[6], int64_t pitch);
// 1103 over a box bitmap of pitch = box width.
ZqResult zqClipPlanesOutOfBoxBitmap(const ZqRenderer *renderer, int32_t i, uint32_t *bitmap, const int32_t box[6]);
// 1102 over a whole-volume bitmap (the volume's mask row pitch).
ZqResult zqClipPlanesIntoVolumeBitmap(const ZqRenderer *renderer, int32_t i, uint32_t *bitmap);
// Slice z (one voxel thick) of an x by y volume against planes of four
// floats (nx, ny, nz, w; inside where n . p >= w): 0 inside every plane, 1
// outside some plane, 2 partial.
int32_t zqClipSliceAgainstPlanes(const float *planes, int32_t count, int32_t x, int32_t y, int32_t z);
// A plane prepared for whole rows of x. One about parallel to x (flat)
// holds ny, nz, its row test value w + nx / 2 and its half extent
// (|ny| + |nz|) / 2; any other holds nx, ny, nz and its row bound's
// constant (nx - |ny| - |nz|) / 2 + w.
struct ZqPreparedClipPlane
{
    float value[4];
    bool flat;
};
void zqPrepareClipPlane(const float plane[4], ZqPreparedClipPlane *prepared);

// Bit primitives: destination bit (offset + k) combined with source bit
// (sourceOffset + k) for k below count by 1101 (copy), 1102 (or), 1103 (and
// not) or 1104 (and); another operation changes nothing.
void zqCopyBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count,
                int32_t operation);
void zqReplaceBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset,
                   int64_t count);
void zqOrBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count);
void zqAndNotBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset,
                  int64_t count);
void zqAndBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count);
// Bits first .. last, both inclusive.
void zqSetBitRange(uint32_t *words, int64_t first, int64_t last);
void zqClearBitRange(uint32_t *words, int64_t first, int64_t last);
