/*
 * Answers queries along segments, rays and points in layer voxel coordinates. They cover the first
 * crossing of a mask's opacity threshold, the voxel a projection of a given mode picks along one
 * segment, colours traced along rays, and whether points are visible. Each query checks its
 * arguments, brings the mask tables up to date, then picks the CUDA or software routine by the
 * layer's device; OpenCL and Metal are answered as not implemented. zqIntersectSection can also
 * search every enabled layer, carrying layer 0's segments into each layer's coordinates and
 * keeping the nearest crossing.
 */
#include "VolumeEngine/Queries/ZqRayQueries.h"

#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Queries/QueryCudaBackend.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/OpacityQueries.h"
#include "VolumeEngine/Software/RayQueries.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

int32_t deviceTypeOf(const ZqLayer *layer)
{
    return zqGetRenderDeviceType(layer->volume->device);
}

// The fractions of every segment through one mask on the layer's device.
ZqResult crossings(ZqRenderer *renderer, int32_t i, int32_t slot, float threshold, int32_t count,
                   const float *segments, float *fractions)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (const ZqResult prepared = zqPrepareLayerMask(renderer, i, slot))
        return prepared;
    switch (deviceTypeOf(layer)) {
    case ZQ_DEVICE_CUDA:
        return zqCudaIntersectSection(renderer, i, slot, threshold, count, segments, fractions);
    case ZQ_DEVICE_OPENCL:
    case ZQ_DEVICE_METAL:
        return ZQ_NOT_IMPLEMENTED;
    default:
        for (int32_t k = 0; k < count; ++k)
            fractions[k] = zqFindOpacityCrossing(renderer, i, slot, threshold, segments + 6 * int64_t(k),
                                                 segments + 6 * int64_t(k) + 3);
        return ZQ_OK;
    }
}

// The segments of layer 0 in layer j's voxel coordinates.
ZqResult carrySegments(const ZqRenderer *renderer, int32_t j, int32_t count, const float *segments, float *out)
{
    double m[16];
    if (const ZqResult result = zqGetLayerToLayerMatrix(renderer, 0, j, m))
        return result;
    // Both ends of every segment are carried, 2 * count points. Only the first three rows of the
    // product are kept, so the map is affine, and a fraction along a carried segment matches the
    // same fraction along the original.
    for (int64_t k = 0; k < 2 * int64_t(count); ++k) {
        const double p[4] = {segments[3 * k], segments[3 * k + 1], segments[3 * k + 2], 1.0};
        double q[4];
        zqTransformVector4(q, m, p);
        for (int c = 0; c < 3; ++c)
            out[3 * k + c] = float(q[c]);
    }
    return ZQ_OK;
}

} // namespace

