/*
 * Runs the octree's device side for one mask of a layer. zqCudaBuildOctreeLevel0 uploads the
 * finest node level, and the mask's bitmap when it has one. It then lets the fill kernel rewrite
 * the nodes inside a node box against the volume's texture and copies the level back into the host
 * octree. zqCudaUploadOctreeFlags builds the host flag table from per-node counts and writes it to
 * the layer's device context, whose buffer keeps one shared header and then one area per mask
 * slot.
 */
#include "CudaHost/Frames/ZqCudaRendererState.h"

#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cstdlib>
#include <cstring>

ZqResult zqCudaBuildOctreeLevel0(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t nodeBox[6])
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    // A missing layer or a slot outside its masks is a bad value; a mask without an octree, or a
    // volume without device storage, is a wrong state instead.
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    const ZqLayerMask *mask = layer->masks[slot];
    auto *octree = static_cast<ZqOctree *>(mask->octree);
    const ZqCudaVolumeStorage *storage = layer->volume ? zqCudaVolumeStorage(layer->volume) : nullptr;
    if (!octree || !storage)
        return ZQ_INVALID_STATE;
    // nodeBox holds the inclusive first x, y, z and then the last x, y, z; a box with any first
    // past its last is empty and succeeds without touching the device.
    for (int a = 0; a < 3; ++a)
        if (nodeBox[a] > nodeBox[3 + a])
            return ZQ_OK;
    // Selecting the storage's device first puts the allocations and the launch below on the device
    // that holds the volume's texture.
    CudaLaunchSite site(zqCudaRuntime(), storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    CudaRuntime *cuda = zqCudaRuntime();
    const int32_t *n = octree->levelSizes[0];
    // The whole level-0 grid is copied up and back, not only the box; a 16×16×8 grid is 2048
    // nodes.
    const size_t bytes = size_t(n[0]) * n[1] * n[2] * sizeof(OctreeNode);
    void *leaves = site.allocate(bytes);
    if (!leaves)
        return ZQ_OUT_OF_MEMORY;
    // The mask's cut voxels count as 0: its bits go up for the kernel.
    const uint32_t *bitmap = nullptr;
    if (mask->bits) {
        bitmap = static_cast<const uint32_t *>(site.allocate(size_t(layer->volume->maskWordsPerVolume) * 4));
        if (!bitmap)
            return ZQ_OUT_OF_MEMORY;
        if (cuda->memcpy(const_cast<uint32_t *>(bitmap), mask->bits, size_t(layer->volume->maskWordsPerVolume) * 4,
                         CudaCopyKind::HostToDevice)
            != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    }
    if (cuda->memcpy(leaves, octree->levels[0], bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    dim3 size{unsigned(layer->volume->size[0]), unsigned(layer->volume->size[1]), unsigned(layer->volume->size[2])};
    dim3 counts{unsigned(n[0]), unsigned(n[1]), unsigned(n[2])};
    dim3 first{unsigned(nodeBox[0]), unsigned(nodeBox[1]), unsigned(nodeBox[2])};
    dim3 last{unsigned(nodeBox[3]), unsigned(nodeBox[4]), unsigned(nodeBox[5])};
    CudaTextureHandle texture = storage->textureB;
    int32_t margin = octree->margin;
    // The launch takes the kernel parameters as pointers to these locals, so this order has to
    // match the kernel's parameter list.
    void *arguments[] = {&texture, &size, &counts, &first, &last, &bitmap, &leaves, &margin};
    const dim3 block(8, 8, 1);
    // The grid has one thread per node in x and y, rounded up to 8×8 blocks, with z not split
    // across the grid. A box from x 0 to 16 spans 17 nodes and gets 16/8+1 = 3 blocks.
    const dim3 grid(unsigned(nodeBox[3] - nodeBox[0]) / 8 + 1, unsigned(nodeBox[4] - nodeBox[1]) / 8 + 1, 1);
    if (site.launch(fillOctreeNodeKernelDescriptor, grid, block, arguments) != ZQ_OK)
        return ZQ_DEVICE_ERROR;
    // The host level is overwritten only after a successful launch; any earlier failure leaves it
    // as it was.
    if (cuda->memcpy(octree->levels[0], leaves, bytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaUploadOctreeFlags(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *counts)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    // counts is required; a mask with no octree has no flags to upload and succeeds.
    if (!layer || slot < 0 || slot >= layer->maskCount || !counts)
        return ZQ_BAD_VALUE;
    const auto *octree = static_cast<const ZqOctree *>(layer->masks[slot]->octree);
    if (!octree)
        return ZQ_OK;
    ZqCudaLayerSlot *device = zqCudaLayerSlot(renderer, i);
    if (!device || !layer->volume)
        return ZQ_INVALID_STATE;
    // The layer is uploaded first when it has no device yet or its device context holds too few
    // masks for slot, so the mask area written below exists.
    if (device->ordinal < 0 || slot >= device->context.maskCount)
        if (const ZqResult uploaded = zqCudaUploadLayer(renderer, i))
            return uploaded;
    const int64_t words = zqOctreeNodeCount(octree);
    // Fewer than four levels: nothing coarse enough to skip by.
    if (words == 0)
        return ZQ_OK;
    // The table is a header shared by all masks followed by two bytes per node. With 100 nodes in
    // a 260-byte table, the header is 60 bytes and each mask's area is 200.
    const size_t header = size_t(zqOctreeByteSize(octree) - 2 * words);
    const size_t area = size_t(words) * 2;
    uint8_t *table = zqCreateOctreeFlagTable(octree);
    if (!table)
        return ZQ_OUT_OF_MEMORY;
    zqFillOctreeFlagTable(table, octree, counts);

    CudaLaunchSite site(zqCudaRuntime(), device->ordinal);
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLayerContext &c = device->context;
    ZqResult result = site.selected();
    // The device buffer is remade only when it is missing or the node count changed; remaking it
    // drops every other mask's uploaded area back to zero.
    if (result == ZQ_OK && (!c.octrees || c.octreeNodeCount != uint32_t(words))) {
        cuda->free(const_cast<uint16_t *>(c.octrees));
        c.octrees = nullptr;
        void *buffer = nullptr;
        const size_t bytes = header + area * c.maskCount;
        // Words not uploaded yet read as 0: occupied, nothing skipped.
        if (cuda->malloc(&buffer, bytes) != CUDA_SUCCESS)
            result = ZQ_OUT_OF_MEMORY;
        else if (cuda->memset(buffer, 0, bytes) != CUDA_SUCCESS) {
            cuda->free(buffer);
            result = ZQ_DEVICE_ERROR;
        } else {
            c.octrees = static_cast<uint16_t *>(buffer);
            c.octreeNodeCount = uint32_t(words);
        }
    }
    if (result == ZQ_OK) {
        auto *base = reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(c.octrees));
        // Every upload rewrites the shared header and then this slot's area at header + area ×
        // slot; in the example, slot 2 starts at byte 460.
        if (cuda->memcpy(base, table, header, CudaCopyKind::HostToDevice) != CUDA_SUCCESS
            || cuda->memcpy(base + header + area * size_t(slot), table + header, area, CudaCopyKind::HostToDevice)
                   != CUDA_SUCCESS)
            result = ZQ_DEVICE_ERROR;
    }
    // The host table is freed on every path once it has been created.
    std::free(table);
    return result;
}
