/*
 * Holds a renderer's camera state and derives from it the matrices and curve data that drawing
 * needs. The setters for model-view, projection and the 3x3 image transform copy a matrix only if
 * its determinant is finite and non-zero, so a refused call keeps the old one. Translate and
 * rotate premultiply the model-view and pass the product through the same test. Matrices are
 * row-major, with translation in the last column, and a layer's chain is projection x model-view x
 * own matrix x volume matrix. The curved-view curve is stored in one layer's coordinates and
 * carried into other layers through the layer-to-layer matrix before it is sampled or tabled.
 */
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Refuses NaN or infinite entries as well as singular matrices.
bool acceptable4(const double m[16])
{
    const double d = zqDeterminant4(m);
    return std::isfinite(d) && d != 0.0;
}

bool acceptable3(const double m[9])
{
    const double d = zqDeterminant3(m);
    return std::isfinite(d) && d != 0.0;
}

// A frame reads near, far and the side planes back from a perspective
// matrix: a near plane at or behind the eye, sides given the wrong way round,
// or a near plane lost in rounding against a far one (1e-9 and 1e12) would
// make every later frame fail.
bool perspectiveReadsBack(const double m[16])
{
    // For the matrix from frustum this gives n, and the next line gives f. For n 1 and f 3, m[10]
    // is 2 and m[11] is -3, so near is 1 and far is 3.
    const double nearPlane = m[11] / (-m[10] - 1.0);
    const double farPlane = m[11] / (1.0 - m[10]);
    // m[0] and m[5] are 2n/(r-l) and 2n/(t-b), so with n positive they need right above left and
    // top above bottom.
    return nearPlane > 0.0 && std::isfinite(farPlane) && nearPlane < farPlane && m[0] > 0.0 && m[5] > 0.0;
}

// model-view := left x model-view, through the setter's test.
ZqResult premultiplyModelView(ZqRenderer *renderer, const double left[16])
{
    double product[16];
    // The new step acts after the current model-view, in eye space. A refused product leaves the
    // model-view unchanged.
    zqMultiplyMatrix4(product, left, renderer->modelView);
    return zqSetModelViewMatrix(renderer, product);
}

void frustum(int32_t kind, double l, double r, double b, double t, double n, double f, double m[16])
{
    std::fill(m, m + 16, 0.0);
    if (kind == ZQ_PROJECTION_PARALLEL) {
        m[0] = 2.0 / (r - l);
        m[3] = (l + r) / (l - r);
        m[5] = 2.0 / (t - b);
        m[7] = (b + t) / (b - t);
        m[10] = 2.0 / (f - n);
        m[11] = (n + f) / (n - f);
        m[15] = 1.0;
    } else {
        // m[14] makes w equal eye z, looking along +z. After the divide, z = n maps to -1 and z =
        // f maps to +1.
        m[0] = 2.0 * n / (r - l);
        m[2] = -(l + r) / (r - l);
        m[5] = 2.0 * n / (t - b);
        m[6] = -(b + t) / (t - b);
        m[10] = (n + f) / (f - n);
        m[11] = 2.0 * f * n / (n - f);
        m[14] = 1.0;
    }
}

double lensRadius(int32_t kind, double angle)
{
    // Any kind not named here, the equisolid lens included, gets 2 sin(angle/2).
    switch (kind) {
    case ZQ_PROJECTION_LENS_SINE: return std::sin(angle);
    case ZQ_PROJECTION_LENS_STEREOGRAPHIC: return 2.0 * std::tan(angle / 2.0);
    case ZQ_PROJECTION_LENS_EQUIDISTANT: return angle;
    default: return 2.0 * std::sin(angle / 2.0);
    }
}

double rowLength(const double m[16])
{
    // Equals the scale factor when the 3x3 part is a rotation times a uniform scale.
    return zqVectorLength3(m[0], m[1], m[2]);
}

} // namespace

ZqResult zqSetModelViewMatrix(ZqRenderer *renderer, const double matrix[16])
{
    if (!matrix)
        return ZQ_BAD_VALUE;
    if (!acceptable4(matrix))
        return ZQ_BAD_MATRIX;
    std::memcpy(renderer->modelView, matrix, sizeof(renderer->modelView));
    return ZQ_OK;
}

void zqGetModelViewMatrix(const ZqRenderer *renderer, double matrix[16])
{
    std::memcpy(matrix, renderer->modelView, sizeof(renderer->modelView));
}

