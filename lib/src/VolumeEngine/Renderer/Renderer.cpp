/*
 * Creates and destroys renderers and manages their layers, each of which binds a volume, its own
 * matrix and up to zqMaxLayerMasks masks addressed by integer ids. A renderer created with a share
 * pointer allocates no layers of its own and releases none when destroyed; most setters return
 * ZQ_INVALID_STATE for it, while adding and removing layers only moves ownLayerCounter. Binding a
 * volume allocates the base mask in slot 0, sets up its octree and link trees and hands device
 * state to the CUDA backend. Adding and removing masks keep the slots packed and report slot moves
 * to that backend.
 */
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Fixed number of clip planes; zqAddClipPlane returns -1 once all are in use.
constexpr int32_t ClipCapacity = 1000;
// The same bit the clip-plane code uses to tell free-list links from slots.
constexpr uint32_t FreeHandleBit = 0x80000000u;

int32_t deviceTypeOf(const ZqVolume *volume)
{
    return volume ? zqGetRenderDeviceType(volume->device) : -1;
}

template <typename T>
T *allocateZeroed(size_t count)
{
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

void freeTables(ZqIntegratedTables &tables)
{
    std::free(tables.opacity);
    std::free(tables.colors);
    tables = {};
}

// A mask record with its zero-filled tables: every value transparent, black.
ZqLayerMask *allocateMask(int32_t id)
{
    auto *mask = allocateZeroed<ZqLayerMask>(1);
    if (!mask)
        return nullptr;
    mask->id = id;
    mask->opacity = allocateZeroed<float>(zqStoredValueCount);
    mask->colors = allocateZeroed<float>(size_t(zqStoredValueCount) * zqColorRowFloats);
    // The integrated tables hold one entry more than the stored values.
    mask->integrated.opacity = allocateZeroed<float>(zqStoredValueCount + 1);
    mask->integrated.colors = allocateZeroed<float>(size_t(zqStoredValueCount + 1) * zqColorRowFloats);
    // On any failed allocation everything is released; the record is zero-filled, so pointers not
    // yet set are null.
    if (!mask->opacity || !mask->colors || !mask->integrated.opacity || !mask->integrated.colors) {
        std::free(mask->opacity);
        std::free(mask->colors);
        freeTables(mask->integrated);
        std::free(mask);
        return nullptr;
    }
    return mask;
}

void destroyMask(ZqLayerMask *mask)
{
    if (!mask)
        return;
    // The octree and bit buffers go before the tables and the record itself.
    zqFreeLayerMask(mask);
    std::free(mask->opacity);
    std::free(mask->colors);
    freeTables(mask->integrated);
    freeTables(mask->stepCorrected);
    std::free(mask);
}

void initLayer(ZqLayer &layer)
{
    // A zero-filled layer: no volume, no masks, identity own matrix, enabled.
    std::memset(&layer, 0, sizeof(layer));
    zqIdentity4(layer.ownMatrix);
    layer.enabled = 1;
}

void releaseLayers(ZqRenderer *renderer)
{
    if (renderer->layers) {
        for (int32_t i = 0; i < renderer->layerCount; ++i)
            zqClearLayer(&renderer->layers[i]);
        std::free(renderer->layers);
    }
    renderer->layers = nullptr;
    renderer->layerCount = 0;
}

bool sharing(const ZqRenderer *renderer)
{
    return renderer->shared != nullptr;
}

// Masks that the bits of another renderer's mask stand in for.
void takeOverBits(ZqLayerMask *mask, const ZqLayerMask *source)
{
    mask->bits = source->bits;
    mask->bricks = source->bricks;
    // The borrowed flag marks bits and bricks as the source's; the octree is taken only when the
    // source has one, else the mask keeps its own.
    mask->flags |= ZQ_MASK_BORROWED;
    if (source->octree) {
        mask->octree = source->octree;
        mask->octreeBorrowed = 1;
    }
}

ZqResult initLayerMask(ZqRenderer *renderer, ZqLayer *layer, int32_t slot, const ZqLayerMask *sharedMask)
{
    if (slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    mask->opacityScale = 1.0f;
    // With octrees turned off, the mask gets neither an octree nor link trees.
    if (renderer->options & ZQ_BIT_NO_OCTREES)
        return ZQ_OK;
    if (sharedMask) {
        takeOverBits(mask, sharedMask);
    } else if (!mask->octree) {
        mask->octree = zqCreateOctree(layer->volume, 1);
        if (!mask->octree)
            return ZQ_OUT_OF_MEMORY;
    }
    return zqAttachLinkTrees(renderer, layer, slot);
}

// Rebuilds the octrees of a layer's visible masks after their volume
// changed; borrowed ones are only marked, their lender rebuilds them.
ZqResult rebuildLayerOctrees(ZqRenderer *renderer, int32_t i)
{
    ZqLayer *layer = &renderer->layers[i];
    for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
        ZqLayerMask *mask = layer->masks[slot];
        if (!mask->octree)
            continue;
        if (!mask->octreeBorrowed) {
            // A hidden own octree is neither rebuilt nor marked, while a borrowed one is marked
            // even when hidden.
            if (mask->flags & ZQ_MASK_HIDDEN)
                continue;
            if (const ZqResult built = zqBuildOctree(renderer, i, slot, nullptr))
                return built;
        }
        zqMarkOctreeChanged(mask, nullptr);
    }
    return ZQ_OK;
}

void removeNewestMasks(ZqLayer *layer, int32_t n)
{
    // Pops from the top of the slots, undoing the newest allocations; nextMaskId is left as it is.
    for (int32_t k = 0; k < n && layer->maskCount > 0; ++k) {
        destroyMask(layer->masks[layer->maskCount - 1]);
        layer->masks[--layer->maskCount] = nullptr;
    }
}

ZqResult bindLayerVolume(ZqRenderer *renderer, int32_t i, ZqVolume *volume, const ZqMask *maskRecord,
                         const ZqLayerMask *sharedMask)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (i < 0 || i >= renderer->layerCount)
        return ZQ_BAD_VALUE;
    ZqLayer *layer = &renderer->layers[i];
    const bool rebind = layer->volume && volume;
    // A new volume on a bound layer must match the old one's size and device.
    if (rebind) {
        for (int a = 0; a < 3; ++a)
            if (volume->size[a] != layer->volume->size[a])
                return ZQ_BAD_VALUE;
        if (volume->device != layer->volume->device)
            return ZQ_BAD_VALUE;
    }
    const bool firstBinding = !layer->volume && volume;
    // Unbinding keeps the masks; the device choice follows layer 0's volume, which is already null
    // when i is 0.
    if (!volume) {
        layer->volume = nullptr;
        const int32_t type = deviceTypeOf(renderer->layers[0].volume);
        if (type == ZQ_DEVICE_CUDA)
            return zqCudaRebuildLayerTables(renderer, i);
        if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL)
            return ZQ_NOT_IMPLEMENTED;
        return ZQ_OK;
    }
    layer->volume = volume;

    // The base mask in slot 0 is allocated on first use and survives unbinding.
    if (layer->maskCount == 0) {
        const ZqResult allocated = zqAllocLayerMasks(renderer, i, 1, nullptr);
        if (allocated != ZQ_OK)
            return allocated;
    }
    // A shared mask can only become the base mask of a layer bound for the first time with no
    // other masks.
    if (sharedMask && !(firstBinding && layer->maskCount == 1))
        return ZQ_INVALID_STATE;

    const int32_t type = deviceTypeOf(volume);
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL) {
        zqCudaReleaseLayer(renderer, i);
        return ZQ_NOT_IMPLEMENTED;
    }
    if (type == ZQ_DEVICE_CUDA) {
        const ZqResult moved = zqCudaBindLayer(renderer, i);
        if (moved != ZQ_OK)
            return moved;
    } else {
        // Off CUDA, the layer's CUDA state and the GL background attachments in glKinds slots 0
        // and 1 are dropped.
        zqCudaReleaseLayer(renderer, i);
        renderer->glBackgroundDepth = nullptr;
        renderer->glBackgroundImage = nullptr;
        renderer->glKinds[0] = 0;
        renderer->glKinds[1] = 0;
    }

    // Only a first binding sets up the base mask's octree and link trees; a rebind keeps them and
    // refreshes the bits and octrees below.
    if (firstBinding) {
        const ZqResult initialised = initLayerMask(renderer, layer, 0, sharedMask);
        if (initialised != ZQ_OK)
            return initialised;
        if (type == ZQ_DEVICE_CUDA)
            zqCudaRebuildLayerTables(renderer, i);
    }
    // A taken-over bit buffer is already the base mask's; otherwise the
    // caller's record (or none) becomes its bits.
    const ZqResult written = sharedMask ? zqRefreshLayerMask(renderer, i, 0) : zqSetLayerMask(renderer, i, 0, maskRecord);
    if (written != ZQ_OK)
        return written;
    return rebuildLayerOctrees(renderer, i);
}

