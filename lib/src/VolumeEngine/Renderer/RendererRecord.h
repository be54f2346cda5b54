#pragma once

// The records behind the opaque ZqRenderer handle: layers binding volumes,
// their masks with transfer tables, clip planes and the camera. Shared by
// the engine's families that draw, query and edit.

#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/Pool/ZqWorkerPool.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"
#include "VolumeEngine/Resampling/ZqResampling.h"

#include <cstdint>

constexpr int32_t zqMaxLayerMasks = 32;
constexpr int32_t zqStoredValueCount = 65536;
// Colour rows: three kinds (1301, 1302, 1303) of four lanes per value.
constexpr int32_t zqColorRowFloats = 12;

enum ZqLayerMaskFlag : uint32_t {
    ZQ_MASK_LIGHT_UNLIT = 0x1,
    ZQ_MASK_LIGHT_DIFFUSE = 0x2,
    ZQ_MASK_LIGHT_SPECULAR = 0x4,
    ZQ_MASK_HIDDEN = 0x1000000,
    ZQ_MASK_BORROWED = 0x2000000,
};

enum ZqOptionBit : uint32_t {
    ZQ_BIT_SECTION = 0x10,
    ZQ_BIT_NEAR_PLANE = 0x20,
    ZQ_BIT_CURVED = 0x40,
    ZQ_BIT_BACKGROUND = 0x80,
    ZQ_BIT_MAXIMUM = 0x100,
    ZQ_BIT_MINIMUM = 0x200,
    ZQ_BIT_AVERAGE = 0x400,
    ZQ_BIT_PROJECTIONS = 0x700,
    ZQ_BIT_NO_OCTREES = 0x10000,
    ZQ_BIT_LINK_TREES = 0x20000,
};

// Integrated transfer tables: the running opacity sum S(v) at entry v + 1
// (v from -1), and per value and kind a row (S(v), channel sums 0, 1, 2).
struct ZqIntegratedTables
{
    float *opacity;
    float *colors;
};

struct ZqLayerMask
{
    int32_t id;
    // Per stored value: opacity, and colour rows of lane 0 (always 0) and
    // channels 0, 1, 2 for each kind.
    float *opacity;
    float *colors;
    ZqIntegratedTables integrated;
    ZqIntegratedTables stepCorrected;
    uint8_t integratedCurrent;
    uint8_t stepExponent;
    uint8_t deviceCurrent;
    float opacityScale;
    float shininess;
    float specularCutoff;
    float gradientThreshold;
    // Whole-volume bits, a set bit cutting its voxel; null: nothing cut.
    uint32_t *bits;
    ZqMaskBricks bricks;
    void *octree;
    void *linkTree;
    uint32_t flags;
    uint8_t octreeBuilt;
    uint8_t flagsCurrent;
    // Lent by another renderer's mask: never freed or rebuilt here.
    uint8_t octreeBorrowed;
    // Voxels whose octree flags are out of date when valid; else all.
    int32_t changedBox[6];
    int32_t changedBoxValid;
};

struct ZqLayer
{
    double ownMatrix[16];
    ZqVolume *volume;
    ZqLayerMask *masks[zqMaxLayerMasks];
    int32_t maskCount;
    int32_t nextMaskId;
    int32_t enabled;
    void *combinedLinkTree;
    int32_t combinedTreeCurrent;
    void *nearestScratch;
};

struct ZqClipPlane
{
    float nx;
    float ny;
    float nz;
    float distance;
};

struct ZqRenderer
{
    ZqLayer *layers;
    int32_t layerCount;
    double modelView[16];
    double projection[16];
    double imageTransform[9];
    float *curvePoints;
    int32_t curvePointCount;
    int32_t curveLayer;
    float curveAngle;
    float slabLow;
    float slabHigh;
    uint32_t *framePixels;
    uint32_t *backgroundImage;
    uint32_t *backgroundDepth;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t frameStride;
    void *glBackgroundDepth;
    void *glBackgroundImage;
    void *glBufferPair[2];
    int32_t glKinds[3];
    float light[3];
    float lightPositional;
    int32_t lightKind;
    double visibleOpacity;
    double opaqueOpacity;
    int32_t rayStepExponent;
    int32_t projectionKind;
    int32_t renderMode;
    ZqRenderer *shared;
    void *cudaResources;
    void *openclResources;
    void *metalResources;
    uint32_t options;
    double specularCutoff;
    ZqThreadPool *pool;
    ZqProgressCallback progress;
    void *progressUserData;
    double resampleFactor;
    int32_t resampleActive;
    ImageResampleData resample;
    int32_t clipCapacity;
    int32_t clipCount;
    ZqClipPlane *clipPlanes;
    // Pairs: the handle owning dense slot i; the slot of handle i, or for a
    // free handle the next free handle with bit 31 set.
    int32_t *clipHandles;
    int32_t clipFreeHead;
    int32_t savedBackgroundWidth;
    int32_t savedBackgroundHeight;
    uint32_t *savedBackgroundImage;
    uint32_t *savedBackgroundDepth;
    int32_t backgroundDepthFormat;
    uint32_t *savedFrame;
    uint8_t *changesMask;
    uint8_t *resampledChangesMask;
    int32_t ownLayerCounter;
};

// The renderer whose layers are used: the shared one when sharing.
inline const ZqRenderer *zqLayerOwner(const ZqRenderer *renderer)
{
    return renderer->shared ? renderer->shared : renderer;
}

inline ZqLayer *zqRendererLayer(const ZqRenderer *renderer, int32_t i)
{
    const ZqRenderer *owner = zqLayerOwner(renderer);
    return i >= 0 && i < owner->layerCount ? &owner->layers[i] : nullptr;
}

// The slot holding a mask id, -1 when none.
int32_t zqFindLayerMaskSlot(const ZqLayer *layer, int32_t id);
// Frees what a mask owns, not the record.
void zqFreeLayerMask(ZqLayerMask *mask);
void zqClearLayer(ZqLayer *layer);
