#pragma once

// Renderers: layers binding volumes with up to 32 masks each, the camera,
// clip planes, transfer tables, light and options.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqCurveTable;
struct ImageResampleData;

// Polled while drawing; non-zero asks the frame to stop.
typedef int32_t (*ZqProgressCallback)(void *userData);

enum ZqProjectionKind : int32_t {
    ZQ_PROJECTION_PARALLEL = 1,
    ZQ_PROJECTION_PERSPECTIVE = 2,
    ZQ_PROJECTION_LENS_SINE = 3,
    ZQ_PROJECTION_LENS_STEREOGRAPHIC = 4,
    ZQ_PROJECTION_LENS_EQUIDISTANT = 5,
    ZQ_PROJECTION_LENS_EQUISOLID = 6,
};

enum ZqColorKind : int32_t {
    ZQ_COLOR_UNLIT = 1301,
    ZQ_COLOR_DIFFUSE = 1302,
    ZQ_COLOR_SPECULAR = 1303,
};

enum ZqLightKind : int32_t {
    ZQ_LIGHT_NONE = 0,
    ZQ_LIGHT_DIRECTIONAL = 1321,
    ZQ_LIGHT_POSITIONAL = 1322,
    ZQ_LIGHT_AT_EYE = 1323,
};

enum ZqOption : int32_t {
    ZQ_OPTION_NEAR_PLANE = 1501,
    ZQ_OPTION_MAXIMUM_PROJECTION = 1502,
    ZQ_OPTION_SECTION = 1503,
    ZQ_OPTION_CURVED = 1504,
    ZQ_OPTION_BACKGROUND = 1505,
    ZQ_OPTION_MINIMUM_PROJECTION = 1506,
    ZQ_OPTION_AVERAGE_PROJECTION = 1507,
    ZQ_OPTION_NO_OCTREES = 1601,
    ZQ_OPTION_LINK_TREES_EVERYWHERE = 1602,
};

enum ZqDepthFormat : int32_t {
    ZQ_DEPTH_FLOAT = 2101,
    ZQ_DEPTH_INT24 = 2102,
};

// Renderer and layer list.
ZqRenderer *zqCreateRenderer(ZqRenderer *share);
void zqDestroyRenderer(ZqRenderer *renderer);
void zqSetProgressCallback(ZqRenderer *renderer, ZqProgressCallback callback, void *userData);
void zqSetRendererThreadPool(ZqRenderer *renderer, ZqThreadPool *pool);
int32_t zqGetRendererLayerCount(const ZqRenderer *renderer);
ZqResult zqSetRendererLayerCount(ZqRenderer *renderer, int32_t n);
ZqResult zqResetRendererLayers(ZqRenderer *renderer, int32_t n);
int32_t zqAddRendererLayer(ZqRenderer *renderer);
ZqResult zqRemoveRendererLayer(ZqRenderer *renderer, int32_t i);
ZqVolume *zqGetLayerVolume(const ZqRenderer *renderer, int32_t i);
int32_t zqGetLayerDevice(const ZqRenderer *renderer, int32_t i);
int32_t zqFindVolumeLayer(const ZqRenderer *renderer, const ZqVolume *volume);
int32_t zqFindDeviceLayer(const ZqRenderer *renderer, int32_t deviceType);
ZqResult zqCheckNoSoftwareLayer(const ZqRenderer *renderer);
ZqResult zqSetLayerEnabled(ZqRenderer *renderer, int32_t i, int32_t value);
ZqResult zqGetLayerOwnMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16]);
ZqResult zqSetLayerMatrix(ZqRenderer *renderer, int32_t i, const double matrix[16]);

// Binding volumes.
ZqResult zqSetRendererLayer(ZqRenderer *renderer, int32_t i, ZqVolume *volume, const ZqMask *mask);
ZqResult zqSetRendererLayerShared(ZqRenderer *renderer, int32_t i, ZqVolume *volume, const ZqRenderer *other,
                                  int32_t j, int32_t id);

// Layer masks, addressed by (layer, id).
ZqResult zqAllocLayerMasks(ZqRenderer *renderer, int32_t i, int32_t n, int32_t *ids);
ZqResult zqAddLayerMasks(ZqRenderer *renderer, int32_t i, int32_t n, const ZqMask *const *masks, int32_t *ids);
ZqResult zqRemoveLayerMasks(ZqRenderer *renderer, int32_t i, int32_t n, const int32_t *ids);
ZqResult zqFreeLayerMaskSlots(ZqRenderer *renderer, int32_t i, int32_t n, const int32_t *ids, int32_t *slotMap);
int32_t zqGetLayerMaskCount(const ZqRenderer *renderer, int32_t i);
ZqResult zqGetLayerMaskIds(const ZqRenderer *renderer, int32_t i, int32_t *ids);
int32_t zqIsLayerMaskVisible(const ZqRenderer *renderer, int32_t i, int32_t id);
ZqResult zqSetLayerMaskVisible(ZqRenderer *renderer, int32_t i, int32_t id, int32_t visible);
// The bits of a mask (zqSetLayerMask, zqGetLayerMask) are the masks' own.

