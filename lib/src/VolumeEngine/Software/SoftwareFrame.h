#pragma once

// One layer of a frame drawn on the CPU: the camera in the layer's voxel
// coordinates, the target image, ray limits, clip planes, the curve of a
// curved view and the light, shared read-only by every row job.

#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SamplingPrimitives.h"

#include <cstdint>

struct ZqCurveTable;

struct ZqSoftwareFrame
{
    ZqRenderer *renderer;
    int32_t layer;
    const int64_t *offsets[3];
    double inverseView[16];
    double pixelWidth;
    double pixelHeight;
    double firstPixelX;
    double firstPixelY;
    double nearDistance;
    int32_t projectionKind;
    float light[3];
    float *clipPlanes;
    int32_t clipCount;
    ZqCurveTable *curveTable;
    float curveScale;
    float curveAngleLimit;
    float slabNear;
    float slabFar;
    float *rayLimits;
    int32_t rayLimitRowLength;
    int32_t rayLimitRows;
    const uint32_t *changesMask;
    float pixelMap[2][3];
};

// The span of whole slices a ray samples, minor positions at its first slice.
struct ZqRaySpan
{
    int32_t first;
    int32_t end;
    int32_t direction;
    int32_t m1;
    int32_t m2;
    int32_t k1;
    int32_t k2;
};

// The unit ray direction and the light, in the ray's axis order.
struct ZqShadingSet
{
    float view[3];
    float light[3];
};

ZqResult zqSoftwareRenderLayer(ZqRenderer *renderer, int32_t layer, const ZqPixelRect *rect);
// The camera of a layer for the renderer's projection: 7 for a frustum that
// cannot be drawn, 2 for an unknown projection kind.
ZqResult zqSetupSoftwareCamera(ZqRenderer *renderer, int32_t layer, double factor, double centreOffset,
                               ZqSoftwareFrame *frame);
// The parallel camera, whatever the renderer's projection kind.
ZqResult zqSetupParallelCamera(ZqRenderer *renderer, int32_t layer, double factor, double centreOffset,
                               ZqSoftwareFrame *frame);
// The perspective frustum's camera, stored with the given projection kind.
ZqResult zqSetupLensCamera(ZqRenderer *renderer, int32_t layer, double factor, double centreOffset,
                           int32_t projectionKind, ZqSoftwareFrame *frame);
// The camera fields of a frame from the image plane's centre, the pixel
// size and the near distance (0 for the parallel projection).
void zqInitSoftwareFrame(ZqRenderer *renderer, int32_t layer, int32_t projectionKind, double centreX, double centreY,
                         double pixelWidth, double pixelHeight, double nearDistance, double factor,
                         double centreOffset, ZqSoftwareFrame *frame);
ZqResult zqSoftwareRenderFrame(ZqRenderer *renderer, ZqSoftwareFrame *frame, const ZqPixelRect *rect);

// Ray limits of one target row from a depth row: +infinity where the colour
// word is 0.
void zqDepthRowToRayLimits(float *limits, const uint32_t *depth, const uint32_t *colors, int32_t count, int32_t step,
                           const double terms[4], int32_t projectionKind, int32_t depthFormat);
void zqDepthUnprojectTerms(const ZqRenderer *renderer, int32_t projectionKind, double terms[4]);

// 1 with the curve frame (9 floats) at pixel column u, 0 outside the curve.
int32_t zqCurveFrameAt(float frame[9], double u, const ZqSoftwareFrame *frame_);

// Rays: 1 with origin and direction, 0 for no ray.
int32_t zqPixelRay(const ZqSoftwareFrame *frame, const float *curveFrame, double u, double v, double origin[3],
                   double direction[3]);
void zqRayBoxInterval(const int32_t size[3], const double origin[3], const double direction[3], float *entry,
                      float *exit);
int32_t zqClipRay(const ZqRenderer *renderer, int32_t layer, const ZqSoftwareFrame *frame, const double origin[3],
                  const double direction[3], float *entry, float *exit);

// Where the ray of pixel (u, v) samples the layer, exactly as the renderer
// casts it: the major axis of the segment, or -1 when it samples nothing.
int32_t zqPixelRaySegment(const ZqRenderer *renderer, int32_t layer, const ZqSoftwareFrame *frame, const float *curve,
                          double u, double v, double start[3], double segment[3]);
// The fraction of the segment at which the projected extremum of one mask
// lies, under the renderer's render mode and the kernel mode given.
float zqProjectExtremumPosition(const ZqRenderer *renderer, int32_t mode, int32_t layer, int32_t slot,
                                const float start[3], const float segment[3]);
// A width by height image of ray limits from the renderer's background
// depth and output colours, as frames compute them; released with zqFree.
float *zqDepthImageToRayLimits(const ZqRenderer *renderer, int32_t width, int32_t height);

// Section and projection modes: one stored value per mask slot (0 for a
// hidden or cut mask), composed front to back through the unlit tables.
void zqSampleSection(const ZqLayer *layer, const ZqAxisTables &t, const double S[3], int32_t *values);
void zqProjectLayerMasks(const ZqRenderer *renderer, const ZqLayer *layer, const double S[3], const double D[3],
                         double k1, double k2, int32_t s, const int32_t axes[3], int32_t *values);
void zqComposeMaskSamples(const ZqLayer *layer, const int32_t *values, float result[4]);

void zqSoftwareRenderPixel(const ZqSoftwareFrame *frame, int32_t column, int32_t row, uint8_t *pixel,
                           int32_t *previous);
