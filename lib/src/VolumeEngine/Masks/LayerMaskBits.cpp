/*
 * Owns each layer mask's full-volume bitmap and keeps the renderer's other forms of it in step. A
 * bitmap holds one bit per voxel, in rows of maskWordsPerRow * 32 bits running x fastest, then y,
 * then z. The setters write the bitmap from a record, from raw words or to nothing, then call
 * zqRefreshLayerMask; that refills the software bricks or uploads to the CUDA device, then
 * rebuilds the mask's octree. Box edits go through zqRefreshLayerMaskBox instead. Masks flagged
 * ZQ_MASK_BORROWED never free the bits they point to, and standalone bitmap copies pair
 * zqCreateBitmapCopy with zqFreeBitmapCopy.
 */
#include "VolumeEngine/Masks/LayerMaskBits.h"

#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/Masks/ZqMasks.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "Imaging/Kernels/BitRange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A mask's layer and its slot there; slot -1 means none was found, and mask() may only be called
// when slot is 0 or more.
struct MaskAddress
{
    ZqLayer *layer = nullptr;
    int32_t slot = -1;

    ZqLayerMask *mask() const { return layer->masks[slot]; }
};

MaskAddress findMask(const ZqRenderer *renderer, int32_t i, int32_t id)
{
    MaskAddress address;
    // A null renderer gives slot -1 and no layer.
    if (!renderer)
        return address;
    address.layer = zqRendererLayer(renderer, i);
    address.slot = zqFindLayerMaskSlot(address.layer, id);
    return address;
}

// A mask's own octree is rebuilt over the changed voxels (all for a null
// box) and its flags marked out of date; a borrowed one belongs to the
// renderer that lent it, until the mask has bits of its own: then the lent
// octree no longer describes them and the mask gets its own.
ZqResult rebuildOctree(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *box)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    ZqLayerMask *mask = layer->masks[slot];
    // Masks without an octree have nothing to rebuild.
    if (!mask->octree)
        return ZQ_OK;
    if (mask->octreeBorrowed && !(mask->flags & ZQ_MASK_BORROWED)) {
        // A fresh octree takes the lent one's margin; box is set to null below so the following
        // build fills all of it.
        ZqOctree *own = zqCreateOctree(layer->volume, static_cast<const ZqOctree *>(mask->octree)->margin);
        if (!own) {
            // On failure the lent octree stays in place, with all its flags marked out of date.
            zqMarkOctreeChanged(mask, nullptr);
            return ZQ_OUT_OF_MEMORY;
        }
        mask->octree = own;
        mask->octreeBorrowed = 0;
        box = nullptr;
    }
    // A still-borrowed octree is left to its owner and is only marked.
    const ZqResult built = mask->octreeBorrowed ? ZQ_OK : zqBuildOctree(renderer, i, slot, box);
    // Out of date whatever the build gave: a failed build must not leave
    // flags that claim the changed voxels are counted.
    zqMarkOctreeChanged(mask, box);
    return built;
}

// Calls visit(box bit, volume bit, count) for the part of each box row that
// lies inside the volume; the box bitmap has the given pitch.
template <typename Visit>
void forEachBoxRowInside(const ZqVolume *volume, const int32_t box[6], int64_t pitch, Visit visit)
{
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    // With box x from -3 to 40 on a 32-wide volume, xFirst is 0 and xLast is 31, so each visit
    // covers 32 bits starting at box bit 3 of the row.
    const int32_t xFirst = std::max(box[0], 0);
    const int32_t xLast = std::min(box[3], volume->size[0] - 1);
    if (xFirst > xLast)
        return;
    const int64_t volumePitch = volume->maskWordsPerRow * 32;
    // Slices and rows outside the volume are skipped, so their box bits are never visited.
    for (int32_t z = std::max(box[2], 0); z <= std::min(box[5], volume->size[2] - 1); ++z)
        for (int32_t y = std::max(box[1], 0); y <= std::min(box[4], volume->size[1] - 1); ++y)
            visit(pitch * ((int64_t(z) - box[2]) * height + (y - box[1])) + (xFirst - box[0]),
                  volumePitch * (int64_t(z) * volume->size[1] + y) + xFirst, int64_t(xLast) - xFirst + 1);
}

int32_t volumeDevice(const ZqVolume *volume)
{
    return zqGetRenderDeviceType(volume->device);
}

} // namespace

