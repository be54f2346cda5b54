/*
 * Cuts voxels into, or restores them from, either a renderer layer's mask or a caller's bitmap,
 * and records each edit as a run-length ZqMask that holds only the voxels the edit actually
 * changed. Each public edit resolves its target and copies the caller's region or box bits. It
 * then reduces the copy against the target's current bits to that delta, encodes it, writes it
 * into the target and, for a layer mask, refreshes the device copy. Cut records set bits and
 * restore records clear them, and the apply and reapply entry points replay a record backward or
 * forward through zqApplyMaskRuns. A layer mask without bits only gets them when a non-empty cut
 * delta needs them.
 */
#include "VolumeEngine/Masks/ZqMaskEdits.h"

#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Masks/MaskRecord.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The mask an operation works on; slot -1 when the lookup failed.
struct LayerMaskTarget
{
    ZqRenderer *renderer = nullptr;
    int32_t layer = -1;
    int32_t slot = -1;

    // Valid only when slot is non-negative; every caller checks slot first.
    ZqLayerMask *mask() const { return zqRendererLayer(renderer, layer)->masks[slot]; }
    const ZqVolume *volume() const { return zqRendererLayer(renderer, layer)->volume; }
};

LayerMaskTarget findLayerMask(ZqRenderer *renderer, int32_t layer, int32_t id)
{
    LayerMaskTarget target;
    target.renderer = renderer;
    target.layer = layer;
    // A null renderer gives slot -1, which every public caller turns into a bad value.
    target.slot = renderer ? zqFindLayerMaskSlot(zqRendererLayer(renderer, layer), id) : -1;
    return target;
}

LayerMaskTarget findVolumeMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id)
{
    if (!renderer || !volume)
        return {};
    return findLayerMask(renderer, zqFindVolumeLayer(renderer, volume), id);
}

// An edit's target: a layer mask (renderer set) or a caller's bitmap.
struct EditTarget
{
    const ZqVolume *volume = nullptr;
    LayerMaskTarget layerMask;
    uint32_t *bitmap = nullptr;

    // A default LayerMaskTarget has slot -1, so bitmap targets built with {} take the bitmap
    // branch.
    bool isLayerMask() const { return layerMask.slot >= 0; }
    // For a layer mask this is null while the mask has no bits yet.
    uint32_t *bits() const { return isLayerMask() ? layerMask.mask()->bits : bitmap; }
    ZqResult allocate() const
    {
        // A bitmap target already has its storage, so there is nothing to allocate.
        return isLayerMask() ? zqAllocLayerMaskBits(layerMask.renderer, layerMask.layer, layerMask.slot) : ZQ_OK;
    }
};

uint32_t *copyWords(const uint32_t *source, int64_t count)
{
    auto *copy = static_cast<uint32_t *>(std::malloc(size_t(count) * sizeof(uint32_t)));
    if (copy)
        std::memcpy(copy, source, size_t(count) * sizeof(uint32_t));
    return copy;
}

int64_t boxBitmapWords(const int32_t box[6])
{
    const int64_t bits = (int64_t(box[3]) - box[0] + 1) * (int64_t(box[4]) - box[1] + 1) * (int64_t(box[5]) - box[2] + 1);
    // Box bitmaps are packed with pitch equal to the box width, so only the total bit count
    // matters: a 3x3x3 box is 27 bits and one word, a 4x3x3 box is 36 bits and two words. A valid
    // box is required, so bits is at least 1.
    return (bits - 1) / 32 + 1;
}

bool validBox(const int32_t *box)
{
    return box && box[0] <= box[3] && box[1] <= box[4] && box[2] <= box[5];
}

// Hands the record out, or frees it when the caller wants none.
void handOut(ZqMask *record, ZqMask **out)
{
    if (out)
        *out = record;
    else
        zqFree(record);
}

void dropRecord(ZqMask *record, ZqMask **out)
{
    zqFree(record);
    if (out)
        *out = nullptr;
}

uint32_t recordFlags(const EditTarget &target, bool restore, uint32_t flags)
{
    uint32_t result = restore ? uint32_t(ZQ_MASK_RECORD_RESTORE) : 0u;
    // A layer mask without bits before a cut was empty, so reverting the record may free its bits
    // again; a bitmap target cannot tell, so the caller says so through ZQ_EDIT_WAS_EMPTY.
    if (target.isLayerMask() ? !target.bits() && !restore : (flags & ZQ_EDIT_WAS_EMPTY) != 0)
        result |= ZQ_MASK_RECORD_WAS_EMPTY;
    return result;
}

