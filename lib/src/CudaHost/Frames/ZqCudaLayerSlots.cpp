/*
 * Keeps each layer's CUDA state. ZqCudaRendererState is created lazily in the layer owner's
 * cudaResources and holds a growable ZqCudaLayerSlot array. A slot has the layer's transform rows
 * relative to layer 0, its volume size, and a CudaLayerContext. The context holds two transfer
 * blocks per mask, per-mask bitmaps and per-mask flag bits. Uploads, syncs and removals run on the
 * slot's device through CudaLaunchSite, and most failures free the slot's buffers and unbind it
 * (ordinal -1). Changing the set of masks drops the octrees and clears each mask's flagsCurrent,
 * so occupancy goes up again.
 */
#include "CudaHost/Frames/ZqCudaRendererState.h"

#include "CudaHost/Frames/ZqCudaFrameStart.h"
#include "CudaHost/Frames/ZqCudaInputImages.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaBuffers.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The first three rows of an identity 4 x 4 matrix, stored as a slot's starting transform.
const float identityRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

ZqCudaRendererState *existingState(const ZqRenderer *renderer)
{
    return static_cast<ZqCudaRendererState *>(renderer->cudaResources);
}

const ZqCudaVolumeStorage *layerStorage(const ZqRenderer *renderer, int32_t i)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    return layer && layer->volume ? zqCudaVolumeStorage(layer->volume) : nullptr;
}

// Frees the four device arrays and zeroes the rest of the context. It keeps the volume size, which
// comes from zqCudaSetLayerTransform rather than from an upload.
void freeSlotBuffers(ZqCudaLayerSlot *slot)
{
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLayerContext &c = slot->context;
    cuda->free(const_cast<uint8_t *>(c.tablesA));
    cuda->free(const_cast<uint8_t *>(c.tablesB));
    cuda->free(const_cast<uint16_t *>(c.octrees));
    cuda->free(const_cast<uint32_t *>(c.bitmaps));
    const uint16_t sx = c.sizeX, sy = c.sizeY, sz = c.sizeZ;
    c = CudaLayerContext{};
    c.sizeX = sx;
    c.sizeY = sy;
    c.sizeZ = sz;
}

// Sets or clears bit m in each set. m must be below 32 for the shift.
void updateMaskFlags(CudaLayerContext &c, const ZqLayerMask *mask, int32_t m)
{
    const uint32_t bit = 1u << m;
    auto put = [bit](uint32_t &set, bool on) { set = on ? (set | bit) : (set & ~bit); };
    put(c.unlitSet, mask->flags & ZQ_MASK_LIGHT_UNLIT);
    put(c.litSet, mask->flags & (ZQ_MASK_LIGHT_DIFFUSE | ZQ_MASK_LIGHT_SPECULAR));
    put(c.hiddenSet, mask->flags & ZQ_MASK_HIDDEN);
    put(c.thresholdSet, mask->gradientThreshold > 0.0f);
}

// Truncates to an integer and clamps to 65535: 2.7 gives 2. Values below 1 give 0, and so does
// NaN, which fails the >= test.
uint32_t scaleHalf(float value)
{
    if (!(value >= 1.0f))
        return 0;
    return uint32_t(std::min(value, 65535.0f));
}

// One transfer block from a mask's integrated tables: opacity integrals, then
// lanes 1-3 of each colour kind, entry v + 1 for value v, last entry a guard.
void fillBlock(std::vector<uint8_t> &block, const ZqIntegratedTables &tables, uint32_t scale)
{
    std::memcpy(block.data(), &scale, 4);
    auto *opacity = reinterpret_cast<float *>(block.data() + zqCudaTransferOpacityOffset);
    const size_t entries = size_t(zqStoredValueCount) + 1;
    std::memcpy(opacity, tables.opacity, entries * sizeof(float));
    opacity[entries] = opacity[entries - 1];
    for (int k = 0; k < 3; ++k) {
        auto *colour = reinterpret_cast<float *>(block.data() + zqCudaTransferColourOffset
                                                 + size_t(k) * zqCudaTransferEntries * 12);
        for (size_t e = 0; e < entries; ++e)
            for (int c = 0; c < 3; ++c)
                colour[3 * e + c] = tables.colors[e * zqColorRowFloats + 4 * k + 1 + c];
        for (int c = 0; c < 3; ++c)
            colour[3 * entries + c] = colour[3 * (entries - 1) + c];
    }
}

