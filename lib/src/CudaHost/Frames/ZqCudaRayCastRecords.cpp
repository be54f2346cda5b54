/*
 * Turns renderer state into the two by-value records the ray-cast kernels receive.
 * zqCudaFillFrameData decodes the projection matrix into a pixel grid on the near plane and stores
 * the inverted layer view matrix, the light, the voxel aspect and the slab. For a curved view it
 * copies the curve path to the device as its last step. zqCudaFillDeviceContext copies the layer
 * slot's context and the renderer's thresholds and moves the clip planes to a device buffer.
 * ZqCudaContextPlanes and ZqCudaFramePath free the device blocks these leave behind when they go
 * out of scope.
 */
#include "CudaHost/Frames/ZqCudaRayCastRecords.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Runtime/CudaRuntime.h"
#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"
#include "VolumeEngine/Volumes/ZqVolumes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The curve path for the device frame's columns, copied to a device block
// the frame data owns; the host copy goes straight away.
ZqResult copyCurvePath(const ZqRenderer *renderer, int32_t reference, RAY_CAST_FRAME_DATA_CUDA *frame)
{
    // With resampling active, the path is built for the resample grid's columns rather than the
    // frame's.
    const int32_t columns = renderer->resampleActive ? renderer->resample.gridWidth : renderer->frameWidth;
    ZqResult code = ZQ_OK;
    ZqCurveTable *path = zqBuildCurvePath(renderer, reference, frame->pixelWidth, columns, &code);
    if (!path)
        return code != ZQ_OK ? code : ZQ_OUT_OF_MEMORY;
    // The size covers the table struct plus 12 four-byte values per point and one per lookup
    // entry; 10 points and 5 lookups give 500 bytes on top of the struct.
    const size_t bytes = (size_t(path->pointCount) * 12 + size_t(path->lookupCount)) * 4 + sizeof(ZqCurveTable);
    CudaRuntime *cuda = zqCudaRuntime();
    void *device = nullptr;
    if (cuda->malloc(&device, bytes) != CUDA_SUCCESS) {
        zqFreeCurveTable(path);
        return ZQ_OUT_OF_MEMORY;
    }
    const bool copied = cuda->memcpy(device, path, bytes, CudaCopyKind::HostToDevice) == CUDA_SUCCESS;
    // The host table is freed whether or not the copy worked. curvePath is set only after a
    // successful copy, so on failure it stays as the caller zero-filled it.
    zqFreeCurveTable(path);
    if (!copied) {
        cuda->free(device);
        return ZQ_DEVICE_ERROR;
    }
    frame->curvePath = device;
    frame->curveScale = float(zqGetCurveScale(renderer, reference));
    // Rays bend about the path unless the view is a section.
    frame->bendLimit = (renderer->options & ZQ_BIT_SECTION) ? 0.0f : renderer->curveAngle;
    return ZQ_OK;
}

} // namespace

ZqResult zqCudaFillFrameData(const ZqRenderer *renderer, int32_t layer, RAY_CAST_FRAME_DATA_CUDA *frame)
{
    // Layer -1, all layers drawn together, takes its geometry from layer 0.
    const int32_t reference = std::max(layer, 0);
    const ZqLayer *l = zqRendererLayer(renderer, reference);
    if (!l || !l->volume)
        return ZQ_INVALID_STATE;
    const int32_t kind = renderer->projectionKind;
    if (kind < ZQ_PROJECTION_PARALLEL || kind > ZQ_PROJECTION_LENS_EQUISOLID)
        return ZQ_INVALID_STATE;
    const bool curved = (renderer->options & ZQ_BIT_CURVED) != 0;
    if (curved && !renderer->curvePoints)
        return ZQ_INVALID_STATE;

    // The matrix is read row by row: p(r, c) is element 4r + c.
    const double *P = renderer->projection;
    auto p = [P](int r, int c) { return P[4 * r + c]; };
    const double f = renderer->resampleActive ? renderer->resampleFactor : 1.0;
    // W and H count the rays actually cast; a 512-wide frame at resample factor 0.5 gives W = 256.
    const double W = renderer->frameWidth * f, H = renderer->frameHeight * f;
    double cx, cy, pw, ph, n;
    if (kind == ZQ_PROJECTION_PARALLEL) {
        // For a parallel projection, the window centre and pixel size come from the scale and
        // offset of the first two rows, with pw = 2 / (W × p(0, 0)). n is the z at which the third
        // row gives clip depth -1.
        cx = -p(0, 3) / p(0, 0);
        pw = 2.0 / (W * p(0, 0));
        cy = -p(1, 3) / p(1, 1);
        ph = 2.0 / (H * p(1, 1));
        n = -(p(2, 3) + 1.0) / p(2, 2);
    } else {
        // For perspective, the near distance and window edges are recovered from the matrix rows.
        // The negated comparisons also reject NaN, so a singular or flipped frustum gives
        // ZQ_BAD_MATRIX.
        n = p(2, 3) / (-p(2, 2) - 1.0);
        if (!(n > 0.0) || !(n < p(2, 3) / (1.0 - p(2, 2))))
            return ZQ_BAD_MATRIX;
        const double left = (-p(0, 2) - 1.0) * n / p(0, 0), right = (1.0 - p(0, 2)) * n / p(0, 0);
        const double bottom = (-p(1, 2) - 1.0) * n / p(1, 1), top = (1.0 - p(1, 2)) * n / p(1, 1);
        if (!(left < right) || !(bottom < top))
            return ZQ_BAD_MATRIX;
        cx = (left + right) / 2.0;
        pw = (right - left) / W;
        cy = (bottom + top) / 2.0;
        ph = (top - bottom) / H;
    }

    double view[16];
    if (const ZqResult result = zqGetLayerViewMatrix(renderer, reference, view))
        return result;
    // From here on, view holds the inverse, and the non-directional light below is mapped by that
    // inverse too.
    if (zqInvertMatrix4(view) != ZQ_OK)
        return ZQ_BAD_MATRIX;
    for (int k = 0; k < 16; ++k)
        frame->viewToVoxel[k] = float(view[k]);

    const double light[4] = {renderer->light[0], renderer->light[1], renderer->light[2], renderer->lightPositional};
    double mapped[4] = {light[0], light[1], light[2], light[3]};
    // A curved view's light is given in the path's own frame and kept as it is.
    if (!curved && renderer->lightKind == ZQ_LIGHT_DIRECTIONAL) {
        double inverse[16];
        std::memcpy(inverse, renderer->modelView, sizeof inverse);
        if (zqInvertMatrix4(inverse) == ZQ_OK)
            zqTransformVector4(mapped, inverse, light);
        const double length = std::sqrt(mapped[0] * mapped[0] + mapped[1] * mapped[1] + mapped[2] * mapped[2]);
        if (length > 0.0)
            for (int i = 0; i < 3; ++i)
                mapped[i] /= length;
    } else if (!curved) {
        // Any other light kind is taken, with lightPositional as its w, through the inverted view
        // matrix.
        zqTransformVector4(mapped, view, light);
    }
    frame->light = make_float3(float(mapped[0]), float(mapped[1]), float(mapped[2]));

    double spacing[3];
    for (int a = 0; a < 3; ++a)
        spacing[a] = zqGetVolumeSpacing(l->volume, a);
    // Each axis is scaled by its spacing over the smallest; spacings 0.5, 0.5 and 1.0 give 1, 1
    // and 2.
    const double smallest = std::min({spacing[0], spacing[1], spacing[2]});
    frame->aspect = make_float3(float(spacing[0] / smallest), float(spacing[1] / smallest),
                                float(spacing[2] / smallest));

    frame->pixelWidth = float(pw);
    frame->pixelHeight = float(ph);
    // gridX0 is the centre of the first pixel; with cx 0, W 4 and pw 0.5 it is -1 + 0.25 = -0.75.
    frame->gridX0 = float(cx - W / 2.0 * pw) + float(pw / 2.0);
    frame->gridY0 = float(cy - H / 2.0 * ph) + float(ph / 2.0);
    frame->nearDistance = float(n);
    frame->layer = layer;
    frame->projectionKind = kind;
    // The slab bounds are scaled by the ratio between layer 0 and the reference layer.
    const double ratio = zqGetLayerScaleRatio(renderer, 0, reference);
    frame->slabStart = float(renderer->slabLow * ratio);
    frame->slabEnd = float(renderer->slabHigh * ratio);
    // The curve copy comes last, so no earlier failure leaves a device block behind.
    return curved ? copyCurvePath(renderer, reference, frame) : ZQ_OK;
}