bool validLayerIndex(const ZqRenderer *renderer, int32_t i)
{
    return zqRendererLayer(renderer, i) != nullptr;
}

} // namespace

int32_t zqFindLayerMaskSlot(const ZqLayer *layer, int32_t id)
{
    if (!layer)
        return -1;
    // Linear search by id; -1 when the layer is null or no mask has the id.
    for (int32_t slot = 0; slot < layer->maskCount; ++slot)
        if (layer->masks[slot]->id == id)
            return slot;
    return -1;
}

void zqFreeLayerMask(ZqLayerMask *mask)
{
    if (!mask)
        return;
    zqDropLayerMaskOctree(mask);
    zqFreeLayerMaskBits(mask);
}

void zqClearLayer(ZqLayer *layer)
{
    for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
        destroyMask(layer->masks[slot]);
        layer->masks[slot] = nullptr;
    }
    layer->maskCount = 0;
    // With no masks left, the next mask allocated restarts at id 0.
    layer->nextMaskId = 0;
    zqFreeLinkTree(static_cast<ZqOctreeLinkTree *>(layer->combinedLinkTree));
    layer->combinedLinkTree = nullptr;
    layer->combinedTreeCurrent = 0;
    std::free(layer->nearestScratch);
    layer->nearestScratch = nullptr;
}

