#pragma once

// A renderer's CUDA state: the device slot of each layer with the transfer
// tables and mask bitmaps its kernels read, and the device buffers of the
// frame being drawn.

#include "CudaHost/Kernels/RayCastRecords.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct CudaGraphicsResource;

struct ZqCudaRendererState
{
    // Of the renderer that owns its layers; a sharing renderer uses its owner's.
    ZqCudaLayerSlot *slots;
    int32_t slotCount;
    // The caller's OpenGL depth and colour images, read in place of the host
    // background, and the buffer pair of its transparent fragments (entries,
    // then each pixel's end); null when not registered.
    CudaGraphicsResource *inputDepthTarget;
    CudaGraphicsResource *inputColourTarget;
    CudaGraphicsResource *fragmentBuffers[2];
    int32_t inputDepthKind;
    int32_t inputColourKind;
    int32_t fragmentKind;
    uint32_t *deviceColour;
    float *deviceDepth;
    uint32_t *renderColour;
    uint32_t *changeMask;
    uint32_t *renderChangeMask;
    int32_t deviceWidth;
    int32_t deviceHeight;
    int32_t previousWidth;
    int32_t previousHeight;
    uint32_t *previousColour;
    uint32_t *previousDepth;
};

// The renderer's own state, made on first use; null when out of memory.
ZqCudaRendererState *zqCudaRendererState(ZqRenderer *renderer);
// The slot of layer i in the layer owner's state, the array grown to the
// owner's layer count; null for a bad index or no memory.
ZqCudaLayerSlot *zqCudaLayerSlot(const ZqRenderer *renderer, int32_t i);
// The device ordinal of the first enabled layer whose volume has storage, -1
// when none.
int32_t zqCudaFirstLayerOrdinal(const ZqRenderer *renderer);

struct ZqCudaVolumeStorage;
// The device storage of layer i when it is enabled and its volume has one.
const ZqCudaVolumeStorage *zqCudaUsableStorage(const ZqRenderer *renderer, int32_t i);
// The layers a pass draws together: layer alone, or for -1 the first four
// usable ones; the count, 0 when there is none.
int32_t zqCudaChooseLayers(const ZqRenderer *renderer, int32_t layer, int32_t chosen[4]);
// Whether the pass of layer (-1 for all together) composites the caller's
// fragments. A frame drawn layer by layer would otherwise count them once
// a pass: they go into the last pass on a CUDA device. A projection keeps
// one value per ray and has no depth order to place them in, so those
// frames show none, whether or not a ray meets the volume.
bool zqCudaFragmentPass(const ZqRenderer *renderer, int32_t layer);
class CudaLaunchSite;
// The chosen layers' slots copied to a temporary of the site, for the
// context's kernels: 3 without room, 1 when a copy fails.
ZqResult zqCudaCopyChosenSlots(CudaLaunchSite &site, const ZqRenderer *renderer, const int32_t *chosen,
                               int32_t count, CUDA_DEVICE_CONTEXT *context);

// Layer slots.
ZqResult zqCudaSetLayerTransform(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaUploadLayer(ZqRenderer *renderer, int32_t i);
void zqCudaReleaseLayerSlot(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaUploadMask(ZqRenderer *renderer, int32_t i, int32_t mask);
ZqResult zqCudaSyncLayerMasks(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaRemoveLayerMasks(ZqRenderer *renderer, int32_t i, const int32_t *kept, int32_t count);