// Camera.
ZqResult zqSetModelViewMatrix(ZqRenderer *renderer, const double matrix[16]);
void zqGetModelViewMatrix(const ZqRenderer *renderer, double matrix[16]);
ZqResult zqTranslateModelView(ZqRenderer *renderer, double x, double y, double z);
ZqResult zqRotateModelView(ZqRenderer *renderer, double x, double y, double z, int32_t axis, double degrees);
ZqResult zqRotateModelViewInPlace(ZqRenderer *renderer, int32_t axis, double degrees);
ZqResult zqSetProjectionMatrix(ZqRenderer *renderer, const double matrix[16]);
void zqGetProjectionMatrix(const ZqRenderer *renderer, double matrix[16]);
ZqResult zqSetProjectionFrustum(ZqRenderer *renderer, int32_t kind, double left, double right, double bottom,
                                double top, double nearPlane, double farPlane);
ZqResult zqSetProjectionView(ZqRenderer *renderer, int32_t kind, double centreX, double centreY, double zoom,
                             double nearPlane);
int32_t zqIsPerspectiveProjection(int32_t kind);
int32_t zqIsLensProjection(int32_t kind);
ZqResult zqSetImageTransform(ZqRenderer *renderer, const double matrix[9]);
void zqGetImageTransform(const ZqRenderer *renderer, double matrix[9]);
void zqGetCenteredImageTransform(const ZqRenderer *renderer, double matrix[9]);
ZqResult zqGetLayerMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16]);
ZqResult zqGetLayerViewMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16]);
ZqResult zqGetLayerViewProjectionMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16]);
ZqResult zqGetLayerToLayerMatrix(const ZqRenderer *renderer, int32_t i, int32_t j, double matrix[16]);
double zqGetLayerToLayerScale(const ZqRenderer *renderer, int32_t i, int32_t j);
double zqGetLayerScaleRatio(const ZqRenderer *renderer, int32_t i, int32_t j);
ZqResult zqProjectLayerPoint(const ZqRenderer *renderer, int32_t i, const double point[3], double out[4]);

// The curve of a curved view.
ZqResult zqSetRendererCurve(ZqRenderer *renderer, int32_t layer, const float *points, int32_t count);
float *zqTransformCurveToLayer(const ZqRenderer *renderer, int32_t i, ZqResult *result);
float *zqSampleCurveInLayer(const ZqRenderer *renderer, int32_t i, double start, double step, int32_t count,
                            double *scale, ZqResult *result);
double zqLayerCurveScale(const ZqRenderer *renderer, int32_t i);
ZqCurveTable *zqBuildLayerCurveTable(const ZqRenderer *renderer, int32_t i, double pixelWidth, int32_t targetWidth,
                                     ZqResult *result);
// The same two for a device frame: the path record is the curve table block
// (header, 48-byte nodes, lookup), one allocation the caller frees with
// zqFreeCurveTable. Codes: 2 without a curve or with a curve of length 0, 6
// for no columns, 7 for a pixel width that is not positive.
double zqGetCurveScale(const ZqRenderer *renderer, int32_t layer);
ZqCurveTable *zqBuildCurvePath(const ZqRenderer *renderer, int32_t layer, float pixelWidth, int32_t columns,
                               ZqResult *result);

// Clip planes, in layer 0's voxel coordinates.
int32_t zqAddClipPlane(ZqRenderer *renderer, float nx, float ny, float nz, float d);
ZqResult zqSetClipPlane(ZqRenderer *renderer, int32_t handle, float nx, float ny, float nz, float d);
ZqResult zqRemoveClipPlane(ZqRenderer *renderer, int32_t handle);
// count x (unit normal, distance) in layer i's coordinates; released with zqFree.
float *zqGetLayerClipPlanes(const ZqRenderer *renderer, int32_t i);
int32_t zqClassifyBoxByClipPlanes(const float *planes, int32_t count, const int32_t origin[3], const int32_t size[3]);
int32_t zqReduceClipPlanesToVolume(const ZqRenderer *renderer, int32_t i, float *planes, int32_t count);

// Transfer tables, light and options.
ZqResult zqSetLayerOpacity(ZqRenderer *renderer, int32_t i, int32_t id, int32_t value, float opacity);
ZqResult zqSetLayerColor(ZqRenderer *renderer, int32_t i, int32_t id, int32_t kind, int32_t value, float c1, float c2,
                         float c3);