ZqResult zqAllocLayerMaskBits(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    ZqLayerMask *mask = layer->masks[slot];
    const ZqVolume *volume = layer->volume;
    // calloc leaves every voxel uncut; CUDA volumes get no bricks, so bricks stays zero.
    auto *bits = static_cast<uint32_t *>(std::calloc(size_t(volume->maskWordsPerVolume), sizeof(uint32_t)));
    ZqMaskBricks bricks = {};
    // On either failure both allocations are released and the mask keeps its old bits and bricks.
    if (!bits || (volumeDevice(volume) == ZQ_DEVICE_SOFTWARE && zqInitMaskBricks(volume, &bricks) != ZQ_OK)) {
        std::free(bits);
        zqReleaseMaskBricks(&bricks);
        return ZQ_OUT_OF_MEMORY;
    }
    mask->bits = bits;
    mask->bricks = bricks;
    // What the mask allocates is its own, whatever it borrowed before.
    mask->flags &= ~uint32_t(ZQ_MASK_BORROWED);
    return ZQ_OK;
}

void zqFreeLayerMaskBits(ZqLayerMask *mask)
{
    // Borrowed bits and bricks belong elsewhere, so only the pointers are dropped.
    if (!(mask->flags & ZQ_MASK_BORROWED)) {
        zqReleaseMaskBricks(&mask->bricks);
        std::free(mask->bits);
    }
    mask->bricks = {};
    mask->bits = nullptr;
}

ZqResult zqRefreshLayerMask(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    // With no volume there is nothing to refresh, and this counts as success, unlike in the box
    // refresh.
    if (!layer->volume)
        return ZQ_OK;
    switch (volumeDevice(layer->volume)) {
    case ZQ_DEVICE_SOFTWARE:
        // Bricks are refilled from the whole bitmap only for bits the mask owns and has bricks
        // for.
        if (!(mask->flags & ZQ_MASK_BORROWED) && mask->bits && mask->bricks.words)
            zqFillMaskBricks(layer->volume, &mask->bricks, mask->bits);
        break;
    case ZQ_DEVICE_CUDA:
        if (const ZqResult uploaded = zqCudaUploadLayerMask(renderer, i, slot); uploaded != ZQ_OK)
            return uploaded;
        break;
    default:
        return ZQ_NOT_IMPLEMENTED;
    }
    // The null box rebuilds the whole octree.
    return rebuildOctree(renderer, i, slot, nullptr);
}

ZqResult zqRefreshLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t box[6],
                               const uint32_t *boxBits, int32_t mode)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount || !box)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    switch (volumeDevice(layer->volume)) {
    // On the software device the bricks are refilled from the mask's bits over the box; boxBits
    // and mode are passed only on the CUDA path.
    case ZQ_DEVICE_SOFTWARE:
        if (!mask->bits)
            return ZQ_INVALID_STATE;
        if (const ZqResult filled = zqFillMaskBricksBox(layer->volume, &mask->bricks, mask->bits, box);
            filled != ZQ_OK)
            return filled;
        break;
    case ZQ_DEVICE_CUDA:
        if (const ZqResult applied = zqCudaApplyLayerMaskBox(renderer, i, slot, box, boxBits, mode);
            applied != ZQ_OK)
            return applied;
        break;
    default:
        return ZQ_NOT_IMPLEMENTED;
    }
    // The box's octree nodes are refreshed again with the next flag update,
    // so a failed rebuild does not fail the edit.
    rebuildOctree(renderer, i, slot, box);
    return ZQ_OK;
}

void zqClearCutVoxelsInBox(const ZqVolume *volume, const uint32_t *bitmap, uint32_t *boxBits, const int32_t box[6],
                           int64_t pitch)
{
    // Clears the box bits of voxels set in the full-volume bitmap; word &= ~cut leaves the other
    // bits as they were.
    forEachBoxRowInside(volume, box, pitch, [&](int64_t at, int64_t from, int64_t count) {
        Tessal::Imaging::forEachBitRangeWord(boxBits, at, bitmap, from, count,
                                             [](uint32_t &word, uint32_t cut, uint32_t) { word &= ~cut; });
    });
}

