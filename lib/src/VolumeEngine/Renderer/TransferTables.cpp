/*
 * Stores per-mask opacities, colours and settings, the light, slab and curve settings and the
 * renderer options, and builds the tables a mask is drawn from. The setters only store values and
 * clear integratedCurrent and stepExponent (opacity also marks the octree flags stale);
 * zqPrepareLayerMask later rebuilds the integrated running sums, then the step-corrected sums when
 * rayStepExponent is nonzero, then synchronises and uploads to a CUDA device. Per-mask setters are
 * refused while the renderer uses another renderer's layers. Turning the no-octree option on or
 * off drops or rebuilds every mask's octree and link trees.
 */
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool sharing(const ZqRenderer *renderer)
{
    return renderer->shared != nullptr;
}

// The mask a per-mask setter changes, or the code that refuses the call.
ZqLayerMask *maskFor(ZqRenderer *renderer, int32_t i, int32_t id, ZqResult *refusal)
{
    // A sharing renderer draws the shared renderer's layers, so its edits are refused before any
    // lookup.
    if (sharing(renderer)) {
        *refusal = ZQ_INVALID_STATE;
        return nullptr;
    }
    ZqLayer *layer = zqRendererLayer(renderer, i);
    const int32_t slot = zqFindLayerMaskSlot(layer, id);
    // An id held by no mask of the layer answers ZQ_BAD_VALUE.
    if (slot < 0) {
        *refusal = ZQ_BAD_VALUE;
        return nullptr;
    }
    return layer->masks[slot];
}

// The stored value of voxel value v in layer i, or the refusal.
int32_t storedValueOf(const ZqRenderer *renderer, int32_t i, int32_t v, ZqResult *refusal)
{
    const ZqVolume *volume = zqGetLayerVolume(renderer, i);
    if (!volume) {
        *refusal = ZQ_INVALID_STATE;
        return -1;
    }
    if (v < volume->lowest || v > volume->highest) {
        *refusal = ZQ_BAD_VALUE;
        return -1;
    }
    // Example: lowest -1024 and valueOffset 0 give stored value 0 for -1024 and 1024 for voxel
    // value 0.
    return v - volume->lowest + volume->valueOffset;
}

// Clearing both makes zqPrepareLayerMask rebuild the integrated tables and, when steps are
// fractional, the step-corrected ones; stepExponent 0 means none are current.
void tablesChanged(ZqLayerMask *mask)
{
    mask->integratedCurrent = 0;
    mask->stepExponent = 0;
}

// Visibility follows the opacities, so the octree flags do too.
void opacityChanged(ZqLayerMask *mask)
{
    tablesChanged(mask);
    zqMarkOctreeChanged(mask, nullptr);
}

int32_t deviceTypeOf(const ZqLayer *layer)
{
    // -1 without a layer or volume, so no device branch in zqPrepareLayerMask matches.
    return layer && layer->volume ? zqGetRenderDeviceType(layer->volume->device) : -1;
}

uint32_t optionBit(int32_t code)
{
    switch (code) {
    case ZQ_OPTION_NEAR_PLANE: return ZQ_BIT_NEAR_PLANE;
    case ZQ_OPTION_MAXIMUM_PROJECTION: return ZQ_BIT_MAXIMUM;
    case ZQ_OPTION_SECTION: return ZQ_BIT_SECTION;
    case ZQ_OPTION_CURVED: return ZQ_BIT_CURVED;
    case ZQ_OPTION_BACKGROUND: return ZQ_BIT_BACKGROUND;
    case ZQ_OPTION_MINIMUM_PROJECTION: return ZQ_BIT_MINIMUM;
    case ZQ_OPTION_AVERAGE_PROJECTION: return ZQ_BIT_AVERAGE;
    case ZQ_OPTION_NO_OCTREES: return ZQ_BIT_NO_OCTREES;
    case ZQ_OPTION_LINK_TREES_EVERYWHERE: return ZQ_BIT_LINK_TREES;
    // Unknown codes give 0, which callers answer with ZQ_BAD_VALUE.
    default: return 0;
    }
}

bool allocateTables(ZqIntegratedTables &tables)
{
    // Tables are allocated once and kept; there are zqStoredValueCount + 1 entries because entry v
    // + 1 holds the sum up to v. A failed allocation leaves the other table in place and reports
    // false.
    if (!tables.opacity)
        tables.opacity = static_cast<float *>(std::calloc(zqStoredValueCount + 1, sizeof(float)));
    if (!tables.colors)
        tables.colors = static_cast<float *>(std::calloc(size_t(zqStoredValueCount + 1) * zqColorRowFloats, sizeof(float)));
    return tables.opacity && tables.colors;
}