ZqResult zqIntersectSection(ZqRenderer *renderer, int32_t layer, int32_t maskId, float threshold, int32_t count,
                            const float *segments, float *fractions, int32_t *layers, int32_t *maskIds)
{
    if (!renderer || count < 0 || (count > 0 && (!segments || !fractions)))
        return ZQ_BAD_VALUE;
    const ZqRenderer *owner = zqLayerOwner(renderer);
    // Layer -1 searches every layer of the owning renderer. In that case maskId may only be -1,
    // for every mask, or 0, for each layer's first slot.
    const bool everyLayer = layer == -1;
    if (!everyLayer && !zqRendererLayer(renderer, layer))
        return ZQ_BAD_VALUE;
    const int32_t first = everyLayer ? 0 : layer, last = everyLayer ? owner->layerCount - 1 : layer;
    if (everyLayer && maskId != -1 && maskId != 0)
        return ZQ_BAD_VALUE;
    // Every mask is checked before any output is written, so a bad id leaves the outputs
    // untouched; layers without a volume are let through here.
    if (maskId != -1) {
        for (int32_t i = first; i <= last; ++i) {
            const ZqLayer *l = zqRendererLayer(renderer, i);
            const int32_t slot = everyLayer ? (l->maskCount > 0 ? 0 : -1) : zqFindLayerMaskSlot(l, maskId);
            if (l->volume && slot < 0)
                return ZQ_BAD_VALUE;
        }
    }
    // Outputs start at -1, which is what a segment that crosses nothing reports.
    for (int32_t k = 0; k < count; ++k) {
        fractions[k] = -1.0f;
        if (layers)
            layers[k] = -1;
        if (maskIds)
            maskIds[k] = -1;
    }

    // One named mask of one layer: its crossings are the answer, and a hidden mask leaves every
    // segment at -1.
    if (!everyLayer && maskId != -1) {
        const ZqLayer *l = zqRendererLayer(renderer, layer);
        if (!l->volume)
            return ZQ_INVALID_STATE;
        const int32_t slot = zqFindLayerMaskSlot(l, maskId);
        // The check above guarantees that this slot exists once the layer has a volume.
        if (l->masks[slot]->flags & ZQ_MASK_HIDDEN)
            return ZQ_OK;
        // The backend's result is returned only after the hits it did write have been tagged.
        const ZqResult result = crossings(renderer, layer, slot, threshold, count, segments, fractions);
        for (int32_t k = 0; k < count; ++k) {
            if (!(fractions[k] >= 0.0f))
                continue;
            if (layers)
                layers[k] = layer;
            if (maskIds)
                maskIds[k] = maskId;
        }
        return result;
    }

    if (!everyLayer && !zqRendererLayer(renderer, layer)->volume)
        return ZQ_INVALID_STATE;
    // found holds one mask's fractions; carried holds the segments moved into the current layer
    // and is needed only when every layer is searched.
    std::unique_ptr<float[]> found(count > 0 ? new (std::nothrow) float[size_t(count)] : nullptr);
    std::unique_ptr<float[]> carried(everyLayer && count > 0 ? new (std::nothrow) float[6 * size_t(count)] : nullptr);
    if (count > 0 && (!found || (everyLayer && !carried)))
        return ZQ_OUT_OF_MEMORY;
    for (int32_t i = first; i <= last; ++i) {
        const ZqLayer *l = zqRendererLayer(renderer, i);
        if (!l->volume || !l->enabled)
            continue;
        const float *own = segments;
        // Layer 0 reads the caller's segments directly; the other layers get them carried over
        // from layer 0.
        if (everyLayer && i > 0 && count > 0) {
            if (const ZqResult result = carrySegments(renderer, i, count, segments, carried.get()))
                return result;
            own = carried.get();
        }
        const int32_t slots = maskId == -1 ? l->maskCount : 1;
        for (int32_t n = 0; n < slots; ++n) {
            // maskId -1 walks every slot; otherwise only the named slot is used, which is slot 0
            // when every layer is searched.
            const int32_t slot = maskId == -1 ? n : (everyLayer ? 0 : zqFindLayerMaskSlot(l, maskId));
            const ZqLayerMask *mask = l->masks[slot];
            if (mask->flags & ZQ_MASK_HIDDEN)
                continue;
            if (const ZqResult result = crossings(renderer, i, slot, threshold, count, own, found.get()))
                return result;
            for (int32_t k = 0; k < count; ++k) {
                const float t = found[k];
                // The smallest non-negative fraction wins, and a tie keeps the layer and mask
                // found first; NaN fails both comparisons and is skipped.
                if (!(t >= 0.0f) || (fractions[k] >= 0.0f && !(t < fractions[k])))
                    continue;
                fractions[k] = t;
                if (layers)
                    layers[k] = i;
                if (maskIds)
                    maskIds[k] = mask->id;
            }
        }
    }
    return ZQ_OK;
}

ZqResult zqGetMipVoxel(ZqRenderer *renderer, int32_t mode, int32_t layer, int32_t maskId, const float start[3],
                       const float end[3], float *fraction)
{
    const ZqLayer *l = renderer ? zqRendererLayer(renderer, layer) : nullptr;
    if (!l || !start || !end || !fraction)
        return ZQ_BAD_VALUE;
    if (!l->volume)
        return ZQ_INVALID_STATE;
    const int32_t slot = zqFindLayerMaskSlot(l, maskId);
    if (slot < 0)
        return ZQ_BAD_VALUE;
    const float D[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const float length = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    if (length == 0.0f || (l->masks[slot]->flags & ZQ_MASK_HIDDEN))
        return ZQ_NO_RESULT;
    float entry, exit;
    // The segment is clipped to the volume box and to [0, 1] along D. With entry -0.2 and exit 0.6
    // the search covers t from 0 to 0.6; an empty interval means no result.
    zqRayBoxIntervalByValue(l->volume->size, start, D, &entry, &exit);
    const float t0 = std::max(entry, 0.0f), t1 = std::min(exit, 1.0f);
    if (!(t0 < t1))
        return ZQ_NO_RESULT;
    float S[3], E[3];
    for (int c = 0; c < 3; ++c) {
        S[c] = start[c] + t0 * D[c];
        E[c] = (t1 - t0) * D[c];
    }
    float f;
    switch (deviceTypeOf(l)) {
    case ZQ_DEVICE_SOFTWARE:
        f = zqProjectExtremumPosition(renderer, mode, layer, slot, S, E);
        break;
    case ZQ_DEVICE_CUDA:
        if (const ZqResult result = zqCudaMipVoxel(renderer, mode, layer, slot, S, E, &f))
            return result;
        break;
    case ZQ_DEVICE_OPENCL:
    case ZQ_DEVICE_METAL:
        return ZQ_NOT_IMPLEMENTED;
    // Any other device type is an invalid state here, not a software fallback.
    default:
        return ZQ_INVALID_STATE;
    }
    // f is a fraction of the clipped segment, and a negative value means no voxel.
    if (f < 0.0f)
        return ZQ_NO_RESULT;
    // The hit is measured back from the original start. With t0 0.25, t1 0.75 and f 0.5 it lies at
    // 0.25 + 0.5 * 0.5 = 0.5 of the original segment, so fraction is 0.5.
    float offset[3];
    for (int c = 0; c < 3; ++c)
        offset[c] = S[c] + f * E[c] - start[c];
    *fraction = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]) / length;
    return ZQ_OK;
}