ZqResult zqCudaFillDeviceContext(const ZqRenderer *renderer, int32_t layer, CUDA_DEVICE_CONTEXT *context)
{
    const int32_t reference = std::max(layer, 0);
    const ZqLayer *l = zqRendererLayer(renderer, reference);
    // Without a slot, the record's context stays as the caller zero-filled it.
    if (const ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, reference))
        context->context = slot->context;
    context->options = renderer->options;
    // Each mask's flags are ORed into the options, so the kernels see a flag when any mask of the
    // layer sets it.
    for (int32_t m = 0; l && m < l->maskCount; ++m)
        context->options |= l->masks[m]->flags;

    if (renderer->clipCount > 0) {
        float *planes = zqGetLayerClipPlanes(renderer, reference);
        if (!planes)
            return ZQ_OUT_OF_MEMORY;
        void *device = nullptr;
        // Each plane is four floats, 16 bytes.
        const size_t bytes = size_t(renderer->clipCount) * 16;
        CudaRuntime *cuda = zqCudaRuntime();
        if (cuda->malloc(&device, bytes) != CUDA_SUCCESS) {
            std::free(planes);
            return ZQ_OUT_OF_MEMORY;
        }
        const bool copied = cuda->memcpy(device, planes, bytes, CudaCopyKind::HostToDevice) == CUDA_SUCCESS;
        std::free(planes);
        // The buffer is stored even when the copy failed, so ZqCudaContextPlanes still frees it.
        context->clipPlanes = static_cast<const float *>(device);
        context->clipCount = renderer->clipCount;
        if (!copied)
            return ZQ_DEVICE_ERROR;
    }

    context->minimumOpacity = float(renderer->visibleOpacity);
    context->terminationOpacity = float(renderer->opaqueOpacity);
    context->specularCut = float(renderer->specularCutoff);
    context->lightKind = renderer->lightKind;
    // An exponent of 2 gives 4 sub-steps; the exponent comes from the layer owner, which sharing
    // renderers use.
    context->subSteps = 1 << zqLayerOwner(renderer)->rayStepExponent;
    context->renderMode = renderer->renderMode;

    double map[9];
    zqGetCenteredImageTransform(renderer, map);
    // Only the first six of the nine inverted entries reach the kernel.
    zqInvertMatrix3(map);
    for (int k = 0; k < 6; ++k)
        context->pixelTransform[k] = float(map[k]);
    return ZQ_OK;
}

ZqCudaContextPlanes::~ZqCudaContextPlanes()
{
    // Frees the buffer that zqCudaFillDeviceContext stored, including one whose copy failed.
    zqCudaRuntime()->free(const_cast<float *>(context.clipPlanes));
}

ZqCudaFramePath::~ZqCudaFramePath()
{
    // Frees the device curve path that copyCurvePath stored.
    zqCudaRuntime()->free(const_cast<void *>(frame.curvePath));
}