ZqResult uploadTables(ZqCudaLayerSlot *slot, const ZqLayerMask *mask, int32_t m)
{
    // A mask with no integrated tables uploads nothing and keeps its flag bits.
    if (!mask->integrated.opacity || !mask->integrated.colors)
        return ZQ_OK;
    std::vector<uint8_t> block;
    try {
        block.assign(zqCudaTransferBlockBytes, 0);
    } catch (...) {
        return ZQ_OUT_OF_MEMORY;
    }
    CudaRuntime *cuda = zqCudaRuntime();
    // Gradient threshold x 16 goes in the high half and shininess x 255 in the low half: a
    // threshold of 0.5 and a shininess of 0.2 give (8 << 16) | 51.
    const uint32_t scale = (scaleHalf(mask->gradientThreshold * 16.0f) << 16) | scaleHalf(mask->shininess * 255.0f);
    CudaLayerContext &c = slot->context;
    // Mask m's block starts at m x zqCudaTransferBlockBytes in both table arrays.
    const size_t offset = size_t(m) * zqCudaTransferBlockBytes;
    fillBlock(block, mask->integrated, scale);
    if (cuda->memcpy(const_cast<uint8_t *>(c.tablesA) + offset, block.data(), block.size(),
                     CudaCopyKind::HostToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // Without a step exponent or step-corrected tables, table B receives the same block as table
    // A.
    const bool stepped = mask->stepExponent != 0 && mask->stepCorrected.opacity && mask->stepCorrected.colors;
    if (stepped)
        fillBlock(block, mask->stepCorrected, scale);
    if (cuda->memcpy(const_cast<uint8_t *>(c.tablesB) + offset, block.data(), block.size(),
                     CudaCopyKind::HostToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // The flag bits change only after both blocks went up.
    updateMaskFlags(c, mask, m);
    return ZQ_OK;
}

ZqResult uploadBitmap(ZqCudaLayerSlot *slot, const ZqVolume *volume, const ZqLayerMask *mask, int32_t m)
{
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLayerContext &c = slot->context;
    const uint32_t bit = 1u << m;
    // The mask's bit tracks whether it has a bitmap. When no mask has one, the bitmap array is
    // freed.
    c.bitmapSet = mask->bits ? (c.bitmapSet | bit) : (c.bitmapSet & ~bit);
    if (!c.bitmapSet) {
        cuda->free(const_cast<uint32_t *>(c.bitmaps));
        c.bitmaps = nullptr;
        return ZQ_OK;
    }
    if (!mask->bits)
        return ZQ_OK;
    c.bitmapWords = uint64_t(volume->maskWordsPerVolume);
    const size_t maskBytes = size_t(c.bitmapWords) * 4;
    if (!c.bitmaps) {
        void *words = nullptr;
        // Allocated on the first mask that has bits, with room for max(maskCount, m + 1) masks.
        if (cuda->malloc(&words, maskBytes * size_t(std::max<int32_t>(c.maskCount, m + 1))) != CUDA_SUCCESS)
            return ZQ_OUT_OF_MEMORY;
        c.bitmaps = static_cast<uint32_t *>(words);
    }
    // Mask m's words start at m x bitmapWords.
    if (cuda->memcpy(const_cast<uint32_t *>(c.bitmaps) + size_t(m) * c.bitmapWords, mask->bits, maskBytes,
                     CudaCopyKind::HostToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

// The slot's occupancy words are gone: each mask's go up again before the
// next frame.
void markOctreesStale(ZqLayer *layer)
{
    for (int32_t m = 0; m < layer->maskCount; ++m)
        layer->masks[m]->flagsCurrent = 0;
}

void dropOctrees(CudaLayerContext &c)
{
    zqCudaRuntime()->free(const_cast<uint16_t *>(c.octrees));
    c.octrees = nullptr;
    c.octreeNodeCount = 0;
}

ZqResult uploadOneMask(ZqCudaLayerSlot *slot, ZqLayer *layer, int32_t m)
{
    ZqLayerMask *mask = layer->masks[m];
    if (const ZqResult tables = uploadTables(slot, mask, m))
        return tables;
    if (const ZqResult bitmap = uploadBitmap(slot, layer->volume, mask, m))
        return bitmap;
    // Marked current only after both the tables and the bitmap went up.
    mask->deviceCurrent = 1;
    return ZQ_OK;
}

} // namespace

ZqCudaRendererState *zqCudaRendererState(ZqRenderer *renderer)
{
    // calloc zeroes the state, so every pointer starts null and every count at zero. When it
    // fails, null is returned.
    if (!renderer->cudaResources)
        renderer->cudaResources = std::calloc(1, sizeof(ZqCudaRendererState));
    return existingState(renderer);
}

// Slots live on the layer owner. i must be below the owner's layerCount.
ZqCudaLayerSlot *zqCudaLayerSlot(const ZqRenderer *renderer, int32_t i)
{
    auto *owner = const_cast<ZqRenderer *>(zqLayerOwner(renderer));
    if (i < 0 || i >= owner->layerCount)
        return nullptr;
    ZqCudaRendererState *state = zqCudaRendererState(owner);
    if (!state)
        return nullptr;
    // Grows to the owner's full layerCount at once, with new slots unbound and holding the
    // identity rows. realloc can move the array, so slot pointers from earlier calls become stale.
    if (i >= state->slotCount) {
        auto *grown = static_cast<ZqCudaLayerSlot *>(
            std::realloc(state->slots, sizeof(ZqCudaLayerSlot) * size_t(owner->layerCount)));
        if (!grown)
            return nullptr;
        for (int32_t k = state->slotCount; k < owner->layerCount; ++k) {
            grown[k] = ZqCudaLayerSlot{};
            grown[k].ordinal = -1;
            std::memcpy(grown[k].matrix, identityRows, sizeof identityRows);
        }
        state->slots = grown;
        state->slotCount = owner->layerCount;
    }
    return &state->slots[i];
}

// The device of the first enabled layer that has storage, or -1 when none has.
int32_t zqCudaFirstLayerOrdinal(const ZqRenderer *renderer)
{
    const ZqRenderer *owner = zqLayerOwner(renderer);
    for (int32_t i = 0; i < owner->layerCount; ++i)
        if (owner->layers[i].enabled)
            if (const ZqCudaVolumeStorage *storage = layerStorage(renderer, i))
                return storage->ordinal;
    return -1;
}

ZqResult zqCudaSetLayerTransform(ZqRenderer *renderer, int32_t i)
{
    ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, i);
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!slot || !layer)
        return ZQ_BAD_VALUE;
    double own[16], first[16], product[16];
    // The product of the inverted own matrix and layer 0's matrix, ordered as zqMultiplyMatrix4
    // takes them; its first 12 entries are kept. If any step fails, the slot keeps its old rows.
    if (zqGetLayerMatrix(renderer, i, own) == ZQ_OK && zqInvertMatrix4(own) == ZQ_OK
        && zqGetLayerMatrix(renderer, 0, first) == ZQ_OK) {
        zqMultiplyMatrix4(product, own, first);
        for (int k = 0; k < 12; ++k)
            slot->matrix[k] = float(product[k]);
    }
    if (layer->volume) {
        // The volume's size, narrowed to 16 bits.
        slot->context.sizeX = uint16_t(layer->volume->size[0]);
        slot->context.sizeY = uint16_t(layer->volume->size[1]);
        slot->context.sizeZ = uint16_t(layer->volume->size[2]);
    }
    return ZQ_OK;
}

void zqCudaReleaseLayerSlot(ZqRenderer *renderer, int32_t i)
{
    const ZqRenderer *owner = zqLayerOwner(renderer);
    const ZqCudaRendererState *state = existingState(owner);
    if (!state || i < 0 || i >= state->slotCount)
        return;
    ZqCudaLayerSlot *slot = &state->slots[i];
    if (slot->ordinal < 0)
        return;
    // Freed on the slot's own device. An unbound slot has nothing to free.
    CudaLaunchSite site(zqCudaRuntime(), slot->ordinal);
    freeSlotBuffers(slot);
    slot->ordinal = -1;
}

ZqResult zqCudaUploadLayer(ZqRenderer *renderer, int32_t i)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, i);
    if (!layer || !slot)
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = layer->volume ? zqCudaVolumeStorage(layer->volume) : nullptr;
    if (!storage)
        return ZQ_INVALID_STATE;
    // Everything below runs on the volume's device, and a failed selection is returned as is.
    CudaLaunchSite site(zqCudaRuntime(), storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    // Old buffers go first, so a layer rebound to a new device never keeps memory on the old one.
    freeSlotBuffers(slot);
    slot->ordinal = storage->ordinal;
    const int32_t count = layer->maskCount;
    if (count > 0) {
        CudaRuntime *cuda = zqCudaRuntime();
        void *a = nullptr, *b = nullptr;
        const size_t bytes = zqCudaTransferBlockBytes * size_t(count);
        // If the first allocation fails, a is null and the free is harmless. If only the second
        // fails, a is freed here.
        if (cuda->malloc(&a, bytes) != CUDA_SUCCESS || cuda->malloc(&b, bytes) != CUDA_SUCCESS) {
            cuda->free(a);
            freeSlotBuffers(slot);
            slot->ordinal = -1;
            return ZQ_OUT_OF_MEMORY;
        }
        slot->context.tablesA = static_cast<uint8_t *>(a);
        slot->context.tablesB = static_cast<uint8_t *>(b);
    }
    // Set before the per-mask uploads, since uploadBitmap sizes its array from maskCount.
    slot->context.maskCount = uint16_t(count);
    for (int32_t m = 0; m < count; ++m)
        if (const ZqResult uploaded = uploadOneMask(slot, layer, m)) {
            freeSlotBuffers(slot);
            slot->ordinal = -1;
            return uploaded;
        }
    // Synchronizing brings copy errors to light before the slot counts as uploaded.
    if (site.synchronize() != ZQ_OK) {
        freeSlotBuffers(slot);
        slot->ordinal = -1;
        return ZQ_DEVICE_ERROR;
    }
    markOctreesStale(layer);
    return ZQ_OK;
}

ZqResult zqCudaUploadMask(ZqRenderer *renderer, int32_t i, int32_t m)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, i);
    if (!layer || !slot || m < 0 || m >= layer->maskCount)
        return ZQ_BAD_VALUE;
    // An unbound slot, or a mask past the uploaded count, needs the whole layer uploaded.
    if (slot->ordinal < 0 || m >= slot->context.maskCount)
        return zqCudaUploadLayer(renderer, i);
    CudaLaunchSite site(zqCudaRuntime(), slot->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    if (const ZqResult uploaded = uploadOneMask(slot, layer, m))
        return uploaded;
    return site.synchronize();
}

ZqResult zqCudaSyncLayerMasks(ZqRenderer *renderer, int32_t i)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, i);
    if (!layer || !slot)
        return ZQ_BAD_VALUE;
    const int32_t before = slot->context.maskCount, now = layer->maskCount;
    // An unbound slot, or a count going from or to zero, is uploaded whole. An unchanged count
    // needs nothing.
    if (slot->ordinal < 0 || before == 0 || now == 0)
        return zqCudaUploadLayer(renderer, i);
    if (before == now)
        return ZQ_OK;
    CudaLaunchSite site(zqCudaRuntime(), slot->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    CudaLayerContext &c = slot->context;
    void *a = const_cast<uint8_t *>(c.tablesA), *b = const_cast<uint8_t *>(c.tablesB);
    const ZqResult resizedA = zqCudaResizeBuffer(&a, zqCudaTransferBlockBytes * before, zqCudaTransferBlockBytes * now);
    c.tablesA = static_cast<uint8_t *>(a);
    // Table B is resized only when table A was. Each pointer is stored back even on failure, so
    // freeSlotBuffers frees what is current.
    const ZqResult resizedB = resizedA ? resizedA
                                       : zqCudaResizeBuffer(&b, zqCudaTransferBlockBytes * before,
                                                            zqCudaTransferBlockBytes * now);
    c.tablesB = static_cast<uint8_t *>(b);
    ZqResult result = resizedA ? resizedA : resizedB;
    if (result == ZQ_OK && c.bitmaps) {
        void *words = const_cast<uint32_t *>(c.bitmaps);
        result = zqCudaResizeBuffer(&words, size_t(c.bitmapWords) * 4 * before, size_t(c.bitmapWords) * 4 * now);
        c.bitmaps = static_cast<uint32_t *>(words);
        // Bits past the new count are cleared: shrinking to 3 masks keeps only 0b111.
        if (now < before)
            c.bitmapSet &= (now >= 32 ? ~0u : (1u << now) - 1u);
    }
    if (result != ZQ_OK) {
        freeSlotBuffers(slot);
        slot->ordinal = -1;
        return result;
    }
    // Only the masks from before up to now are uploaded, since the others kept their blocks
    // through the resize.
    c.maskCount = uint16_t(now);
    dropOctrees(c);
    markOctreesStale(layer);
    for (int32_t m = before; m < now; ++m)
        if (const ZqResult uploaded = uploadOneMask(slot, layer, m))
            return uploaded;
    return site.synchronize();
}

ZqResult zqCudaRemoveLayerMasks(ZqRenderer *renderer, int32_t i, const int32_t *kept, int32_t count)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, i);
    if (!layer || !slot || count < 0 || (count > 0 && !kept))
        return ZQ_BAD_VALUE;
    if (slot->ordinal < 0 || slot->context.maskCount == 0)
        return zqCudaUploadLayer(renderer, i);
    CudaLaunchSite site(zqCudaRuntime(), slot->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    CudaLayerContext &c = slot->context;
    const int32_t before = c.maskCount;
    void *a = const_cast<uint8_t *>(c.tablesA), *b = const_cast<uint8_t *>(c.tablesB);
    // Rebuilds each per-mask array from the kept list.
    ZqResult result = zqCudaRebuildBuffer(&a, 0, zqCudaTransferBlockBytes, before, kept, count);
    c.tablesA = static_cast<uint8_t *>(a);
    if (result == ZQ_OK)
        result = zqCudaRebuildBuffer(&b, 0, zqCudaTransferBlockBytes, before, kept, count);
    c.tablesB = static_cast<uint8_t *>(b);
    if (result == ZQ_OK && c.bitmaps) {
        void *words = const_cast<uint32_t *>(c.bitmaps);
        result = zqCudaRebuildBuffer(&words, 0, size_t(c.bitmapWords) * 4, before, kept, count);
        c.bitmaps = static_cast<uint32_t *>(words);
    }
    if (result != ZQ_OK) {
        freeSlotBuffers(slot);
        slot->ordinal = -1;
        return result;
    }
    // kept[k] is the old index that becomes mask k. With kept = {2, 0}, old bitmap bit 2 becomes
    // bit 0 and old bit 0 becomes bit 1.
    const uint32_t oldBitmaps = c.bitmapSet;
    c.maskCount = uint16_t(count);
    dropOctrees(c);
    markOctreesStale(layer);
    c.bitmapSet = c.unlitSet = c.litSet = c.hiddenSet = c.thresholdSet = 0;
    for (int32_t k = 0; k < count; ++k) {
        if ((oldBitmaps >> kept[k]) & 1u)
            c.bitmapSet |= 1u << k;
        // The flag bits are rebuilt from the layer's masks, for positions the layer still has.
        if (k < layer->maskCount)
            updateMaskFlags(c, layer->masks[k], k);
    }
    return ZQ_OK;
}