ZqResult zqTranslateModelView(ZqRenderer *renderer, double x, double y, double z)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return ZQ_BAD_VALUE;
    double t[16];
    zqTranslationMatrix4(t, x, y, z);
    return premultiplyModelView(renderer, t);
}

ZqResult zqRotateModelView(ZqRenderer *renderer, double x, double y, double z, int32_t axis, double degrees)
{
    double rotation[16];
    // The engine's own degree factor, kept so that turns match its callers.
    if (!std::isfinite(degrees) || zqRotationMatrix4(rotation, axis, degrees * (3.1415926 / 180.0)) != ZQ_OK)
        return ZQ_BAD_VALUE;
    // Rotates about the eye-space point (x, y, z) by shifting it to the origin, turning, then
    // shifting back. Each step premultiplies, so the latest applies last.
    double toCentre[16];
    zqTranslationMatrix4(toCentre, -x, -y, -z);
    const ZqResult moved = premultiplyModelView(renderer, toCentre);
    if (moved != ZQ_OK)
        return moved;
    // If the turn is refused, the shift back still cancels the shift to the centre, and the turn's
    // code is what the call returns.
    const ZqResult turned = premultiplyModelView(renderer, rotation);
    double back[16];
    zqTranslationMatrix4(back, x, y, z);
    premultiplyModelView(renderer, back);
    return turned;
}

ZqResult zqRotateModelViewInPlace(ZqRenderer *renderer, int32_t axis, double degrees)
{
    const double *m = renderer->modelView;
    // m[3], m[7] and m[11] form the translation column, which is the model origin in eye space.
    return zqRotateModelView(renderer, m[3], m[7], m[11], axis, degrees);
}

ZqResult zqSetProjectionMatrix(ZqRenderer *renderer, const double matrix[16])
{
    if (!matrix)
        return ZQ_BAD_VALUE;
    if (!acceptable4(matrix))
        return ZQ_BAD_MATRIX;
    // projectionKind is left as it was, so zqProjectLayerPoint treats this matrix by the kind set
    // last.
    std::memcpy(renderer->projection, matrix, sizeof(renderer->projection));
    return ZQ_OK;
}

void zqGetProjectionMatrix(const ZqRenderer *renderer, double matrix[16])
{
    std::memcpy(matrix, renderer->projection, sizeof(renderer->projection));
}

ZqResult zqSetProjectionFrustum(ZqRenderer *renderer, int32_t kind, double left, double right, double bottom,
                                double top, double nearPlane, double farPlane)
{
    // A perspective or lens kind needs near below far; the negated test also refuses NaN.
    if (kind < ZQ_PROJECTION_PARALLEL || kind > ZQ_PROJECTION_LENS_EQUISOLID)
        return ZQ_BAD_VALUE;
    if (kind != ZQ_PROJECTION_PARALLEL && !(nearPlane < farPlane))
        return ZQ_BAD_VALUE;
    double m[16];
    frustum(kind, left, right, bottom, top, nearPlane, farPlane, m);
    // A parallel frustum with equal left and right gets an infinite entry, so it fails here.
    if (!acceptable4(m))
        return ZQ_BAD_MATRIX;
    if (kind != ZQ_PROJECTION_PARALLEL && !perspectiveReadsBack(m))
        return ZQ_BAD_VALUE;
    std::memcpy(renderer->projection, m, sizeof(m));
    renderer->projectionKind = kind;
    return ZQ_OK;
}

ZqResult zqSetProjectionView(ZqRenderer *renderer, int32_t kind, double centreX, double centreY, double zoom,
                             double nearPlane)
{
    // The window is sized from the frame, so a frame with positive sides must be set first.
    if (!renderer->framePixels || renderer->frameWidth <= 0 || renderer->frameHeight <= 0)
        return ZQ_INVALID_STATE;
    if (kind < ZQ_PROJECTION_PARALLEL || kind > ZQ_PROJECTION_LENS_EQUISOLID || !(zoom > 0.0)
        || (kind != ZQ_PROJECTION_PARALLEL && !(nearPlane > 0.0)))
        return ZQ_BAD_VALUE;
    // The shorter side spans 1/zoom. For an 800 x 400 frame at zoom 2, aspect is 2, half width 0.5
    // and half height 0.25; a 400 x 800 frame gives 0.25 and 0.5.
    const double aspect = double(renderer->frameWidth) / renderer->frameHeight;
    const double halfWidth = 0.5 / zoom * std::max(1.0, aspect);
    const double halfHeight = 0.5 / zoom * (aspect <= 1.0 ? 1.0 / aspect : 1.0);
    // Far is near + 1. A near so large that adding 1 rounds away is refused by the frustum setter.
    return zqSetProjectionFrustum(renderer, kind, centreX - halfWidth, centreX + halfWidth, centreY - halfHeight,
                                  centreY + halfHeight, nearPlane, nearPlane + 1.0);
}