ZqRenderer *zqCreateRenderer(ZqRenderer *share)
{
    auto *renderer = allocateZeroed<ZqRenderer>(1);
    if (!renderer)
        return nullptr;
    // The engine lock is set up before any other call.
    zqInitEngineLock();
    zqIdentity4(renderer->modelView);
    zqIdentity4(renderer->projection);
    zqIdentity3(renderer->imageTransform);
    renderer->visibleOpacity = 0.001;
    renderer->opaqueOpacity = 0.999;
    renderer->projectionKind = ZQ_PROJECTION_PARALLEL;
    renderer->renderMode = ZQ_RENDER_COMPOSITE;
    renderer->resampleFactor = 1.0;
    renderer->clipCapacity = ClipCapacity;
    renderer->clipPlanes = allocateZeroed<ZqClipPlane>(ClipCapacity);
    renderer->clipHandles = allocateZeroed<int32_t>(2 * ClipCapacity);
    renderer->slabLow = -std::numeric_limits<float>::infinity();
    renderer->slabHigh = std::numeric_limits<float>::infinity();
    renderer->shared = share;
    renderer->backgroundDepthFormat = ZQ_DEPTH_FLOAT;
    // A partly built renderer goes through zqDestroyRenderer; members not yet set are still zero
    // from calloc.
    if (!renderer->clipPlanes || !renderer->clipHandles) {
        zqDestroyRenderer(renderer);
        return nullptr;
    }
    // Builds the free list 0, 1, ..., 999 with head 0 from calloc; the last link points at
    // ClipCapacity and is never followed, because zqAddClipPlane stops at capacity.
    for (int32_t i = 0; i < ClipCapacity; ++i)
        renderer->clipHandles[2 * i + 1] = int32_t(uint32_t(i + 1) | FreeHandleBit);
    // A shared renderer gets no layers of its own; any other starts with one.
    if (!share && zqResetRendererLayers(renderer, 1) != ZQ_OK) {
        zqDestroyRenderer(renderer);
        return nullptr;
    }
    return renderer;
}