// The engine's hooks.

void zqCudaReleaseRendererResources(ZqRenderer *renderer)
{
    // The frame buffers and GL registrations are freed first, then the previous background on the
    // first layer's device, then each bound slot on its own device. Finally the host memory is
    // freed, leaving cudaResources null.
    ZqCudaRendererState *state = existingState(renderer);
    if (!state)
        return;
    zqCudaReleaseFrameBuffers(renderer);
    const int32_t ordinal = zqCudaFirstLayerOrdinal(renderer);
    {
        CudaLaunchSite site(zqCudaRuntime(), std::max(ordinal, 0));
        zqCudaUnregisterGLObjects(state);
        zqCudaFree(state->previousColour);
        zqCudaFree(state->previousDepth);
    }
    for (int32_t k = 0; k < state->slotCount; ++k)
        if (state->slots[k].ordinal >= 0) {
            CudaLaunchSite site(zqCudaRuntime(), state->slots[k].ordinal);
            freeSlotBuffers(&state->slots[k]);
        }
    std::free(state->slots);
    std::free(state);
    renderer->cudaResources = nullptr;
}

ZqResult zqCudaBindLayer(ZqRenderer *renderer, int32_t i)
{
    ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, i);
    const ZqCudaVolumeStorage *storage = layerStorage(renderer, i);
    if (!slot)
        return ZQ_OUT_OF_MEMORY;
    if (!storage)
        return ZQ_INVALID_STATE;
    // A move to another device unbinds the slot and resets its rows. The device is selected for
    // later work, but nothing is uploaded here.
    if (slot->ordinal != storage->ordinal) {
        zqCudaReleaseLayerSlot(renderer, i);
        std::memcpy(slot->matrix, identityRows, sizeof identityRows);
        slot->ordinal = storage->ordinal;
        zqCudaRuntime()->setDevice(storage->ordinal);
    }
    return zqCudaSetLayerTransform(renderer, i);
}