int32_t zqIsPerspectiveProjection(int32_t kind)
{
    return kind >= ZQ_PROJECTION_PERSPECTIVE && kind <= ZQ_PROJECTION_LENS_EQUISOLID;
}

int32_t zqIsLensProjection(int32_t kind)
{
    return kind >= ZQ_PROJECTION_LENS_SINE && kind <= ZQ_PROJECTION_LENS_EQUISOLID;
}

ZqResult zqSetImageTransform(ZqRenderer *renderer, const double matrix[9])
{
    if (!matrix)
        return ZQ_BAD_VALUE;
    if (!acceptable3(matrix))
        return ZQ_BAD_MATRIX;
    std::memcpy(renderer->imageTransform, matrix, sizeof(renderer->imageTransform));
    return ZQ_OK;
}

void zqGetImageTransform(const ZqRenderer *renderer, double matrix[9])
{
    std::memcpy(matrix, renderer->imageTransform, sizeof(renderer->imageTransform));
}

void zqGetCenteredImageTransform(const ZqRenderer *renderer, double matrix[9])
{
    // Shifts to the frame centre around the image transform, so it acts about the centre. For a
    // 640 x 480 frame and a scale of 2, (320, 240) stays put and (0, 0) goes to (-320, -240).
    const double w = renderer->frameWidth / 2.0;
    const double h = renderer->frameHeight / 2.0;
    const double there[9] = {1, 0, w, 0, 1, h, 0, 0, 1};
    const double back[9] = {1, 0, -w, 0, 1, -h, 0, 0, 1};
    double step[9];
    zqMultiplyMatrix3(step, renderer->imageTransform, back);
    zqMultiplyMatrix3(matrix, there, step);
}

ZqResult zqGetLayerMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16])
{
    // A missing layer or null output is a bad value; a layer with no volume is an invalid state.
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || !matrix)
        return ZQ_BAD_VALUE;
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    double volumeMatrix[16];
    zqGetVolumeMatrix(layer->volume, volumeMatrix);
    zqMultiplyMatrix4(matrix, layer->ownMatrix, volumeMatrix);
    return ZQ_OK;
}

ZqResult zqGetLayerViewMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16])
{
    double layerMatrix[16];
    const ZqResult result = zqGetLayerMatrix(renderer, i, layerMatrix);
    if (result != ZQ_OK)
        return result;
    zqMultiplyMatrix4(matrix, renderer->modelView, layerMatrix);
    return ZQ_OK;
}

ZqResult zqGetLayerViewProjectionMatrix(const ZqRenderer *renderer, int32_t i, double matrix[16])
{
    double view[16];
    const ZqResult result = zqGetLayerViewMatrix(renderer, i, view);
    if (result != ZQ_OK)
        return result;
    zqMultiplyMatrix4(matrix, renderer->projection, view);
    return ZQ_OK;
}

ZqResult zqGetLayerToLayerMatrix(const ZqRenderer *renderer, int32_t i, int32_t j, double matrix[16])
{
    double from[16];
    double to[16];
    // Returns the code of the first failing step: layer i, then layer j, then inverting j. The
    // product inverse(to) x from maps layer i coordinates into layer j.
    ZqResult result = zqGetLayerMatrix(renderer, i, from);
    if (result == ZQ_OK)
        result = zqGetLayerMatrix(renderer, j, to);
    if (result == ZQ_OK)
        result = zqInvertMatrix4(to);
    if (result != ZQ_OK)
        return result;
    zqMultiplyMatrix4(matrix, to, from);
    return ZQ_OK;
}

double zqGetLayerToLayerScale(const ZqRenderer *renderer, int32_t i, int32_t j)
{
    // Equal layers give 1 without reading either layer; any failure below gives 0.
    if (i == j)
        return 1.0;
    double m[16];
    if (zqGetLayerToLayerMatrix(renderer, i, j, m) != ZQ_OK)
        return 0.0;
    return rowLength(m);
}

