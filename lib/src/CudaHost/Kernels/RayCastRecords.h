#pragma once

// Records the ray-cast, resample and image-difference kernels take by value
// or read through pointers. They cross from the host compiler to nvcc
// unchanged, so their sizes and offsets are pinned.

#include "CudaHost/CudaCompat.h"

#include <cstddef>
#include <cstdint>

// Bytes of one mask's transfer block: scale word, 65538 opacity integrals,
// then three tables of 65538 colour integrals (emission, diffuse, specular).
constexpr size_t zqCudaTransferEntries = 65538;
constexpr size_t zqCudaTransferBlockBytes = 4 + zqCudaTransferEntries * 4 + 3 * zqCudaTransferEntries * 12;
constexpr size_t zqCudaTransferOpacityOffset = 4;
constexpr size_t zqCudaTransferColourOffset = 4 + zqCudaTransferEntries * 4;

// One layer as the kernels see it. Sizes take 16 bits per axis and the mask
// count its own field, so no axis a 3D array can hold is cut short.
struct CudaLayerContext
{
    uint16_t sizeX;
    uint16_t sizeY;
    uint16_t sizeZ;
    uint16_t maskCount;
    const uint8_t *tablesA;
    const uint8_t *tablesB;
    const uint16_t *octrees;
    const uint32_t *bitmaps;
    uint64_t bitmapWords;
    uint32_t octreeNodeCount;
    uint32_t bitmapSet;
    uint32_t unlitSet;
    uint32_t litSet;
    uint32_t thresholdSet;
    uint32_t hiddenSet;
};
static_assert(sizeof(CudaLayerContext) == 72, "layer context layout");
static_assert(offsetof(CudaLayerContext, tablesA) == 8, "layer context layout");
static_assert(offsetof(CudaLayerContext, bitmapWords) == 40, "layer context layout");
static_assert(offsetof(CudaLayerContext, hiddenSet) == 68, "layer context layout");

// The renderer's device record of one layer: rows 0-2 of the map from layer
// 0's voxel coordinates into this layer's, its context and its device.
struct ZqCudaLayerSlot
{
    float matrix[12];
    int32_t ordinal;
    int32_t pad;
    CudaLayerContext context;
};
static_assert(sizeof(ZqCudaLayerSlot) == 128, "layer slot layout");
static_assert(offsetof(ZqCudaLayerSlot, context) == 56, "layer slot layout");

struct CudaImageRenderInfo
{
    int32_t deviceWidth;
    int32_t deviceHeight;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t firstColumn;
    int32_t firstRow;
    int32_t lastColumn;
    int32_t lastRow;
    uint32_t *colour;
    const float *depth;
    const uint64_t *fragments;
    const uint32_t *fragmentEnds;
    const uint32_t *pixelMask;
};
static_assert(sizeof(CudaImageRenderInfo) == 72, "render info layout");
static_assert(offsetof(CudaImageRenderInfo, colour) == 32, "render info layout");

struct RAY_CAST_FRAME_DATA_CUDA
{
    float viewToVoxel[16];
    float3 aspect;
    float pixelWidth;
    float pixelHeight;
    float gridX0;
    float gridY0;
    float nearDistance;
    float3 light;
    int32_t layer;
    int32_t projectionKind;
    int32_t pad;
    const void *curvePath;
    float curveScale;
    float bendLimit;
    float slabStart;
    float slabEnd;
};
static_assert(sizeof(RAY_CAST_FRAME_DATA_CUDA) == 144, "frame data layout");
static_assert(offsetof(RAY_CAST_FRAME_DATA_CUDA, curvePath) == 120, "frame data layout");

// The curve path of a curved view on the device: this header, node count
// nodes, then lookup count node indices by normalised arc length.
struct CudaCurvePathHeader
{
    int32_t lookupCount;
    float cellLength;
    int32_t nodeCount;
    float totalLength;
};
static_assert(sizeof(CudaCurvePathHeader) == 16, "curve path layout");

// A node of the path; the span starting here blends the across and ray
// vectors of nodes first and second.
struct CudaCurvePathNode
{
    float position[3];
    float across[3];
    float ray[3];
    float arc;
    int32_t first;
    int32_t second;
};
static_assert(sizeof(CudaCurvePathNode) == 48, "curve path layout");
static_assert(offsetof(CudaCurvePathNode, arc) == 36, "curve path layout");

// One octree trace record per device pixel and chosen layer.
struct ZqCudaTraceRecord
{
    uint16_t firstStep;
    uint16_t endStep;
    uint32_t maskSet;
};
static_assert(sizeof(ZqCudaTraceRecord) == 8, "trace record layout");

struct CUDA_DEVICE_CONTEXT
{
    const ZqCudaLayerSlot *slots;
    CudaLayerContext context;
    ZqCudaTraceRecord *trace;
    const float *clipPlanes;
    int32_t clipCount;
    uint32_t options;
    float minimumOpacity;
    float terminationOpacity;
    float specularCut;
    int32_t lightKind;
    int32_t subSteps;
    int32_t embedded;
    int32_t renderMode;
    float pixelTransform[6];
    int32_t pad;
};
static_assert(sizeof(CUDA_DEVICE_CONTEXT) == 160, "device context layout");
static_assert(offsetof(CUDA_DEVICE_CONTEXT, trace) == 80, "device context layout");
static_assert(offsetof(CUDA_DEVICE_CONTEXT, pixelTransform) == 132, "device context layout");
