/*
 * Fills the level-0 leaves of an octree on a volume's device, and uploads octree flag tables into
 * a layer's device context. zqCudaFillOctreeLeaves copies the whole host leaf level to the device,
 * launches a fill kernel over a node box and copies the level back. zqCudaBuildOctreeLevel0 wraps
 * it for one mask of a layer, putting the mask's bits on the device for the length of the call.
 * zqCudaUploadOctreeFlags builds a flag table on the host. It then writes the table's header and
 * the slot's word area into one device buffer kept in the layer's context for all of its masks,
 * created on first use.
 */
#include "CudaHost/Sites/ZqCudaOctree.h"

#include "CudaHost/Kernels/OctreeKernelCores.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/OctreeKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cstdlib>

// The leaves are copied as raw bytes in both directions, so both node types must be the same size.
static_assert(sizeof(CudaOctreeNode) == sizeof(OctreeNode), "leaves cross to the device unchanged");

ZqResult zqCudaFillOctreeLeaves(const ZqVolume *volume, const uint32_t *deviceBitmap, OctreeNode *leaves,
                                const int32_t leafCounts[3], const int32_t nodeBox[6], int32_t margin)
{
    if (!volume || !leaves || !leafCounts || !nodeBox || margin < 0)
        return ZQ_BAD_VALUE;
    // Each box bound must lie within the leaf counts; an inverted box still passes here.
    for (int a = 0; a < 3; ++a)
        if (leafCounts[a] <= 0 || nodeBox[a] < 0 || nodeBox[a + 3] >= leafCounts[a])
            return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    // A box empty along x or y launches nothing; the kernel drops empty z itself.
    if (nodeBox[3] < nodeBox[0] || nodeBox[4] < nodeBox[1])
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // The whole level crosses to the device and back, even for a small box.
    const size_t bytes = size_t(leafCounts[0]) * size_t(leafCounts[1]) * size_t(leafCounts[2]) * sizeof(OctreeNode);
    void *nodes = site.allocate(bytes);
    if (!nodes)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(nodes, leaves, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    CudaTextureHandle texture = storage->textureB;
    dim3 size(unsigned(volume->size[0]), unsigned(volume->size[1]), unsigned(volume->size[2]));
    dim3 counts(static_cast<unsigned>(leafCounts[0]), static_cast<unsigned>(leafCounts[1]), static_cast<unsigned>(leafCounts[2]));
    dim3 first(static_cast<unsigned>(nodeBox[0]), static_cast<unsigned>(nodeBox[1]), static_cast<unsigned>(nodeBox[2]));
    dim3 last(static_cast<unsigned>(nodeBox[3]), static_cast<unsigned>(nodeBox[4]), static_cast<unsigned>(nodeBox[5]));
    void *arguments[] = {&texture, &size, &counts, &first, &last, &deviceBitmap, &nodes, &margin};
    // The grid starts at the box's first node and covers what is left of the level.
    const dim3 grid((counts.x - first.x - 1) / 8 + 1, (counts.y - first.y - 1) / 8 + 1);
    if (const ZqResult launched = site.launch(fillOctreeNodeKernelDescriptor, grid, dim3(8, 8), arguments))
        return launched;
    if (cuda->memcpy(leaves, nodes, bytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaBuildOctreeLevel0(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t nodeBox[6])
{
    ZqLayer *layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    if (!layer || slot < 0 || slot >= layer->maskCount || !layer->masks[slot])
        return ZQ_BAD_VALUE;
    const ZqLayerMask *mask = layer->masks[slot];
    auto *octree = static_cast<ZqOctree *>(mask->octree);
    if (!octree || !layer->volume)
        return ZQ_INVALID_STATE;
    // The mask's bits go to the device for the fill and leave with it.
    uint32_t *bitmap = nullptr;
    // A mask without bits passes a null bitmap to the fill. A failed copy gives ZQ_OUT_OF_MEMORY.
    if (mask->bits && !(bitmap = zqCudaCopyWordsToDevice(layer->volume, mask->bits)))
        return ZQ_OUT_OF_MEMORY;
    const ZqResult result = zqCudaFillOctreeLeaves(layer->volume, bitmap, octree->levels[0], octree->levelSizes[0],
                                                   nodeBox, octree->margin);
    // The device copy of the bits is freed whatever the fill returned.
    zqCudaFree(bitmap);
    return result;
}

ZqResult zqCudaUploadOctreeFlags(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *counts)
{
    ZqLayer *layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    if (!layer || slot < 0 || slot >= layer->maskCount || !layer->masks[slot] || !counts)
        return ZQ_BAD_VALUE;
    const auto *octree = static_cast<const ZqOctree *>(layer->masks[slot]->octree);
    ZqCudaLayerSlot *deviceSlot = zqCudaLayerSlot(renderer, i);
    const ZqCudaVolumeStorage *storage = layer->volume ? zqCudaVolumeStorage(layer->volume) : nullptr;
    if (!deviceSlot || !storage)
        return ZQ_INVALID_STATE;
    // A mask without an octree has nothing to upload.
    if (!octree)
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // One header and level table, then one word area per mask: mask m's at H + m * 2W.
    const int64_t words = zqOctreeNodeCount(octree);
    // Each node takes 2 bytes of words, and the rest of the byte size is the header. For example,
    // 1000 nodes in 2600 bytes give a 600-byte header, and mask 2's area then starts at 600 + 2 *
    // 2000 = 4600.
    const int64_t header = zqOctreeByteSize(octree) - 2 * words;
    CudaLayerContext &context = deviceSlot->context;
    if (!context.octrees) {
        void *buffer = nullptr;
        // Room for every mask a layer can have: masks added later keep their place.
        const size_t bytes = size_t(header + int64_t(zqMaxLayerMasks) * 2 * words);
        // The buffer is taken straight from the runtime, not from the site, so it stays in the
        // context after this call. It is sized by the octree of the first call.
        if (cuda->malloc(&buffer, bytes) != CUDA_SUCCESS)
            return ZQ_OUT_OF_MEMORY;
        context.octrees = static_cast<const uint16_t *>(buffer);
        context.octreeNodeCount = uint32_t(words);
    }
    uint8_t *table = zqCreateOctreeFlagTable(octree);
    if (!table)
        return ZQ_OUT_OF_MEMORY;
    // The table's flags are filled from counts.
    zqFillOctreeFlagTable(table, octree, counts);
    auto *device = reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(context.octrees));
    ZqResult result = ZQ_OK;
    // Each call rewrites the shared header but only this slot's word area.
    if (cuda->memcpy(device, table, size_t(header), CudaCopyKind::HostToDevice) != CUDA_SUCCESS
        || cuda->memcpy(device + header + int64_t(slot) * 2 * words, table + header, size_t(2 * words),
                        CudaCopyKind::HostToDevice)
            != CUDA_SUCCESS)
        result = ZQ_DEVICE_ERROR;
    if (result == ZQ_OK)
        result = site.synchronize();
    // The table is released with std::free, so zqCreateOctreeFlagTable's memory has to come from
    // malloc.
    std::free(table);
    return result;
}
