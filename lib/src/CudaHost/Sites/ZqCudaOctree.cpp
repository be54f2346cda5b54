#include "CudaHost/Sites/ZqCudaOctree.h"

#include "CudaHost/Kernels/OctreeKernelCores.h"
#include "CudaHost/Kernels/OctreeKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

static_assert(sizeof(CudaOctreeNode) == sizeof(OctreeNode), "leaves cross to the device unchanged");

ZqResult zqCudaFillOctreeLeaves(const ZqVolume *volume, const uint32_t *deviceBitmap, OctreeNode *leaves,
                                const int32_t leafCounts[3], const int32_t nodeBox[6], int32_t margin)
{
    if (!volume || !leaves || !leafCounts || !nodeBox || margin < 0)
        return ZQ_BAD_VALUE;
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
    if (mask->bits && !(bitmap = zqCudaCopyWordsToDevice(layer->volume, mask->bits)))
        return ZQ_OUT_OF_MEMORY;
    const ZqResult result = zqCudaFillOctreeLeaves(layer->volume, bitmap, octree->levels[0], octree->levelSizes[0],
                                                   nodeBox, octree->margin);
    zqCudaFree(bitmap);
    return result;
}