// Running sums from stored value 0 up, in single precision and this order;
// a(v) is the opacity each value adds. Stored value 0 never contributes.
template <typename Opacity>
void integrate(ZqLayerMask *mask, ZqIntegratedTables &tables, Opacity opacityOf)
{
    // Stored value 0 is zeroed in the mask's own tables too, overwriting any opacity or colour set
    // for it.
    mask->opacity[0] = 0.0f;
    std::memset(mask->colors, 0, sizeof(float) * zqColorRowFloats);
    tables.opacity[0] = 0.0f;
    std::memset(tables.colors, 0, sizeof(float) * zqColorRowFloats);
    for (int32_t v = 0; v < zqStoredValueCount; ++v) {
        // Example: a(1) = 0.5 and a(2) = 0.25 give opacity entries 0, 0, 0.5, 0.75 at indices 0 to
        // 3.
        const float a = opacityOf(v);
        const float sum = tables.opacity[v] + a;
        tables.opacity[v + 1] = sum;
        const float *colour = mask->colors + size_t(v) * zqColorRowFloats;
        const float *before = tables.colors + size_t(v) * zqColorRowFloats;
        float *row = tables.colors + size_t(v + 1) * zqColorRowFloats;
        // Lane 0 of each kind's row carries the opacity sum; lanes 1 to 3 add the colour channels
        // weighted by that value's opacity.
        for (int k = 0; k < 3; ++k) {
            row[4 * k] = sum;
            for (int c = 1; c < 4; ++c)
                row[4 * k + c] = before[4 * k + c] + a * colour[4 * k + c];
        }
    }
}

} // namespace

ZqResult zqSetLayerOpacity(ZqRenderer *renderer, int32_t i, int32_t id, int32_t value, float opacity)
{
    ZqResult refusal = ZQ_OK;
    ZqLayerMask *mask = maskFor(renderer, i, id, &refusal);
    if (!mask)
        return refusal;
    const int32_t stored = storedValueOf(renderer, i, value, &refusal);
    if (stored < 0)
        return refusal;
    // An equal opacity returns early, leaving the tables and octree flags current.
    if (mask->opacity[stored] == opacity)
        return ZQ_OK;
    mask->opacity[stored] = opacity;
    opacityChanged(mask);
    return ZQ_OK;
}

ZqResult zqSetLayerColor(ZqRenderer *renderer, int32_t i, int32_t id, int32_t kind, int32_t value, float c1, float c2,
                         float c3)
{
    ZqResult refusal = ZQ_OK;
    ZqLayerMask *mask = maskFor(renderer, i, id, &refusal);
    if (!mask)
        return refusal;
    const int32_t stored = storedValueOf(renderer, i, value, &refusal);
    if (stored < 0)
        return refusal;
    // The kind is checked only after the mask and value, so a bad id or value is reported first.
    if (kind < ZQ_COLOR_UNLIT || kind > ZQ_COLOR_SPECULAR)
        return ZQ_BAD_VALUE;
    // Channels are kept in reverse, so a pixel read as a little-endian word
    // is opacity, c1, c2, c3 from the high byte down.
    float *entry = mask->colors + size_t(stored) * zqColorRowFloats + 4 * (kind - ZQ_COLOR_UNLIT);
    if (entry[1] == c3 && entry[2] == c2 && entry[3] == c1)
        return ZQ_OK;
    // Lane 0 stays 0, as the integration reads only lanes 1 to 3 of a colour.
    entry[0] = 0.0f;
    entry[1] = c3;
    entry[2] = c2;
    entry[3] = c1;
    // Colour does not affect visibility, so the octree flags stay current.
    tablesChanged(mask);
    return ZQ_OK;
}

namespace {

// A per-mask setting: refused as every per-mask setter refuses; an equal
// value changes nothing; else stored and followed by its consequences.
template <typename Changed>
ZqResult setMaskValue(ZqRenderer *renderer, int32_t i, int32_t id, float ZqLayerMask::*field, float value,
                      Changed changed)
{
    ZqResult refusal = ZQ_OK;
    ZqLayerMask *mask = maskFor(renderer, i, id, &refusal);
    if (!mask)
        return refusal;
    if (mask->*field == value)
        return ZQ_OK;
    mask->*field = value;
    changed(mask);
    return ZQ_OK;
}

} // namespace