// The target's words for an encoded delta, or null when the edit ends with
// *result: 3 without a record; 0 for a delta without marked voxels, which
// changes nothing; the allocation's failure for a target without bits, which
// only a cut reaches.
uint32_t *targetOfDelta(const EditTarget &target, ZqMask *record, ZqMask **out, ZqResult *result)
{
    *result = ZQ_OK;
    if (!record) {
        *result = ZQ_OUT_OF_MEMORY;
        return nullptr;
    }
    // This is checked before any allocation, so an edit that changes nothing never gives a mask
    // bits.
    if (record->markedCount == 0) {
        dropRecord(record, out);
        return nullptr;
    }
    if (!target.bits())
        *result = target.allocate();
    if (*result != ZQ_OK)
        dropRecord(record, out);
    return *result == ZQ_OK ? target.bits() : nullptr;
}

// The whole-volume edit core; region is the operation's own copy and
// becomes the delta.
ZqResult editWholeVolume(const EditTarget &target, uint32_t *region, bool restore, uint32_t flags, ZqMask **out)
{
    const ZqVolume *volume = target.volume;
    const int64_t count = volume->maskWordsPerVolume;
    const uint32_t invert = (flags & ZQ_EDIT_INVERT) ? 0xFFFFFFFFu : 0u;
    const uint32_t *bits = target.bits();
    if (bits) {
        for (int64_t k = 0; k < count; ++k) {
            // With ZQ_EDIT_INVERT, the complement of the region is edited.
            const uint32_t r = region[k] ^ invert;
            // The delta keeps only voxels whose state changes: a cut keeps those not yet cut, and
            // a restore keeps those currently cut. For example, region 1100 and bits 0110 give cut
            // delta 1000 and restore delta 0100.
            region[k] = restore ? r & bits[k] : r & ~bits[k];
        }
    } else {
        // With no bits nothing is cut yet, so the whole region is new; a layer restore never gets
        // here, because zqRestoreLayerMask rejects masks without bits.
        for (int64_t k = 0; k < count; ++k)
            region[k] ^= invert;
    }
    // The delta never reaches beyond the row ends, so reverting restores the
    // padding bits too.
    zqClearRowPadding(volume, region);

    // No box is given, so this is a whole-volume record over rows of maskWordsPerRow words.
    ZqMask *record = zqEncodeMask(volume, region, volume->maskWordsPerRow * 32, nullptr, 0,
                                  recordFlags(target, restore, flags), false);
    ZqResult result;
    uint32_t *words = targetOfDelta(target, record, out, &result);
    if (!words)
        return result;
    // The delta is written only after encoding succeeded, so a failed encode leaves the target
    // untouched.
    if (restore) {
        for (int64_t k = 0; k < count; ++k)
            words[k] &= ~region[k];
    } else {
        for (int64_t k = 0; k < count; ++k)
            words[k] |= region[k];
    }
    handOut(record, out);
    // The refresh runs after the record is handed out, so a refresh failure is returned with the
    // record already given to the caller.
    if (target.isLayerMask())
        return zqRefreshLayerMask(target.layerMask.renderer, target.layerMask.layer, target.layerMask.slot);
    return ZQ_OK;
}

// Calls visit(box bit, volume bit, count) for each box row segment inside the
// volume; the box bitmap's pitch is the box width.
template <typename Visit>
void forEachRowInside(const ZqVolume *volume, const int32_t box[6], Visit visit)
{
    // Example: a box spanning x -2 to 5 in a volume 4 wide has width 8, x0 0 and x1 3, so each
    // segment starts 2 bits into its box row and at bit 0 of the volume row, and is 4 bits long.
    const int64_t width = int64_t(box[3]) - box[0] + 1;
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    const int32_t x0 = std::max(box[0], 0);
    const int32_t x1 = std::min(box[3], volume->size[0] - 1);
    const int64_t pitch = volume->maskWordsPerRow * 32;
    for (int32_t z = std::max(box[2], 0); z <= std::min(box[5], volume->size[2] - 1); ++z)
        for (int32_t y = std::max(box[1], 0); y <= std::min(box[4], volume->size[1] - 1); ++y)
            visit(width * ((int64_t(z) - box[2]) * height + (y - box[1])) + (x0 - box[0]),
                  pitch * (int64_t(z) * volume->size[1] + y) + x0, int64_t(x1) - x0 + 1);
}

