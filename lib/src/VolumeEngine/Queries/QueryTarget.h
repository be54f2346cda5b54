#pragma once

// The layer mask a query reads: shared by the visible-voxel and statistics
// queries.

#include "VolumeEngine/Queries/ZqVoxelQueries.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include <cstdint>

struct QueryTarget
{
    ZqLayer *layer = nullptr;
    int32_t slot = -1;
    ZqVolume *volume = nullptr;

    ZqLayerMask *mask() const { return layer->masks[slot]; }

    // 6 for a bad layer, 2 for a layer without volume, 6 for an absent mask
    // id.
    ZqResult find(const ZqRenderer *renderer, int32_t i, int32_t id)
    {
        layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
        if (!layer)
            return ZQ_BAD_VALUE;
        volume = layer->volume;
        if (!volume)
            return ZQ_INVALID_STATE;
        slot = zqFindLayerMaskSlot(layer, id);
        return slot < 0 ? ZQ_BAD_VALUE : ZQ_OK;
    }
};