void zqDestroyRenderer(ZqRenderer *renderer)
{
    if (!renderer)
        return;
    zqFreeImageResampleData(&renderer->resample);
    std::free(renderer->savedFrame);
    std::free(renderer->changesMask);
    std::free(renderer->resampledChangesMask);
    std::free(renderer->savedBackgroundImage);
    std::free(renderer->savedBackgroundDepth);
    if (renderer->cudaResources)
        zqCudaReleaseRendererResources(renderer);
    std::free(renderer->curvePoints);
    // A sharing renderer leaves the layers to their owner.
    if (!sharing(renderer))
        releaseLayers(renderer);
    std::free(renderer->clipPlanes);
    std::free(renderer->clipHandles);
    std::free(renderer);
}

void zqSetProgressCallback(ZqRenderer *renderer, ZqProgressCallback callback, void *userData)
{
    renderer->progress = callback;
    renderer->progressUserData = userData;
}

void zqSetRendererThreadPool(ZqRenderer *renderer, ZqThreadPool *pool)
{
    renderer->pool = pool;
}

int32_t zqGetRendererLayerCount(const ZqRenderer *renderer)
{
    return zqLayerOwner(renderer)->layerCount;
}

ZqResult zqSetRendererLayerCount(ZqRenderer *renderer, int32_t n)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    return zqResetRendererLayers(renderer, n);
}

ZqResult zqResetRendererLayers(ZqRenderer *renderer, int32_t n)
{
    if (n < 1)
        return ZQ_BAD_VALUE;
    // Device resources are released before the layers they mirror, and every existing layer is
    // discarded, not only the extra ones.
    if (renderer->cudaResources)
        zqCudaReleaseRendererResources(renderer);
    releaseLayers(renderer);
    if (sharing(renderer))
        return ZQ_OK;
    renderer->layers = allocateZeroed<ZqLayer>(size_t(n));
    if (!renderer->layers)
        return ZQ_OUT_OF_MEMORY;
    for (int32_t i = 0; i < n; ++i)
        initLayer(renderer->layers[i]);
    renderer->layerCount = n;
    return ZQ_OK;
}

// Returns the new layer count, so the new layer's index is one less, or -1 when growing fails,
// with the old array kept.
int32_t zqAddRendererLayer(ZqRenderer *renderer)
{
    // A shared renderer only counts its layers.
    if (sharing(renderer))
        return ++renderer->ownLayerCounter;
    auto *grown = static_cast<ZqLayer *>(std::realloc(renderer->layers, sizeof(ZqLayer) * size_t(renderer->layerCount + 1)));
    if (!grown)
        return -1;
    renderer->layers = grown;
    initLayer(renderer->layers[renderer->layerCount]);
    return ++renderer->layerCount;
}

ZqResult zqRemoveRendererLayer(ZqRenderer *renderer, int32_t i)
{
    const int32_t own = sharing(renderer) ? renderer->ownLayerCounter : renderer->layerCount;
    if (i < 0 || i >= own)
        return ZQ_BAD_VALUE;
    // The last remaining layer cannot be removed.
    if (own == 1)
        return ZQ_INVALID_STATE;
    if (sharing(renderer))
        return ZQ_OK;
    zqClearLayer(&renderer->layers[i]);
    // Later layers move down by one, so every index above i shifts.
    std::memmove(&renderer->layers[i], &renderer->layers[i + 1], sizeof(ZqLayer) * size_t(renderer->layerCount - i - 1));
    --renderer->layerCount;
    // The device slots are indexed as the layers: they move down together.
    if (renderer->cudaResources)
        zqCudaRemoveLayerSlot(renderer, i);
    auto *shrunk = static_cast<ZqLayer *>(std::realloc(renderer->layers, sizeof(ZqLayer) * size_t(renderer->layerCount)));
    // A failed shrink keeps the larger block, which stays valid.
    if (shrunk)
        renderer->layers = shrunk;
    return ZQ_OK;
}

