/*
 * Stands in for the CUDA host layer where it is not built: each function that returns a result
 * answers ZQ_DEVICE_ERROR, and the release and end-of-frame calls do nothing, so any layer bound
 * to a CUDA device fails at its first device step.
 */
#include "VolumeEngine/Renderer/RendererCudaBackend.h"

void zqCudaReleaseRendererResources(ZqRenderer *) {}
ZqResult zqCudaBindLayer(ZqRenderer *, int32_t) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaRebuildLayerTables(ZqRenderer *, int32_t) { return ZQ_DEVICE_ERROR; }
// Having nothing to free, the releases can be called on any layer without effect.
void zqCudaReleaseLayer(ZqRenderer *, int32_t) {}
ZqResult zqCudaUploadLayerMatrix(ZqRenderer *, int32_t) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaRemapLayerMasks(ZqRenderer *, int32_t, const int32_t *, int32_t) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaSynchronize(ZqRenderer *, int32_t) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaUploadLayerMask(ZqRenderer *, int32_t, int32_t) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaRegisterGLObject(ZqRenderer *, int32_t, void *, int32_t) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaBeginFrame(ZqRenderer *, int32_t, int32_t) { return ZQ_DEVICE_ERROR; }
void zqCudaEndFrame(ZqRenderer *, int32_t, int32_t, const ZqPixelRect *) {}
ZqResult zqCudaRenderLayers(ZqRenderer *, int32_t, const ZqPixelRect *) { return ZQ_DEVICE_ERROR; }
ZqResult zqCudaApplyLayerMaskBox(ZqRenderer *, int32_t, int32_t, const int32_t *, const uint32_t *, int32_t)
{
    return ZQ_DEVICE_ERROR;
}
ZqResult zqCudaUploadOctreeFlags(ZqRenderer *, int32_t, int32_t, const int32_t *) { return ZQ_DEVICE_ERROR; }