// The box edit core; boxBits is the operation's own copy.
ZqResult editBox(const EditTarget &target, uint32_t *boxBits, const int32_t box[6], bool restore, uint32_t flags,
                 ZqMask **out)
{
    const ZqVolume *volume = target.volume;
    // A box with no voxel inside the volume on some axis makes no edit: OK with no record.
    for (int a = 0; a < 3; ++a)
        if (std::max(box[a], 0) > std::min(box[3 + a], volume->size[a] - 1)) {
            if (out)
                *out = nullptr;
            return ZQ_OK;
        }
    const uint32_t *bits = target.bits();
    // Reduces the box copy to the delta as the whole-volume core does: a restore keeps only voxels
    // that are now cut, and a cut drops those already cut. Parts of the box outside the volume
    // stay as given, but the encoder clamps its region, so they are never recorded.
    if (bits)
        forEachRowInside(volume, box, [&](int64_t at, int64_t from, int64_t count) {
            zqCopyBits(boxBits, at, bits, from, count, restore ? ZQ_BITS_AND : ZQ_BITS_CLEAR);
        });

    // With boxSource true, the encoder reads boxBits relative to the box's own corner, and the
    // record gets the clamped box as its region.
    ZqMask *record = zqEncodeMask(volume, boxBits, int64_t(box[3]) - box[0] + 1, box, 0,
                                  recordFlags(target, restore, flags), true);
    ZqResult result;
    uint32_t *words = targetOfDelta(target, record, out, &result);
    if (!words)
        return result;
    forEachRowInside(volume, box, [&](int64_t at, int64_t from, int64_t count) {
        zqCopyBits(words, from, boxBits, at, count, restore ? ZQ_BITS_CLEAR : ZQ_BITS_SET);
    });
    handOut(record, out);
    // The device copy receives the delta box bits together with the mode that wrote them into the
    // target.
    if (target.isLayerMask())
        return zqRefreshLayerMaskBox(target.layerMask.renderer, target.layerMask.layer, target.layerMask.slot, box,
                                     boxBits, restore ? ZQ_BITS_CLEAR : ZQ_BITS_SET);
    return ZQ_OK;
}

ZqResult editWithRegionCopy(const EditTarget &target, const uint32_t *region, bool restore, uint32_t flags,
                            ZqMask **out)
{
    // The copy becomes the delta, so the caller's region is never changed.
    uint32_t *copy = copyWords(region, target.volume->maskWordsPerVolume);
    if (!copy)
        return ZQ_OUT_OF_MEMORY;
    const ZqResult result = editWholeVolume(target, copy, restore, flags, out);
    std::free(copy);
    return result;
}

ZqResult editBoxWithCopy(const EditTarget &target, const uint32_t *boxBits, const int32_t box[6], bool restore,
                         uint32_t flags, ZqMask **out)
{
    uint32_t *copy = copyWords(boxBits, boxBitmapWords(box));
    if (!copy)
        return ZQ_OUT_OF_MEMORY;
    const ZqResult result = editBox(target, copy, box, restore, flags, out);
    std::free(copy);
    return result;
}

// The contour's voxels of layer i, cut (or, inverted, the rest) in target.
ZqResult cutByContour(const EditTarget &target, ZqRenderer *renderer, int32_t layer, const double *points,
                      int32_t count, uint32_t flags, ZqMask **out)
{
    auto *region = static_cast<uint32_t *>(std::calloc(size_t(target.volume->maskWordsPerVolume), sizeof(uint32_t)));
    if (!region)
        return ZQ_OUT_OF_MEMORY;
    ZqResult result = zqRasterizeContour(renderer, layer, points, count, region);
    // The rasterized region is always cut (restore false), so flags can only invert it or mark the
    // target as empty.
    if (result == ZQ_OK)
        result = editWholeVolume(target, region, false, flags, out);
    std::free(region);
    return result;
}

bool sameVolumeSize(const ZqVolume *volume, const ZqMask *record)
{
    return record->size[0] == volume->size[0] && record->size[1] == volume->size[1]
        && record->size[2] == volume->size[2];
}