ZqVolume *zqGetLayerVolume(const ZqRenderer *renderer, int32_t i)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    return layer ? layer->volume : nullptr;
}

int32_t zqGetLayerDevice(const ZqRenderer *renderer, int32_t i)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    return layer && layer->volume ? layer->volume->device : -1;
}

int32_t zqFindVolumeLayer(const ZqRenderer *renderer, const ZqVolume *volume)
{
    const ZqRenderer *owner = zqLayerOwner(renderer);
    for (int32_t i = 0; i < owner->layerCount; ++i)
        if (owner->layers[i].volume == volume)
            return i;
    return -1;
}

int32_t zqFindDeviceLayer(const ZqRenderer *renderer, int32_t deviceType)
{
    const ZqRenderer *owner = zqLayerOwner(renderer);
    // Returns the first layer whose bound volume is on that device type, or -1.
    for (int32_t i = 0; i < owner->layerCount; ++i)
        if (owner->layers[i].volume && deviceTypeOf(owner->layers[i].volume) == deviceType)
            return i;
    return -1;
}

ZqResult zqCheckNoSoftwareLayer(const ZqRenderer *renderer)
{
    return zqFindDeviceLayer(renderer, ZQ_DEVICE_SOFTWARE) >= 0 ? ZQ_NOT_SUPPORTED : ZQ_OK;
}

ZqResult zqSetLayerEnabled(ZqRenderer *renderer, int32_t i, int32_t value)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (!validLayerIndex(renderer, i))
        return ZQ_BAD_VALUE;
    renderer->layers[i].enabled = value;
    return ZQ_OK;
}

ZqResult zqGetLayerOwnMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16])
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || !matrix)
        return ZQ_BAD_VALUE;
    std::memcpy(matrix, layer->ownMatrix, sizeof(layer->ownMatrix));
    return ZQ_OK;
}

ZqResult zqSetLayerMatrix(ZqRenderer *renderer, int32_t i, const double matrix[16])
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (!validLayerIndex(renderer, i) || !matrix)
        return ZQ_BAD_VALUE;
    std::memcpy(renderer->layers[i].ownMatrix, matrix, sizeof(renderer->layers[i].ownMatrix));
    // A CUDA layer gets its new matrix uploaded at once.
    if (deviceTypeOf(renderer->layers[i].volume) == ZQ_DEVICE_CUDA)
        return zqCudaUploadLayerMatrix(renderer, i);
    return ZQ_OK;
}

ZqResult zqSetRendererLayer(ZqRenderer *renderer, int32_t i, ZqVolume *volume, const ZqMask *mask)
{
    return bindLayerVolume(renderer, i, volume, mask, nullptr);
}

ZqResult zqSetRendererLayerShared(ZqRenderer *renderer, int32_t i, ZqVolume *volume, const ZqRenderer *other,
                                  int32_t j, int32_t id)
{
    // Binds layer i to the bits, bricks and octree of mask id in layer j of other; both layers
    // must use the same volume.
    if (!other)
        return ZQ_BAD_VALUE;
    const ZqLayer *source = zqRendererLayer(other, j);
    const int32_t slot = zqFindLayerMaskSlot(source, id);
    if (!source || slot < 0)
        return ZQ_BAD_VALUE;
    if (source->volume != volume)
        return ZQ_INVALID_STATE;
    return bindLayerVolume(renderer, i, volume, nullptr, source->masks[slot]);
}

