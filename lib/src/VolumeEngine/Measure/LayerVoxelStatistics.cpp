/*
 * Runs the software voxel statistics over a layer's whole volume through one of its masks, and
 * rebuilds a mask's value octree.
 */
#include "VolumeEngine/Measure/ZqMeasure.h"

#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

ZqResult zqSoftwareLayerVoxelsStatistics(const ZqRenderer *renderer, int32_t i, int32_t id, float opacityThreshold,
                                         VoxelsStatistics *statistics)
{
    const ZqLayer *layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    const int32_t slot = zqFindLayerMaskSlot(layer, id);
    if (slot < 0 || !statistics)
        return ZQ_BAD_VALUE;
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    const ZqLayerMask *mask = layer->masks[slot];
    // The mask bits are passed as the cut bitmap with a pitch of maskWordsPerRow * 32 bits, so
    // only voxels whose mask bit is clear are counted.
    return zqSoftwareVoxelsStatistics(mask->bits, layer->volume, nullptr, layer->volume->maskWordsPerRow * 32,
                                      mask->opacity, opacityThreshold, statistics);
}

void zqRebuildLayerMaskOctree(ZqRenderer *renderer, int32_t i, int32_t id)
{
    const ZqLayer *layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    const int32_t slot = zqFindLayerMaskSlot(layer, id);
    if (slot < 0 || !layer->masks[slot]->octree)
        return;
    // Rebuilds over the whole volume, then marks the whole volume changed.
    zqBuildOctree(renderer, i, slot, nullptr);
    zqMarkOctreeChanged(layer->masks[slot], nullptr);
}
