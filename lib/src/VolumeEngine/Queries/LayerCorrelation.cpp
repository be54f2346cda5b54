/*
 * Checks the arguments of a correlation between two layers, turns mask ids into slots and value
 * ranges into stored values, and hands the work to the CUDA or the software computation. The
 * backend is chosen by the device that both volumes must share. The two narrower forms pass no
 * masks, and the full form also passes fixed bounds for both ranges.
 */
#include "VolumeEngine/Queries/ZqRayQueries.h"

#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Queries/QueryCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SoftwareCorrelation.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cmath>

namespace {

// A positive id names its slot, 0 slot 0, a negative id no mask; false when
// a named id is absent.
bool maskSlot(const ZqLayer *layer, int32_t id, int32_t *slot)
{
    if (id < 0) {
        *slot = -1;
        return true;
    }
    if (id == 0) {
        *slot = layer->maskCount > 0 ? 0 : -1;
        return layer->maskCount > 0;
    }
    *slot = zqFindLayerMaskSlot(layer, id);
    return *slot >= 0;
}

// For example, valueOffset 1024 and lowest -1024 give a shift of 2048, so the range -1024 to 3071
// becomes 1024 to 5119.
void toStored(const ZqVolume *volume, int32_t low, int32_t high, int32_t range[2])
{
    const int32_t shift = volume->valueOffset - volume->lowest;
    range[0] = low + shift;
    range[1] = high + shift;
}

} // namespace

ZqResult zqComputeLayersCorrelation(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                    int32_t layerB, int32_t maskIdA, int32_t maskIdB, int32_t lowA, int32_t highA,
                                    int32_t lowB, int32_t highB, double *result)
{
    // !(fraction > 0.0) also turns away NaN; a fraction above 1 is clamped to 1 further on.
    if (!renderer || !result || (measure != ZQ_CORRELATION_VALUES && measure != ZQ_CORRELATION_GRADIENTS)
        || !(fraction > 0.0))
        return ZQ_BAD_VALUE;
    const ZqLayer *a = zqRendererLayer(renderer, layerA);
    const ZqLayer *b = zqRendererLayer(renderer, layerB);
    if (!a || !b || !a->volume || !b->volume)
        return ZQ_BAD_VALUE;
    int32_t slotA, slotB;
    if (!maskSlot(a, maskIdA, &slotA) || !maskSlot(b, maskIdB, &slotB))
        return ZQ_BAD_VALUE;
    // Only one backend is called, chosen by layer A's device, so both volumes must sit on that
    // device.
    if (a->volume->device != b->volume->device)
        return ZQ_INVALID_STATE;
    if (fraction > 1.0)
        fraction = 1.0;
    int32_t rangeA[2], rangeB[2];
    toStored(a->volume, lowA, highA, rangeA);
    toStored(b->volume, lowB, highB, rangeB);
    switch (zqGetRenderDeviceType(a->volume->device)) {
    case ZQ_DEVICE_CUDA:
        return zqCudaLayersCorrelation(renderer, measure, fraction, layerA, layerB, slotA, slotB, rangeA, rangeB,
                                       result);
    case ZQ_DEVICE_OPENCL:
    case ZQ_DEVICE_METAL:
        return ZQ_NOT_IMPLEMENTED;
    // Every device type other than CUDA, OpenCL and Metal goes to the software computation.
    default:
        return zqSoftwareLayersCorrelation(renderer, measure, fraction, layerA, layerB, slotA, slotB, rangeA, rangeB,
                                           result);
    }
}

ZqResult zqComputeLayersCorrelationFull(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                        int32_t layerB, double *result)
{
    return zqComputeLayersCorrelationInRanges(renderer, measure, fraction, layerA, layerB, -65536, 65535, -65536,
                                              65535, result);
}

ZqResult zqComputeLayersCorrelationInRanges(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                            int32_t layerB, int32_t lowA, int32_t highA, int32_t lowB, int32_t highB,
                                            double *result)
{
    // Mask ids of -1 make maskSlot give slot -1, which means no mask.
    return zqComputeLayersCorrelation(renderer, measure, fraction, layerA, layerB, -1, -1, lowA, highA, lowB, highB,
                                      result);
}