ZqResult zqSetLayerMaskOpacity(ZqRenderer *renderer, int32_t i, int32_t id, float scale)
{
    // The scale multiplies every opacity, so visibility and the octree flags follow it.
    return setMaskValue(renderer, i, id, &ZqLayerMask::opacityScale, scale, opacityChanged);
}

ZqResult zqSetLayerShininess(ZqRenderer *renderer, int32_t i, int32_t id, float shininess)
{
    return setMaskValue(renderer, i, id, &ZqLayerMask::shininess, shininess, [renderer](ZqLayerMask *mask) {
        // The cutoff is (1/255)^(1/shininess): shininess 1 gives 1/255, 0 or negative gives 0. The
        // renderer keeps the smallest cutoff over all masks of all layers, starting from 1.0.
        mask->specularCutoff = mask->shininess > 0.0f ? std::pow(1.0f / 255.0f, 1.0f / mask->shininess) : 0.0f;
        renderer->specularCutoff = 1.0;
        for (int32_t l = 0; l < renderer->layerCount; ++l)
            for (int32_t slot = 0; slot < renderer->layers[l].maskCount; ++slot)
                renderer->specularCutoff
                    = std::fmin(renderer->specularCutoff, double(renderer->layers[l].masks[slot]->specularCutoff));
        // Only the device copy is stale; the host tables do not depend on shininess.
        mask->deviceCurrent = 0;
    });
}

ZqResult zqSetLayerMaskGradientThreshold(ZqRenderer *renderer, int32_t i, int32_t id, float threshold)
{
    // The threshold is not part of the tables, so only the device copy is marked stale.
    return setMaskValue(renderer, i, id, &ZqLayerMask::gradientThreshold, threshold,
                        [](ZqLayerMask *mask) { mask->deviceCurrent = 0; });
}

ZqResult zqSetLight(ZqRenderer *renderer, int32_t kind, double x, double y, double z)
{
    // Squared length of the vector, used to normalise, to detect a zero vector and to scale an
    // at-eye light.
    const double q = x * x + y * y + z * z;
    switch (kind) {
    case ZQ_LIGHT_NONE:
        // No light stores a zero vector marked positional.
        x = y = z = 0.0;
        renderer->lightPositional = 1.0f;
        break;
    case ZQ_LIGHT_DIRECTIONAL:
        // A zero direction stays zero rather than dividing by zero; (3, 0, 4) becomes (0.6, 0,
        // 0.8).
        if (q == 0.0) {
            x = y = z = 0.0;
        } else {
            const double length = std::sqrt(q);
            x /= length;
            y /= length;
            z /= length;
        }
        renderer->lightPositional = 0.0f;
        break;
    case ZQ_LIGHT_POSITIONAL:
        renderer->lightPositional = 1.0f;
        // A positional light at the origin is kept as a light at the eye.
        if (q == 0.0)
            kind = ZQ_LIGHT_AT_EYE;
        break;
    case ZQ_LIGHT_AT_EYE:
        // A vector given with a light at the eye is kept scaled by its
        // squared length, as the engine always did.
        x *= q;
        // Example: (1, 1, 0) has q = 2 and is stored as (2, 2, 0).
        y *= q;
        z *= q;
        renderer->lightPositional = 1.0f;
        break;
    default:
        return ZQ_BAD_VALUE;
    }
    renderer->light[0] = float(x);
    renderer->light[1] = float(y);
    renderer->light[2] = float(z);
    renderer->lightKind = kind;
    return ZQ_OK;
}

ZqResult zqSetSlabRange(ZqRenderer *renderer, float low, float high)
{
    // Equal bounds are accepted.
    if (low > high)
        return ZQ_BAD_VALUE;
    renderer->slabLow = low;
    renderer->slabHigh = high;
    return ZQ_OK;
}

ZqResult zqSetCurveAngle(ZqRenderer *renderer, float angle)
{
    if (angle < 0.0f)
        return ZQ_BAD_VALUE;
    renderer->curveAngle = angle;
    return ZQ_OK;
}