ZqResult zqSetLayerMaskOpacity(ZqRenderer *renderer, int32_t i, int32_t id, float scale);
ZqResult zqSetLayerShininess(ZqRenderer *renderer, int32_t i, int32_t id, float shininess);
ZqResult zqSetLayerMaskGradientThreshold(ZqRenderer *renderer, int32_t i, int32_t id, float threshold);
ZqResult zqSetLight(ZqRenderer *renderer, int32_t kind, double x, double y, double z);
ZqResult zqSetSlabRange(ZqRenderer *renderer, float low, float high);
ZqResult zqSetCurveAngle(ZqRenderer *renderer, float angle);
ZqResult zqSetRayStepFactor(ZqRenderer *renderer, int32_t n);
ZqResult zqSetRendererOptionBit(ZqRenderer *renderer, int32_t code, int32_t on);
ZqResult zqEnableRendererOption(ZqRenderer *renderer, int32_t code);
ZqResult zqDisableRendererOption(ZqRenderer *renderer, int32_t code);
// Returns the new lighting flags.
uint32_t zqIntegrateLayerMaskTables(ZqRenderer *renderer, int32_t i, int32_t slot);
// Set B for the renderer's ray step exponent: the tables of one sub-step.
ZqResult zqBuildStepCorrectedTables(ZqRenderer *renderer, int32_t i, int32_t slot);
ZqResult zqPrepareLayerMask(ZqRenderer *renderer, int32_t i, int32_t slot);
int32_t zqGetLayerShadingMode(const ZqRenderer *renderer, int32_t i, int32_t mode);

// The output frame: 32-bit pixels, sides up to 65535, rows of 4 x width
// bytes.
ZqResult zqSetRendererFrameBuffer(ZqRenderer *renderer, uint32_t *pixels, int32_t width, int32_t height,
                                  int32_t stride);
enum ZqFrameSizeCode : int32_t {
    ZQ_FRAME_WIDTH = 3001,
    ZQ_FRAME_HEIGHT = 3002,
};
ZqResult zqGetFrameSize(const ZqRenderer *renderer, int32_t code, int32_t *value);
// Draws a grid of factor x the frame size and resamples it into the frame.
ZqResult zqSetResampleFactor(ZqRenderer *renderer, double factor);
// A background drawn by someone else: colours and depths of the frame's size,
// not owned.
void zqSetBackgroundImage(ZqRenderer *renderer, uint32_t *pixels);
void zqSetBackgroundDepth(ZqRenderer *renderer, uint32_t *entries);
ZqResult zqSetBackgroundDepthFormat(ZqRenderer *renderer, int32_t format);
ZqResult zqSetGLBackgroundDepth(ZqRenderer *renderer, void *name, int32_t kind);
ZqResult zqSetGLBackgroundImage(ZqRenderer *renderer, void *name, int32_t kind);
ZqResult zqSetGLBufferPair(ZqRenderer *renderer, void *first, void *second, int32_t kind);

// An inclusive pixel rectangle; values outside the image are clamped.
struct ZqPixelRect
{
    int32_t firstColumn;
    int32_t firstRow;
    int32_t lastColumn;
    int32_t lastRow;
};

// Frames: 0 when the whole frame was drawn, 9 when the progress callback
// stopped it.
ZqResult zqRenderFrame(ZqRenderer *renderer);
// Draws only the pixels whose background changed since the last frame.
ZqResult zqRenderFrameChanges(ZqRenderer *renderer);
// Draws only the rectangle; the rest keeps the previous frame.
ZqResult zqRenderFrameRegion(ZqRenderer *renderer, const ZqPixelRect *rect);
ZqResult zqRenderLayerOnDevice(ZqRenderer *renderer, int32_t layer, int32_t deviceType, const ZqPixelRect *rect);

// The brackets of every frame: saved frame, background and changes masks.
ZqResult zqBeginFrame(ZqRenderer *renderer, int32_t layer, int32_t deviceType, int32_t changes);
ZqResult zqEndFrame(ZqRenderer *renderer, int32_t layer, int32_t deviceType, int32_t success, const ZqPixelRect *rect);
ZqResult zqBuildChangesMask(ZqRenderer *renderer);
void zqFreeFrameWorkBuffers(ZqRenderer *renderer);

// Changes masks (one bit per pixel, row-major) between the output frame and
// the resample grid.
void zqMapMaskToResampleGrid(const uint32_t *output, uint32_t *grid, const ImageResampleData *data);
void zqMapMaskFromResampleGrid(uint32_t *output, const uint32_t *grid, const ImageResampleData *data);
// A new grid mask (released with std::free), widening the output mask in
// place; null without a mask or memory.
uint32_t *zqExpandChangesMask(const ImageResampleData *data, uint32_t *output);