int32_t applyMode(const ZqMask *record, bool revert)
{
    const bool restoreRecord = (record->flags & ZQ_MASK_RECORD_RESTORE) != 0;
    // Reverting a cut or replaying a restore clears bits; reverting a restore or replaying a cut
    // sets them. For example, reverting a RESTORE record gives true == true, so SET, and the
    // restored voxels are cut again.
    return restoreRecord == revert ? ZQ_BITS_SET : ZQ_BITS_CLEAR;
}

ZqResult applyOnLayer(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const ZqMask *record, bool revert)
{
    const LayerMaskTarget target = findVolumeMask(renderer, volume, id);
    if (target.slot < 0 || !record || !sameVolumeSize(volume, record))
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = target.mask();
    if (!mask->bits) {
        // Reverting a cut needs the bits that the cut set, which a mask without bits cannot hold.
        if (revert && !(record->flags & ZQ_MASK_RECORD_RESTORE))
            return ZQ_INVALID_STATE;
        if (const ZqResult allocated = zqAllocLayerMaskBits(renderer, target.layer, target.slot);
            allocated != ZQ_OK)
            return allocated;
    }
    const int64_t pitch = volume->maskWordsPerRow * 32;
    if (const ZqResult applied = zqApplyMaskRuns(volume, record, mask->bits, pitch, applyMode(record, revert));
        applied != ZQ_OK)
        return applied;

    // The record was the first cut on an empty mask, so undoing it takes the mask back to having
    // no bits and no longer borrowed.
    if (revert && (record->flags & ZQ_MASK_RECORD_WAS_EMPTY)) {
        zqFreeLayerMaskBits(mask);
        mask->flags &= ~uint32_t(ZQ_MASK_BORROWED);
    }
    // A box record only touched its region, so only that box is refreshed, with COPY because the
    // extracted bits are the mask's current state; if extraction fails, the whole mask is
    // refreshed instead.
    if ((record->flags & ZQ_MASK_RECORD_BOX) && mask->bits) {
        if (uint32_t *boxBits = zqExtractBoxBits(volume, mask->bits, record->regionBox)) {
            const ZqResult refreshed = zqRefreshLayerMaskBox(renderer, target.layer, target.slot, record->regionBox,
                                                             boxBits, ZQ_BITS_COPY);
            std::free(boxBits);
            return refreshed;
        }
    }
    return zqRefreshLayerMask(renderer, target.layer, target.slot);
}

ZqResult applyOnBitmap(uint32_t *target, const ZqVolume *volume, const ZqMask *record, bool revert)
{
    if (!target || !volume || !record)
        return ZQ_BAD_VALUE;
    // The pitch comes from maskWordsPerRow, the same row layout that editWholeVolume encodes with.
    return zqApplyMaskRuns(volume, record, target, volume->maskWordsPerRow * 32, applyMode(record, revert));
}

} // namespace

ZqResult zqCutLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const uint32_t *region,
                        ZqMask **record, uint32_t flags)
{
    const LayerMaskTarget mask = findVolumeMask(renderer, volume, id);
    if (mask.slot < 0 || !region)
        return ZQ_BAD_VALUE;
    return editWithRegionCopy({volume, mask, nullptr}, region, false, flags, record);
}

ZqResult zqRestoreLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const uint32_t *region,
                            ZqMask **record, uint32_t flags)
{
    const LayerMaskTarget mask = findVolumeMask(renderer, volume, id);
    if (mask.slot < 0 || !region)
        return ZQ_BAD_VALUE;
    // Nothing is cut yet, so there is nothing to restore.
    if (!mask.mask()->bits)
        return ZQ_NO_RESULT;
    return editWithRegionCopy({volume, mask, nullptr}, region, true, flags, record);
}

ZqResult zqCutLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t id, const uint32_t *boxBits, const int32_t box[6],
                           ZqMask **record)
{
    // Here i is a layer index, not a volume; the volume comes from the layer, and a layer without
    // one is an invalid state.
    const LayerMaskTarget mask = findLayerMask(renderer, i, id);
    if (mask.slot < 0 || !boxBits || !validBox(box))
        return ZQ_BAD_VALUE;
    if (!mask.volume())
        return ZQ_INVALID_STATE;
    // Flags are 0, so there is no invert, and the empty state comes from the mask itself.
    return editBoxWithCopy({mask.volume(), mask, nullptr}, boxBits, box, false, 0, record);
}

