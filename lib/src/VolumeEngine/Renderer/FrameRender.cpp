/*
 * Drives one frame across the layers of the renderer's layer owner. renderFrame finds whether the
 * layers taking part share one device, brings their mask octree flags and combined link trees up
 * to date, and then either draws all layers in one backend call or draws them one at a time
 * between zqBeginFrame and zqEndFrame. The three public entry points differ only in asking for
 * changes mode or a pixel rectangle.
 */
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Software/SoftwareFrame.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

namespace {

// Marks layers on more than one device; -1 means no layer takes part yet.
constexpr int32_t mixedDevices = -2;

bool takesPart(const ZqLayer &layer)
{
    return layer.volume && layer.enabled;
}

// The section, minimum, average and maximum options take precedence in that order over the layer's
// own shading mode.
int32_t layerMode(const ZqRenderer *renderer, int32_t i)
{
    const uint32_t options = renderer->options;
    if (options & ZQ_BIT_SECTION)
        return ZQ_RENDER_THIN;
    if (options & ZQ_BIT_MINIMUM)
        return ZQ_RENDER_MINIMUM;
    if (options & ZQ_BIT_AVERAGE)
        return ZQ_RENDER_AVERAGE;
    if (options & ZQ_BIT_MAXIMUM)
        return ZQ_RENDER_MAXIMUM;
    // The default passed on depends on whether rayStepExponent is zero.
    return zqGetLayerShadingMode(renderer, i,
                                 renderer->rayStepExponent == 0 ? ZQ_RENDER_COMPOSITE : ZQ_RENDER_COMPOSITE_SUBSTEP);
}

ZqResult renderFrame(ZqRenderer *renderer, bool changes, const ZqPixelRect *rect)
{
    if (!renderer)
        return ZQ_BAD_VALUE;
    if (!renderer->framePixels || (renderer->resampleActive && !renderer->resample.xTable))
        return ZQ_INVALID_STATE;
    if (renderer->glBufferPair[0])
        changes = false;
    const ZqRenderer *owner = zqLayerOwner(renderer);
    int32_t device = -1;
    // Stops as soon as two devices differ.
    for (int32_t i = 0; i < owner->layerCount && device != mixedDevices; ++i) {
        if (!takesPart(owner->layers[i]))
            continue;
        const int32_t d = owner->layers[i].volume->device;
        device = device == -1 ? d : (d == device ? device : mixedDevices);
    }
    // With no layer taking part, the frame is only cleared or filled with the background through
    // the software path; zqEndFrame's result is not returned.
    if (device == -1) {
        const ZqResult result = zqBeginFrame(renderer, -1, ZQ_DEVICE_SOFTWARE, changes);
        if (result == ZQ_OK)
            zqEndFrame(renderer, -1, ZQ_DEVICE_SOFTWARE, 1, rect);
        return result;
    }

    for (int32_t i = 0; i < owner->layerCount; ++i) {
        ZqLayer &layer = owner->layers[i];
        if (!takesPart(layer))
            continue;
        bool touched = false;
        for (int32_t slot = 0; slot < layer.maskCount; ++slot) {
            if (const ZqResult result = zqPrepareLayerMask(renderer, i, slot))
                return result;
            ZqLayerMask *mask = layer.masks[slot];
            // Masks without an octree or with current flags need no update; the changed box goes
            // along only when marked valid.
            if (!mask->octree || mask->flagsCurrent)
                continue;
            if (const ZqResult result =
                    zqUpdateOctreeFlags(renderer, i, slot, mask->changedBoxValid ? mask->changedBox : nullptr))
                return result;
            touched = true;
        }
        // The combined link tree is recombined when any mask's flags changed or it was marked
        // stale.
        if (touched || !layer.combinedTreeCurrent)
            zqCombineLayerLinkTrees(renderer, i);
    }

    const bool mixed = device == mixedDevices;
    // All layers go to one backend call only with two or more layers, neither the section nor the
    // projections option, and one shared device value other than 0.
    const bool perLayer = owner->layerCount < 2 || (renderer->options & (ZQ_BIT_SECTION | ZQ_BIT_PROJECTIONS))
                          || device == 0 || mixed;
    if (!perLayer) {
        const int32_t type = zqGetRenderDeviceType(device);
        int32_t mode = ZQ_RENDER_COMPOSITE_UNSHADED;
        // The last taking-part layer whose mode is not unshaded composite sets the mode for all;
        // only CUDA draws all layers at once.
        for (int32_t i = 0; i < owner->layerCount; ++i)
            if (takesPart(owner->layers[i]) && layerMode(renderer, i) != ZQ_RENDER_COMPOSITE_UNSHADED)
                mode = layerMode(renderer, i);
        renderer->renderMode = mode;
        ZqResult result = zqBeginFrame(renderer, -1, type, changes);
        if (result != ZQ_OK)
            return result;
        result = type == ZQ_DEVICE_CUDA ? zqCudaRenderLayers(renderer, -1, rect) : ZQ_NOT_IMPLEMENTED;
        const ZqResult ended = zqEndFrame(renderer, -1, type, result == ZQ_OK, rect);
        return result != ZQ_OK ? result : ended;
    }

    // With mixed devices each layer gets its own begin and end, with its own index and device
    // type; otherwise a single begin and end wrap all layers.
    const int32_t commonType = mixed ? 0 : zqGetRenderDeviceType(device);
    if (!mixed)
        if (const ZqResult result = zqBeginFrame(renderer, -1, commonType, changes))
            return result;
    ZqResult result = ZQ_OK;
    // Stops at the first failure, and a rendering error takes precedence over one from zqEndFrame.
    for (int32_t i = 0; i < owner->layerCount && result == ZQ_OK; ++i) {
        if (!takesPart(owner->layers[i]))
            continue;
        renderer->renderMode = layerMode(renderer, i);
        const int32_t type = zqGetRenderDeviceType(owner->layers[i].volume->device);
        if (mixed && (result = zqBeginFrame(renderer, i, type, changes)) != ZQ_OK)
            break;
        result = zqRenderLayerOnDevice(renderer, i, type, rect);
        if (mixed) {
            const ZqResult ended = zqEndFrame(renderer, i, type, result == ZQ_OK, rect);
            result = result != ZQ_OK ? result : ended;
        }
    }
    if (!mixed) {
        const ZqResult ended = zqEndFrame(renderer, -1, commonType, result == ZQ_OK, rect);
        result = result != ZQ_OK ? result : ended;
    }
    return result;
}

} // namespace

// Sends one layer to CUDA or the software renderer; OpenCL and Metal are not implemented.
ZqResult zqRenderLayerOnDevice(ZqRenderer *renderer, int32_t layer, int32_t deviceType, const ZqPixelRect *rect)
{
    if (deviceType == ZQ_DEVICE_CUDA)
        return zqCudaRenderLayers(renderer, layer, rect);
    if (deviceType == ZQ_DEVICE_OPENCL || deviceType == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    return zqSoftwareRenderLayer(renderer, layer, rect);
}

ZqResult zqRenderFrame(ZqRenderer *renderer)
{
    return renderFrame(renderer, false, nullptr);
}

ZqResult zqRenderFrameChanges(ZqRenderer *renderer)
{
    return renderFrame(renderer, true, nullptr);
}

ZqResult zqRenderFrameRegion(ZqRenderer *renderer, const ZqPixelRect *rect)
{
    return renderFrame(renderer, false, rect);
}