ZqResult zqCudaRebuildLayerTables(ZqRenderer *renderer, int32_t i)
{
    // A layer without device storage has nothing to rebuild, so its slot is released instead.
    if (!layerStorage(renderer, i)) {
        zqCudaReleaseLayer(renderer, i);
        return ZQ_OK;
    }
    if (const ZqResult transformed = zqCudaSetLayerTransform(renderer, i))
        return transformed;
    return zqCudaUploadLayer(renderer, i);
}

void zqCudaReleaseLayer(ZqRenderer *renderer, int32_t i)
{
    zqCudaReleaseLayerSlot(renderer, i);
}

void zqCudaRemoveLayerSlot(ZqRenderer *renderer, int32_t i)
{
    ZqCudaRendererState *state = existingState(zqLayerOwner(renderer));
    if (!state || i < 0 || i >= state->slotCount)
        return;
    zqCudaReleaseLayerSlot(renderer, i);
    // Later slots move down by one, so slot indices keep matching layer indices.
    std::memmove(&state->slots[i], &state->slots[i + 1], sizeof(ZqCudaLayerSlot) * size_t(state->slotCount - i - 1));
    --state->slotCount;
    // Slots map from layer 0's voxels: a new layer 0 moves them all.
    if (i == 0)
        zqCudaUploadLayerMatrix(renderer, 0);
}