double zqGetLayerScaleRatio(const ZqRenderer *renderer, int32_t i, int32_t j)
{
    if (i == j)
        return 1.0;
    double a[16];
    double b[16];
    if (zqGetLayerMatrix(renderer, i, a) != ZQ_OK || zqGetLayerMatrix(renderer, j, b) != ZQ_OK)
        return 0.0;
    // Ratio of first-row lengths: a layer scaled by 2 against one scaled by 0.5 gives 4.
    return rowLength(a) / rowLength(b);
}

ZqResult zqProjectLayerPoint(const ZqRenderer *renderer, int32_t i, const double point[3], double out[4])
{
    double view[16];
    const ZqResult result = zqGetLayerViewMatrix(renderer, i, view);
    if (result != ZQ_OK)
        return result;
    const double p[4] = {point[0], point[1], point[2], 1.0};
    double e[4];
    zqTransformVector4(e, view, p);
    const int32_t kind = renderer->projectionKind;
    if (kind == ZQ_PROJECTION_PARALLEL || kind == ZQ_PROJECTION_PERSPECTIVE) {
        const double eye[4] = {e[0], e[1], e[2], 1.0};
        zqTransformVector4(out, renderer->projection, eye);
        // If w is zero or less, out is still filled but the call reports no result.
        return out[3] <= 0.0 ? ZQ_NO_RESULT : ZQ_OK;
    }
    if (!zqIsLensProjection(kind))
        return ZQ_INVALID_STATE;
    const double *m = renderer->projection;
    // For lens kinds, c is the distance from the eye and angle is measured off the +z axis. The
    // lens radius takes the place of the tangent used by a flat perspective.
    const double c = zqVectorLength3(e[0], e[1], e[2]);
    const double angle = std::acos(e[2] / c);
    const double u = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    const double radius = lensRadius(kind, angle);
    const double nearPlane = m[11] / (-m[10] - 1.0);
    const double farPlane = m[11] / (1.0 - m[10]);
    // On the view axis the image position is its limit, the centre.
    const double dx = u > 0.0 ? e[0] / u : 0.0;
    const double dy = u > 0.0 ? e[1] / u : 0.0;
    // m[0]/(1-m[2]) reduces to n/r, so after dividing by c, x is radius x dx x n/r. For the eye
    // point (3, 0, 4) with n/r 1, c is 5 and the angle is about 0.6435. Equidistant then gives x
    // about 0.6435, where perspective gives 0.75.
    out[0] = c * radius * dx * m[0] / (1.0 - m[2]);
    out[1] = c * radius * dy * m[5] / (1.0 - m[6]);
    // Perspective depth with c in place of eye z: c = n maps to -1 and c = f to +1.
    out[2] = (farPlane + nearPlane - 2.0 * farPlane * nearPlane / c) / (farPlane - nearPlane) * c;
    out[3] = c;
    return c <= 0.0 ? ZQ_NO_RESULT : ZQ_OK;
}

ZqResult zqSetRendererCurve(ZqRenderer *renderer, int32_t layer, const float *points, int32_t count)
{
    // Each point is 9 floats: a position, then two direction vectors.
    if (count <= 0 || !points)
        return ZQ_BAD_VALUE;
    // The buffer is reallocated only when there is none or the count changes. If allocation fails,
    // the old curve is already freed and the count is 0.
    if (!renderer->curvePoints || renderer->curvePointCount != count) {
        std::free(renderer->curvePoints);
        renderer->curvePointCount = 0;
        renderer->curvePoints = static_cast<float *>(std::malloc(sizeof(float) * 9 * size_t(count)));
        if (!renderer->curvePoints)
            return ZQ_OUT_OF_MEMORY;
    }
    std::memcpy(renderer->curvePoints, points, sizeof(float) * 9 * size_t(count));
    renderer->curvePointCount = count;
    renderer->curveLayer = layer;
    return ZQ_OK;
}

float *zqTransformCurveToLayer(const ZqRenderer *renderer, int32_t i, ZqResult *result)
{
    auto fail = [result](ZqResult code) -> float * {
        if (result)
            *result = code;
        return nullptr;
    };
    if (!renderer->curvePoints)
        return fail(ZQ_INVALID_STATE);
    double m[16];
    const ZqResult matrix = zqGetLayerToLayerMatrix(renderer, renderer->curveLayer, i, m);
    if (matrix != ZQ_OK)
        return fail(matrix);
    const int32_t n = renderer->curvePointCount;
    auto *copy = static_cast<float *>(std::malloc(sizeof(float) * 9 * size_t(n)));
    if (!copy)
        return fail(ZQ_OUT_OF_MEMORY);
    for (int32_t k = 0; k < n; ++k) {
        const float *p = renderer->curvePoints + 9 * k;
        for (int part = 0; part < 3; ++part) {
            // The position gets w 1, so translation applies; the directions get w 0, so only the
            // 3x3 part acts.
            const double v[4] = {p[3 * part], p[3 * part + 1], p[3 * part + 2], part == 0 ? 1.0 : 0.0};
            double t[4];
            zqTransformVector4(t, m, v);
            for (int c = 0; c < 3; ++c)
                copy[9 * k + 3 * part + c] = float(t[c]);
        }
    }
    if (result)
        *result = ZQ_OK;
    return copy;
}