ZqResult zqSetRayStepFactor(ZqRenderer *renderer, int32_t n)
{
    // The unsigned cast turns negatives into large values, so only 0 to 8 pass.
    if (uint32_t(n) > 8)
        return ZQ_BAD_VALUE;
    if (sharing(renderer))
        return ZQ_INVALID_STATE;
    if (n == renderer->rayStepExponent)
        return ZQ_OK;
    // Masks whose step-corrected tables were built for another exponent are marked stale; exponent
    // 0 invalidates nothing because whole steps read only the plain tables.
    if (n != 0)
        for (int32_t l = 0; l < renderer->layerCount; ++l)
            for (int32_t slot = 0; slot < renderer->layers[l].maskCount; ++slot)
                if (renderer->layers[l].masks[slot]->stepExponent != n)
                    renderer->layers[l].masks[slot]->stepExponent = 0;
    renderer->rayStepExponent = n;
    return ZQ_OK;
}

ZqResult zqSetRendererOptionBit(ZqRenderer *renderer, int32_t code, int32_t on)
{
    const uint32_t bit = optionBit(code);
    if (!bit)
        return ZQ_BAD_VALUE;
    // The maximum, minimum and average projection bits exclude each other: with options 0x110,
    // turning average on gives 0x410.
    if (on)
        renderer->options = bit | ((bit & ZQ_BIT_PROJECTIONS) ? renderer->options & ~uint32_t(ZQ_BIT_PROJECTIONS)
                                                              : renderer->options);
    else
        renderer->options &= ~bit;
    return ZQ_OK;
}

ZqResult zqEnableRendererOption(ZqRenderer *renderer, int32_t code)
{
    // Turning octrees off frees each mask's octree and each layer's combined link tree and nearest
    // scratch, refused first when sharing.
    if (code == ZQ_OPTION_NO_OCTREES) {
        if (sharing(renderer))
            return ZQ_INVALID_STATE;
        for (int32_t l = 0; l < renderer->layerCount; ++l) {
            ZqLayer &layer = renderer->layers[l];
            for (int32_t slot = 0; slot < layer.maskCount; ++slot)
                zqDropLayerMaskOctree(layer.masks[slot]);
            zqFreeLinkTree(static_cast<ZqOctreeLinkTree *>(layer.combinedLinkTree));
            layer.combinedLinkTree = nullptr;
            layer.combinedTreeCurrent = 0;
            std::free(layer.nearestScratch);
            layer.nearestScratch = nullptr;
        }
    } else if (code == ZQ_OPTION_LINK_TREES_EVERYWHERE) {
        if (sharing(renderer))
            return ZQ_INVALID_STATE;
        // Only the first mask of layer 0 gets a link tree here, and only when its octree has more
        // than two levels.
        ZqLayer *layer = zqRendererLayer(renderer, 0);
        if (layer && layer->volume && layer->maskCount > 0) {
            if (const ZqResult ensured = zqEnsureLayerMaskOctree(renderer, 0, 0))
                return ensured;
            const auto *octree = static_cast<const ZqOctree *>(layer->masks[0]->octree);
            if (!layer->masks[0]->linkTree && octree->levelCount > 2) {
                layer->masks[0]->linkTree = zqCreateLinkTree(octree);
                if (!layer->masks[0]->linkTree)
                    return ZQ_OUT_OF_MEMORY;
                // The octree flags are marked stale after the new link tree is attached.
                zqMarkOctreeChanged(layer->masks[0], nullptr);
            }
        }
    }
    return zqSetRendererOptionBit(renderer, code, 1);
}

ZqResult zqDisableRendererOption(ZqRenderer *renderer, int32_t code)
{
    // Octrees are rebuilt only when they were actually off; otherwise only the bit is cleared.
    if (code == ZQ_OPTION_NO_OCTREES && (renderer->options & ZQ_BIT_NO_OCTREES)) {
        if (sharing(renderer))
            return ZQ_INVALID_STATE;
        for (int32_t l = 0; l < renderer->layerCount; ++l) {
            ZqLayer *layer = &renderer->layers[l];
            if (!layer->volume)
                continue;
            for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
                // The first failing mask stops the loop; masks already rebuilt keep their octrees
                // and the bit stays set.
                if (const ZqResult ensured = zqEnsureLayerMaskOctree(renderer, l, layer->masks[slot]->id))
                    return ensured;
                // Without their link trees the octrees would skip nothing.
                if (const ZqResult attached = zqAttachLinkTrees(renderer, layer, slot))
                    return attached;
            }
        }
    }
    // Codes outside the option range or with no bit answer ZQ_BAD_VALUE.
    if (code < ZQ_OPTION_NEAR_PLANE || code > ZQ_OPTION_LINK_TREES_EVERYWHERE || !optionBit(code))
        return ZQ_BAD_VALUE;
    renderer->options &= ~optionBit(code);
    return ZQ_OK;
}