ZqResult zqTraceRays(ZqRenderer *renderer, int32_t layer, int32_t steps, const float *origins,
                     const float *stepVectors, uint8_t *colors, int32_t count)
{
    ZqLayer *l = renderer ? zqRendererLayer(renderer, layer) : nullptr;
    if (!l || (count > 0 && (!origins || !stepVectors || !colors)))
        return ZQ_BAD_VALUE;
    if (!l->volume || l->maskCount == 0)
        return ZQ_INVALID_STATE;
    ZqLayerMask *mask = l->masks[0];
    const int32_t type = deviceTypeOf(l);
    // Mask 0's integrated tables are rebuilt when stale, and a CUDA layer is synchronised so the
    // device traces with the new tables.
    if (!mask->integratedCurrent) {
        zqIntegrateLayerMaskTables(renderer, layer, 0);
        if (type == ZQ_DEVICE_CUDA)
            if (const ZqResult result = zqCudaSynchronize(renderer, layer))
                return result;
    }
    switch (type) {
    case ZQ_DEVICE_CUDA:
        return zqCudaTraceRays(renderer, layer, steps, origins, stepVectors, colors, count);
    case ZQ_DEVICE_OPENCL:
    case ZQ_DEVICE_METAL:
        return ZQ_NOT_IMPLEMENTED;
    default:
        // The software tracer also takes mask 0's light flags.
        return zqTraceRaysSoftware(renderer, layer, steps, origins, stepVectors, colors, count,
                                   int32_t(mask->flags & (ZQ_MASK_LIGHT_UNLIT | ZQ_MASK_LIGHT_DIFFUSE)));
    }
}

ZqResult zqComputePointsOpacity(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                                int32_t count, float threshold, float *offsets)
{
    const ZqLayer *l = renderer ? zqRendererLayer(renderer, layer) : nullptr;
    // Unlike the other queries, this one rejects a count of 0.
    if (!l || count <= 0 || !points || !visible)
        return ZQ_BAD_VALUE;
    if (!l->volume)
        return ZQ_INVALID_STATE;
    const ZqRenderer *owner = zqLayerOwner(renderer);
    // Every mask of every layer of the owning renderer is prepared before any point is tested.
    for (int32_t i = 0; i < owner->layerCount; ++i)
        for (int32_t slot = 0; slot < owner->layers[i].maskCount; ++slot)
            if (const ZqResult result = zqPrepareLayerMask(renderer, i, slot))
                return result;
    std::unique_ptr<float[]> work(new (std::nothrow) float[3 * size_t(count)]);
    if (!work)
        return ZQ_OUT_OF_MEMORY;
    double G[16];
    zqGetLayerViewMatrix(renderer, layer, G);
    double inverse[16];
    std::memcpy(inverse, G, sizeof inverse);
    zqInvertMatrix4(inverse);
    // g is the length of the view matrix's first column, the length one layer unit along x takes
    // in view space. Offsets are multiplied by g and written back into the caller's array.
    const double g = zqVectorLength3(G[0], G[1], G[2]);
    const bool parallel = renderer->projectionKind == ZQ_PROJECTION_PARALLEL;
    for (int32_t i = 0; i < count; ++i) {
        const float *p = points + 3 * int64_t(i);
        float *w = &work[3 * size_t(i)];
        std::memcpy(w, p, 3 * sizeof(float));
        if (!offsets)
            continue;
        offsets[i] = float(offsets[i] * g);
        if (offsets[i] == 0.0f)
            continue;
        const double P[4] = {p[0], p[1], p[2], 1.0};
        double q[4];
        zqTransformVector4(q, G, P);
        // In parallel projection the point moves by the offset along view z. Otherwise it moves
        // the offset toward the view origin: at distance 10 with offset 2, each coordinate is
        // scaled by 0.8.
        if (parallel) {
            q[2] -= offsets[i];
        } else {
            const double length = zqVectorLength3(q[0], q[1], q[2]);
            if (length != 0.0)
                for (int c = 0; c < 3; ++c)
                    q[c] *= (length - offsets[i]) / length;
        }
        // w is set back to 1 before the inverse takes the point back to layer coordinates.
        q[3] = 1.0;
        double back[4];
        zqTransformVector4(back, inverse, q);
        for (int c = 0; c < 3; ++c)
            w[c] = float(back[c]);
    }
    switch (deviceTypeOf(l)) {
    case ZQ_DEVICE_SOFTWARE:
        return zqPointsVisibility(renderer, layer, work.get(), visible, count, threshold);
    case ZQ_DEVICE_CUDA:
        return zqCudaPointsOpacity(renderer, layer, work.get(), visible, count, threshold);
    case ZQ_DEVICE_OPENCL:
    case ZQ_DEVICE_METAL:
        return ZQ_NOT_IMPLEMENTED;
    default:
        return ZQ_INVALID_STATE;
    }
}