double zqLayerCurveScale(const ZqRenderer *renderer, int32_t i)
{
    const ZqVolume *volume = zqGetLayerVolume(renderer, renderer->curveLayer);
    if (!volume)
        return 0.0;
    // Sides 256, 256 and 100 with a layer scale of 0.5 give 255 x 0.5 = 127.5.
    const int32_t longest = std::max({volume->size[0], volume->size[1], volume->size[2]});
    return (longest - 1) * zqGetLayerToLayerScale(renderer, renderer->curveLayer, i);
}

namespace {

// The curve in layer i's coordinates: the stored one or a copy to free.
const float *curveInLayer(const ZqRenderer *renderer, int32_t i, float **copy, ZqResult *result)
{
    *copy = nullptr;
    if (!renderer->curvePoints) {
        *result = ZQ_INVALID_STATE;
        return nullptr;
    }
    // The curve's own layer uses the stored points, and *copy stays null.
    if (i == renderer->curveLayer) {
        *result = ZQ_OK;
        return renderer->curvePoints;
    }
    *copy = zqTransformCurveToLayer(renderer, i, result);
    return *copy;
}

} // namespace

float *zqSampleCurveInLayer(const ZqRenderer *renderer, int32_t i, double start, double step, int32_t count,
                            double *scale, ZqResult *result)
{
    ZqResult code = ZQ_OK;
    float *copy = nullptr;
    const float *points = curveInLayer(renderer, i, &copy, &code);
    float *frames = nullptr;
    if (points) {
        const float length = zqCurveLength(points, renderer->curvePointCount);
        if (count <= 0) {
            code = ZQ_BAD_VALUE;
        } else if (length == 0.0f) {
            code = ZQ_INVALID_STATE;
        } else {
            // With a scale of 127.5 and a length of 255, k is 0.5. Start 10, step 2 and count 100
            // then give first 5.5 and last 105.5.
            const double k = zqLayerCurveScale(renderer, i) / length;
            const double first = k * start + 0.5;
            const double last = k * step * count + k * start + 0.5;
            frames = zqResampleCurve(points, renderer->curvePointCount, length, float(first), float(last), count, &code);
            if (frames && scale)
                *scale = k * length;
        }
    }
    // Frees only the transformed copy, never the stored points.
    zqFree(copy);
    if (result)
        *result = code;
    return frames;
}

ZqCurveTable *zqBuildLayerCurveTable(const ZqRenderer *renderer, int32_t i, double pixelWidth, int32_t targetWidth,
                                     ZqResult *result)
{
    ZqResult code = ZQ_OK;
    float *copy = nullptr;
    const float *points = curveInLayer(renderer, i, &copy, &code);
    ZqCurveTable *table = nullptr;
    if (points) {
        const float length = zqCurveLength(points, renderer->curvePointCount);
        // Checks run in this order. A NaN pixel width fails the positive test.
        if (length == 0.0f)
            code = ZQ_INVALID_STATE;
        else if (targetWidth <= 0)
            code = ZQ_BAD_VALUE;
        else if (!(pixelWidth > 0.0))
            code = ZQ_BAD_MATRIX;
        else
            table = zqBuildCurveTable(points, renderer->curvePointCount,
                                      float(zqLayerCurveScale(renderer, i) * pixelWidth / length), length, &code);
    }
    zqFree(copy);
    if (result)
        *result = code;
    return table;
}

double zqGetCurveScale(const ZqRenderer *renderer, int32_t layer)
{
    return zqLayerCurveScale(renderer, layer);
}

ZqCurveTable *zqBuildCurvePath(const ZqRenderer *renderer, int32_t layer, float pixelWidth, int32_t columns,
                               ZqResult *result)
{
    // pixelWidth widens to double, and columns becomes targetWidth.
    return zqBuildLayerCurveTable(renderer, layer, pixelWidth, columns, result);
}