ZqResult zqRestoreLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t id, const uint32_t *boxBits,
                               const int32_t box[6], ZqMask **record)
{
    const LayerMaskTarget mask = findLayerMask(renderer, i, id);
    if (mask.slot < 0 || !boxBits || !validBox(box))
        return ZQ_BAD_VALUE;
    // A mask without bits has nothing to restore; this returns OK and leaves *record unwritten,
    // unlike the whole-volume restore.
    if (!mask.mask()->bits)
        return ZQ_OK;
    if (!mask.volume())
        return ZQ_INVALID_STATE;
    return editBoxWithCopy({mask.volume(), mask, nullptr}, boxBits, box, true, 0, record);
}

ZqResult zqCutLayerMaskByContour(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const double *points,
                                 int32_t count, ZqMask **record, uint32_t flags)
{
    const LayerMaskTarget mask = findVolumeMask(renderer, volume, id);
    if (mask.slot < 0)
        return ZQ_BAD_VALUE;
    return cutByContour({volume, mask, nullptr}, renderer, mask.layer, points, count, flags, record);
}

// Applying a record undoes it (revert true), and reapplying below replays it.
ZqResult zqApplyLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const ZqMask *record)
{
    return applyOnLayer(renderer, volume, id, record, true);
}

ZqResult zqReapplyLayerMask(ZqRenderer *renderer, const ZqVolume *volume, int32_t id, const ZqMask *record)
{
    return applyOnLayer(renderer, volume, id, record, false);
}

ZqResult zqCutBitmap(uint32_t *target, const ZqVolume *volume, const uint32_t *region, ZqMask **record, uint32_t flags)
{
    if (!target || !volume || !region)
        return ZQ_BAD_VALUE;
    return editWithRegionCopy({volume, {}, target}, region, false, flags, record);
}

ZqResult zqRestoreBitmap(uint32_t *target, const ZqVolume *volume, const uint32_t *region, ZqMask **record,
                         uint32_t flags)
{
    if (!target || !volume || !region)
        return ZQ_BAD_VALUE;
    return editWithRegionCopy({volume, {}, target}, region, true, flags, record);
}

ZqResult zqCutBitmapBox(uint32_t *target, const ZqVolume *volume, const uint32_t *boxBits, const int32_t box[6],
                        ZqMask **record, uint32_t flags)
{
    if (!target || !volume || !boxBits || !validBox(box))
        return ZQ_BAD_VALUE;
    // Only ZQ_EDIT_WAS_EMPTY passes through, so box edits never invert.
    return editBoxWithCopy({volume, {}, target}, boxBits, box, false, flags & ZQ_EDIT_WAS_EMPTY, record);
}

ZqResult zqRestoreBitmapBox(uint32_t *target, const ZqVolume *volume, const uint32_t *boxBits, const int32_t box[6],
                            ZqMask **record, uint32_t flags)
{
    if (!target || !volume || !boxBits || !validBox(box))
        return ZQ_BAD_VALUE;
    return editBoxWithCopy({volume, {}, target}, boxBits, box, true, flags & ZQ_EDIT_WAS_EMPTY, record);
}

ZqResult zqCutBitmapByContour(uint32_t *target, ZqRenderer *renderer, const ZqVolume *volume, const double *points,
                              int32_t count, ZqMask **record, uint32_t flags)
{
    if (!target || !renderer || !volume)
        return ZQ_BAD_VALUE;
    // The contour is rasterized in the layer that shows this volume, so the volume must be on one
    // of the renderer's layers.
    const int32_t layer = zqFindVolumeLayer(renderer, volume);
    if (layer < 0)
        return ZQ_BAD_VALUE;
    return cutByContour({volume, {}, target}, renderer, layer, points, count, flags, record);
}

ZqResult zqApplyBitmapMask(uint32_t *target, const ZqVolume *volume, const ZqMask *record)
{
    return applyOnBitmap(target, volume, record, true);
}

ZqResult zqReapplyBitmapMask(uint32_t *target, const ZqVolume *volume, const ZqMask *record)
{
    return applyOnBitmap(target, volume, record, false);
}