ZqResult zqAllocLayerMasks(ZqRenderer *renderer, int32_t i, int32_t n, int32_t *ids)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (!validLayerIndex(renderer, i) || n <= 0)
        return ZQ_BAD_VALUE;
    ZqLayer *layer = &renderer->layers[i];
    // The limit counts the masks already present.
    if (layer->maskCount + n > zqMaxLayerMasks)
        return ZQ_BAD_VALUE;
    // Ids keep growing while the layer has masks and are not reused: with ids 0, 1, 2 and 1
    // removed, the next mask gets 3; an empty layer restarts at 0.
    const int32_t firstId = layer->maskCount == 0 ? 0 : layer->nextMaskId;
    for (int32_t k = 0; k < n; ++k) {
        ZqLayerMask *mask = allocateMask(firstId + k);
        if (!mask) {
            // Undoes only this call's masks; nextMaskId is not advanced.
            removeNewestMasks(layer, k);
            return ZQ_OUT_OF_MEMORY;
        }
        layer->masks[layer->maskCount++] = mask;
    }
    for (int32_t k = 0; ids && k < n; ++k)
        ids[k] = firstId + k;
    layer->nextMaskId = firstId + n;
    return ZQ_OK;
}

ZqResult zqAddLayerMasks(ZqRenderer *renderer, int32_t i, int32_t n, const ZqMask *const *masks, int32_t *ids)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (!validLayerIndex(renderer, i) || n <= 0 || !ids)
        return ZQ_BAD_VALUE;
    ZqLayer *layer = &renderer->layers[i];
    if (layer->maskCount + n > zqMaxLayerMasks)
        return ZQ_BAD_VALUE;
    // Masks can be added only to a layer with a bound volume.
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    // After allocation the new masks occupy slots first to first+n-1.
    const int32_t first = layer->maskCount;
    const ZqResult allocated = zqAllocLayerMasks(renderer, i, n, ids);
    if (allocated != ZQ_OK)
        return allocated;
    for (int32_t k = 0; k < n; ++k) {
        const ZqResult initialised = initLayerMask(renderer, layer, first + k, nullptr);
        if (initialised != ZQ_OK) {
            // Removes all n new masks, not only the one that failed.
            removeNewestMasks(layer, n);
            return initialised;
        }
    }
    const int32_t type = deviceTypeOf(layer->volume);
    if (type == ZQ_DEVICE_CUDA && zqCudaRebuildLayerTables(renderer, i) != ZQ_OK) {
        removeNewestMasks(layer, n);
        return zqCudaRebuildLayerTables(renderer, i);
    }
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL) {
        removeNewestMasks(layer, n);
        return ZQ_NOT_IMPLEMENTED;
    }
    for (int32_t k = 0; k < n; ++k) {
        const ZqResult set = zqSetLayerMask(renderer, i, ids[k], masks ? masks[k] : nullptr);
        if (set != ZQ_OK)
            return set;
        // Masks without a record get their octree built right after their bits are set.
        if ((!masks || !masks[k]) && layer->masks[first + k]->octree)
            if (const ZqResult built = zqBuildOctree(renderer, i, first + k, nullptr))
                return built;
    }
    layer->combinedTreeCurrent = 0;
    return ZQ_OK;
}

