#pragma once

// What the launch sites on a renderer's layer read: the layer, the device
// storage of its volume and its device slot.

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

struct ZqCudaLayerParts
{
    ZqLayer *layer;
    const ZqCudaVolumeStorage *storage;
    ZqCudaLayerSlot *slot;
};

// 6 for a bad renderer or index, 2 when the layer's volume has no device
// storage or the renderer no device slot for it.
inline ZqResult zqCudaLayerParts(ZqRenderer *renderer, int32_t i, ZqCudaLayerParts *parts)
{
    parts->layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    if (!parts->layer)
        return ZQ_BAD_VALUE;
    parts->storage = parts->layer->volume ? zqCudaVolumeStorage(parts->layer->volume) : nullptr;
    parts->slot = zqCudaLayerSlot(renderer, i);
    return parts->storage && parts->slot ? ZQ_OK : ZQ_INVALID_STATE;
}