uint32_t zqIntegrateLayerMaskTables(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    // An unknown layer or slot answers 0, as if no kind were lit.
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return 0;
    ZqLayerMask *mask = layer->masks[slot];
    const float scale = mask->opacityScale;
    integrate(mask, mask->integrated, [mask, scale](int32_t v) { return mask->opacity[v] * scale; });
    // The row at entry zqStoredValueCount holds the sums over all stored values.
    const float *totals = mask->integrated.colors + size_t(zqStoredValueCount) * zqColorRowFloats;
    mask->flags &= ~uint32_t(ZQ_MASK_LIGHT_UNLIT | ZQ_MASK_LIGHT_DIFFUSE | ZQ_MASK_LIGHT_SPECULAR);
    // Bit k of the flags is kind k's light flag (unlit 0x1, diffuse 0x2, specular 0x4), set when
    // any channel total of that kind exceeds 0.001.
    for (int k = 0; k < 3; ++k)
        for (int c = 1; c < 4; ++c)
            if (totals[4 * k + c] > 0.001f)
                mask->flags |= 1u << k;
    mask->integratedCurrent = 1;
    return mask->flags & (ZQ_MASK_LIGHT_UNLIT | ZQ_MASK_LIGHT_DIFFUSE | ZQ_MASK_LIGHT_SPECULAR);
}

ZqResult zqBuildStepCorrectedTables(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    // The exponent comes from the owner, so a sharing renderer uses the shared renderer's step.
    const int32_t n = zqLayerOwner(renderer)->rayStepExponent;
    // Whole steps read the plain tables only.
    if (n == 0)
        return ZQ_OK;
    if (!allocateTables(mask->stepCorrected))
        return ZQ_OUT_OF_MEMORY;
    const double scale = mask->opacityScale;
    // Example: n = 2 gives root 1/4, and opacity 0.75 at scale 1 becomes 1 - 0.25^(1/4), about
    // 0.293; four such sub-steps compose back to 0.75.
    const double root = 1.0 / double(1 << n);
    // The opacity of one sub-step of 1 / 2^n of a slice.
    integrate(mask, mask->stepCorrected, [mask, scale, root](int32_t v) {
        return float(1.0 - std::pow(1.0 - double(mask->opacity[v]) * scale, root));
    });
    mask->stepExponent = uint8_t(n);
    return ZQ_OK;
}

ZqResult zqPrepareLayerMask(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    bool changed = false;
    // The integrated tables are rebuilt before the step-corrected ones.
    if (!mask->integratedCurrent) {
        zqIntegrateLayerMaskTables(renderer, i, slot);
        changed = true;
    }
    if (zqLayerOwner(renderer)->rayStepExponent != 0 && mask->stepExponent == 0) {
        if (const ZqResult built = zqBuildStepCorrectedTables(renderer, i, slot))
            return built;
        changed = true;
    }
    const int32_t type = deviceTypeOf(layer);
    // OpenCL and Metal layers are refused only after their host tables are brought up to date.
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    // The device is synchronised before the upload, and only when host tables were rebuilt.
    if (changed && type == ZQ_DEVICE_CUDA) {
        const ZqResult synchronised = zqCudaSynchronize(renderer, i);
        if (synchronised != ZQ_OK)
            return synchronised;
    }
    // For a layer not on a CUDA device there is nothing to upload, and the mask is only marked
    // current.
    if (mask->deviceCurrent)
        return ZQ_OK;
    if (type == ZQ_DEVICE_CUDA) {
        const ZqResult uploaded = zqCudaUploadLayerMask(renderer, i, slot);
        if (uploaded != ZQ_OK)
            return uploaded;
    }
    mask->deviceCurrent = 1;
    return ZQ_OK;
}

int32_t zqGetLayerShadingMode(const ZqRenderer *renderer, int32_t i, int32_t mode)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    // Unshaded without a layer, masks or light; the requested mode is kept only when some mask's
    // diffuse or specular flag is set, so an unlit flag alone is not enough. These flags are
    // current only after zqIntegrateLayerMaskTables.
    if (!layer || layer->maskCount == 0 || renderer->lightKind == ZQ_LIGHT_NONE)
        return ZQ_RENDER_COMPOSITE_UNSHADED;
    for (int32_t slot = 0; slot < layer->maskCount; ++slot)
        if (layer->masks[slot]->flags & (ZQ_MASK_LIGHT_DIFFUSE | ZQ_MASK_LIGHT_SPECULAR))
            return mode;
    return ZQ_RENDER_COMPOSITE_UNSHADED;
}