ZqResult zqFreeLayerMaskSlots(ZqRenderer *renderer, int32_t i, int32_t n, const int32_t *ids, int32_t *slotMap)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || n <= 0 || !ids)
        return ZQ_BAD_VALUE;
    bool freed[zqMaxLayerMasks] = {};
    for (int32_t k = 0; k < n; ++k) {
        const int32_t slot = zqFindLayerMaskSlot(layer, ids[k]);
        // Every id is checked before anything is freed: the base mask in slot 0, unknown ids and
        // repeats are all rejected.
        if (slot < 1 || freed[slot])
            return ZQ_BAD_VALUE;
        freed[slot] = true;
    }
    int32_t origin[zqMaxLayerMasks];
    for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
        // origin records which old slot each slot's mask came from, for slotMap.
        origin[slot] = slot;
        if (freed[slot]) {
            destroyMask(layer->masks[slot]);
            layer->masks[slot] = nullptr;
        }
    }
    // Each freed slot takes the highest occupied slot above it.
    int32_t top = layer->maskCount - 1;
    // With five masks and slots 1 and 3 freed, slot 1 takes slot 4's mask, slot 3 is then the top
    // so the loop stops, and slotMap becomes 0, 4, 2.
    for (int32_t slot = 1; slot < layer->maskCount; ++slot) {
        if (layer->masks[slot])
            continue;
        while (top > slot && !layer->masks[top])
            --top;
        if (top <= slot)
            break;
        layer->masks[slot] = layer->masks[top];
        origin[slot] = origin[top];
        layer->masks[top] = nullptr;
    }
    layer->maskCount -= n;
    for (int32_t slot = 0; slotMap && slot < layer->maskCount; ++slot)
        slotMap[slot] = origin[slot];
    auto *combined = static_cast<ZqOctreeLinkTree *>(layer->combinedLinkTree);
    // With fewer than two masks the combined tree is freed.
    if (combined && layer->maskCount < 2) {
        zqFreeLinkTree(combined);
        layer->combinedLinkTree = nullptr;
    }
    // The combined tree keeps its layout; its flags are merged again before
    // the next frame.
    layer->combinedTreeCurrent = 0;
    return ZQ_OK;
}

ZqResult zqRemoveLayerMasks(ZqRenderer *renderer, int32_t i, int32_t n, const int32_t *ids)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (!validLayerIndex(renderer, i))
        return ZQ_BAD_VALUE;
    ZqLayer *layer = &renderer->layers[i];
    // The base mask must stay, so at most maskCount-1 masks can go.
    if (n <= 0 || n > layer->maskCount - 1 || !ids)
        return ZQ_BAD_VALUE;
    int32_t slotMap[zqMaxLayerMasks];
    const ZqResult freed = zqFreeLayerMaskSlots(renderer, i, n, ids, slotMap);
    if (freed != ZQ_OK)
        return freed;
    layer->combinedTreeCurrent = 0;
    const int32_t type = deviceTypeOf(layer->volume);
    if (type == ZQ_DEVICE_CUDA)
        return zqCudaRemapLayerMasks(renderer, i, slotMap, layer->maskCount);
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    return ZQ_OK;
}

int32_t zqGetLayerMaskCount(const ZqRenderer *renderer, int32_t i)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    return layer ? layer->maskCount : -1;
}

ZqResult zqGetLayerMaskIds(const ZqRenderer *renderer, int32_t i, int32_t *ids)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || !ids)
        return ZQ_BAD_VALUE;
    for (int32_t slot = 0; slot < layer->maskCount; ++slot)
        ids[slot] = layer->masks[slot]->id;
    return ZQ_OK;
}

int32_t zqIsLayerMaskVisible(const ZqRenderer *renderer, int32_t i, int32_t id)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    const int32_t slot = zqFindLayerMaskSlot(layer, id);
    // An unknown layer or id reads as not visible.
    return slot >= 0 && !(layer->masks[slot]->flags & ZQ_MASK_HIDDEN);
}

ZqResult zqSetLayerMaskVisible(ZqRenderer *renderer, int32_t i, int32_t id, int32_t visible)
{
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    ZqLayer *layer = zqRendererLayer(renderer, i);
    const int32_t slot = zqFindLayerMaskSlot(layer, id);
    if (slot < 0)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    if (visible) {
        mask->flags &= ~uint32_t(ZQ_MASK_HIDDEN);
    } else {
        // A hidden mask is not rebuilt, so it must have been built once.
        if (mask->octree && !mask->octreeBuilt && !mask->octreeBorrowed) {
            if (const ZqResult built = zqBuildOctree(renderer, i, slot, nullptr))
                return built;
            zqMarkOctreeChanged(mask, nullptr);
        }
        mask->flags |= ZQ_MASK_HIDDEN;
    }
    // Device copies and the combined tree are refreshed after any visibility change.
    mask->deviceCurrent = 0;
    layer->combinedTreeCurrent = 0;
    return ZQ_OK;
}