uint32_t *zqExtractBoxBits(const ZqVolume *volume, const uint32_t *bitmap, const int32_t box[6])
{
    for (int a = 0; a < 3; ++a)
        if (box[a] > box[3 + a])
            return nullptr;
    const int64_t width = int64_t(box[3]) - box[0] + 1;
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    // The packed bit count is rounded up to whole words: a 10 x 10 x 10 box has 1000 bits, and
    // (1000 - 1) / 32 + 1 = 32 words.
    const int64_t words = ((int64_t(box[5]) - box[2] + 1) * height * width - 1) / 32 + 1;
    auto *boxBits = static_cast<uint32_t *>(std::calloc(size_t(words), sizeof(uint32_t)));
    if (!boxBits)
        return nullptr;
    // The pitch is the box width, so rows are packed; voxels outside the volume stay 0 from
    // calloc.
    forEachBoxRowInside(volume, box, width, [&](int64_t at, int64_t from, int64_t count) {
        Tessal::Imaging::forEachBitRangeWord(boxBits, at, bitmap, from, count,
                                             [](uint32_t &word, uint32_t bits, uint32_t) { word |= bits; });
    });
    return boxBits;
}

void zqClearRowPadding(const ZqVolume *volume, uint32_t *bitmap)
{
    // Bits used in a row's last word: a 100-voxel row is 3 full words plus 4 bits, so keep is 0xF,
    // while a width that is a multiple of 32 has no padding.
    const int32_t used = volume->size[0] & 31;
    if (used == 0)
        return;
    const uint32_t keep = (1u << used) - 1u;
    const int64_t rows = int64_t(volume->size[1]) * volume->size[2];
    for (int64_t row = 0; row < rows; ++row)
        bitmap[(row + 1) * volume->maskWordsPerRow - 1] &= keep;
}

ZqResult zqSetLayerMask(ZqRenderer *renderer, int32_t i, int32_t id, const ZqMask *record)
{
    const MaskAddress address = findMask(renderer, i, id);
    if (address.slot < 0)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = address.mask();
    // No bits and no record: the mask is already empty.
    if (!mask->bits && !record)
        return ZQ_OK;
    if (record) {
        if (!address.layer->volume)
            return ZQ_INVALID_STATE;
        if (!mask->bits)
            if (const ZqResult allocated = zqAllocLayerMaskBits(renderer, i, address.slot); allocated != ZQ_OK)
                return allocated;
        if (const ZqResult written = zqMaskToBitmap(address.layer->volume, mask->bits, record); written != ZQ_OK)
            return written;
    } else {
        // A null record empties the mask and makes it no longer borrowed.
        zqFreeLayerMaskBits(mask);
        mask->flags &= ~uint32_t(ZQ_MASK_BORROWED);
    }
    return zqRefreshLayerMask(renderer, i, address.slot);
}

ZqResult zqGetLayerMask(const ZqRenderer *renderer, int32_t i, int32_t id, ZqMask **record)
{
    const MaskAddress address = findMask(renderer, i, id);
    if (address.slot < 0 || !record)
        return ZQ_BAD_VALUE;
    const ZqLayerMask *mask = address.mask();
    if (!mask->bits || !address.layer->volume) {
        *record = nullptr;
        return ZQ_OK;
    }
    return zqCreateMask(address.layer->volume, mask->bits, record);
}

ZqResult zqSetLayerMaskBits(ZqRenderer *renderer, int32_t i, int32_t id, const uint32_t *words)
{
    const MaskAddress address = findMask(renderer, i, id);
    if (address.slot < 0)
        return ZQ_BAD_VALUE;
    const ZqVolume *volume = address.layer->volume;
    if (!volume)
        return ZQ_INVALID_STATE;
    ZqLayerMask *mask = address.mask();
    if (!mask->bits)
        if (const ZqResult allocated = zqAllocLayerMaskBits(renderer, i, address.slot); allocated != ZQ_OK)
            return allocated;
    if (words) {
        // Reads exactly maskWordsPerVolume words from the caller, in the volume's layout.
        std::memcpy(mask->bits, words, size_t(volume->maskWordsPerVolume) * sizeof(uint32_t));
        // Bits beyond the row end would come back out of every later copy.
        zqClearRowPadding(volume, mask->bits);
    } else {
        zqFreeLayerMaskBits(mask);
        mask->flags &= ~uint32_t(ZQ_MASK_BORROWED);
    }
    return zqRefreshLayerMask(renderer, i, address.slot);
}

ZqResult zqGetLayerMaskBits(const ZqRenderer *renderer, int32_t i, int32_t id, uint32_t *words)
{
    const MaskAddress address = findMask(renderer, i, id);
    if (address.slot < 0 || !words)
        return ZQ_BAD_VALUE;
    const ZqVolume *volume = address.layer->volume;
    if (!volume)
        return ZQ_INVALID_STATE;
    const size_t bytes = size_t(volume->maskWordsPerVolume) * sizeof(uint32_t);
    const ZqLayerMask *mask = address.mask();
    // A mask without bits reads back as all uncut.
    if (mask->bits)
        std::memcpy(words, mask->bits, bytes);
    else
        std::memset(words, 0, bytes);
    return ZQ_OK;
}