ZqResult zqCudaUploadLayerMatrix(ZqRenderer *renderer, int32_t i)
{
    // Every slot maps from layer 0's voxels, so a new layer 0 moves them all.
    const ZqRenderer *owner = zqLayerOwner(renderer);
    // Only layer 0's matrix is the reference for every slot, so any other layer changes only its
    // own rows.
    if (i != 0)
        return zqCudaSetLayerTransform(renderer, i);
    for (int32_t k = 0; k < owner->layerCount; ++k)
        if (const ZqResult result = zqCudaSetLayerTransform(renderer, k))
            return result;
    return ZQ_OK;
}

ZqResult zqCudaRemapLayerMasks(ZqRenderer *renderer, int32_t i, const int32_t *slotMap, int32_t count)
{
    return zqCudaRemoveLayerMasks(renderer, i, slotMap, count);
}

ZqResult zqCudaSynchronize(ZqRenderer *renderer, int32_t i)
{
    // Called after tables were integrated anew: the mask count follows the
    // layer, and every mask's tables go up again on its next preparation.
    if (const ZqResult synced = zqCudaSyncLayerMasks(renderer, i))
        return synced;
    ZqLayer *layer = zqRendererLayer(renderer, i);
    for (int32_t m = 0; layer && m < layer->maskCount; ++m)
        layer->masks[m]->deviceCurrent = 0;
    return ZQ_OK;
}

ZqResult zqCudaUploadLayerMask(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    return zqCudaUploadMask(renderer, i, slot);
}