int32_t zqIsLayerMaskVoxelCut(const ZqRenderer *renderer, int32_t i, int32_t id, const float point[3])
{
    const MaskAddress address = findMask(renderer, i, id);
    if (address.slot < 0 || !point || !address.layer->volume || !address.mask()->bits)
        return 0;
    const ZqVolume *volume = address.layer->volume;
    int64_t voxel[3];
    for (int a = 0; a < 3; ++a) {
        // Rounds to the nearest voxel, halves upward: 2.5 gives 3, -0.4 gives 0, and -0.6 gives
        // -1, which is outside and reads as 0.
        const double rounded = std::floor(double(point[a]) + 0.5);
        if (!(rounded >= 0.0 && rounded < volume->size[a]))
            return 0;
        voxel[a] = int64_t(rounded);
    }
    // Bit of (x, y, z) is the pitch times the row index z * size[1] + y, plus x; its word is bit
    // >> 5 and its position bit & 31.
    const int64_t bit = volume->maskWordsPerRow * 32 * (voxel[2] * volume->size[1] + voxel[1]) + voxel[0];
    return int32_t((address.mask()->bits[bit >> 5] >> (bit & 31)) & 1u);
}

ZqMaskBricks *zqCreateBitmapCopy(const ZqVolume *volume, const uint32_t *bitmap, int64_t pitch, int32_t rowsPerSlice,
                                 int32_t sliceCount)
{
    if (!volume || !bitmap || pitch < 1 || rowsPerSlice < 0 || sliceCount < 0)
        return nullptr;
    const int32_t type = volumeDevice(volume);
    if (type != ZQ_DEVICE_SOFTWARE && type != ZQ_DEVICE_CUDA)
        return nullptr;
    const int64_t volumePitch = volume->maskWordsPerRow * 32;
    const uint32_t *words = bitmap;
    uint32_t *repacked = nullptr;
    // A bitmap in another layout is repacked into a zeroed one in the volume's layout: each row
    // present in both copies min(size[0], pitch) bits, and every other row, slice and bit stays 0.
    if (pitch != volumePitch || rowsPerSlice != volume->size[1] || sliceCount != volume->size[2]) {
        repacked = static_cast<uint32_t *>(std::calloc(size_t(volume->maskWordsPerVolume), sizeof(uint32_t)));
        if (!repacked)
            return nullptr;
        const int64_t count = std::min<int64_t>(volume->size[0], pitch);
        for (int32_t z = 0; z < std::min(sliceCount, volume->size[2]); ++z)
            for (int32_t y = 0; y < std::min(rowsPerSlice, volume->size[1]); ++y)
                Tessal::Imaging::forEachBitRangeWord(
                    repacked, volumePitch * (int64_t(z) * volume->size[1] + y), bitmap,
                    pitch * (int64_t(z) * rowsPerSlice + y), count,
                    [](uint32_t &word, uint32_t bits, uint32_t) { word |= bits; });
        words = repacked;
    }
    auto *copy = static_cast<ZqMaskBricks *>(std::calloc(1, sizeof(ZqMaskBricks)));
    bool made = copy != nullptr;
    // Software copies become bricks filled from the volume-layout words; CUDA copies hold a device
    // bitmap in words, marked by deviceType for zqFreeBitmapCopy.
    if (made && type == ZQ_DEVICE_SOFTWARE) {
        made = zqInitMaskBricks(volume, copy) == ZQ_OK;
        if (made)
            zqFillMaskBricks(volume, copy, words);
    } else if (made) {
        copy->words = static_cast<uint32_t *>(zqCudaCopyBitmapToDevice(volume, words));
        copy->deviceType = ZQ_DEVICE_CUDA;
        made = copy->words != nullptr;
    }
    // The repacked block is freed on both outcomes; the copy keeps only its bricks or its device
    // bitmap.
    std::free(repacked);
    if (!made) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

void zqFreeBitmapCopy(ZqMaskBricks *copy)
{
    if (!copy)
        return;
    // The release path is chosen by the deviceType set when the copy was made.
    if (copy->deviceType == ZQ_DEVICE_CUDA)
        zqCudaFreeDeviceBitmap(copy->words);
    else
        zqReleaseMaskBricks(copy);
    std::free(copy);
}
