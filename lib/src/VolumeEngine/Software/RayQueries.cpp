/*
 * Answers geometric queries against the software renderer's layers. These include where pixel rays
 * or given rays enter and leave the clipped volumes, whether points can be seen through the
 * volume, and what colour a given ray gathers from a layer's integrated tables. QueryFrame sets up
 * one layer's camera, slab, clip planes and optional curve table for the length of a call, and
 * frees them when destroyed. RangeFrames holds one QueryFrame per layer of a range; a frame is
 * ready only when its layer has a volume and set up without error. Segment queries join each ready
 * layer's clipped interval into one entry and exit along the caller's ray, and write it as a start
 * point plus a segment vector, where an infinite start means the ray misses.
 */
#include "VolumeEngine/Software/RayQueries.h"

#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Queries/ZqRayQueries.h"
#include "VolumeEngine/Software/CompositeKernels.h"
#include "VolumeEngine/Software/OpacityQueries.h"
#include "VolumeEngine/Software/ShadingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace {

// The frame of one layer for a query: the camera as frames set it up, the
// slab in the layer's units, its clip planes and, on a curved view, its
// curve table. Lives for one call.
struct QueryFrame
{
    ZqSoftwareFrame frame {};
    bool ready = false;

    ~QueryFrame()
    {
        zqFree(frame.clipPlanes);
        zqFreeCurveTable(frame.curveTable);
    }

    // Each step may return early; ready is set only once all have succeeded, and the destructor
    // frees whatever was allocated before a failure.
    ZqResult setUp(ZqRenderer *renderer, int32_t layer, bool withCurve)
    {
        if (const ZqResult result = zqSetupSoftwareCamera(renderer, layer, 1.0, 0.5, &frame))
            return result;
        // The slab bounds belong to layer 0 and are scaled into this layer's units by its scale
        // ratio to layer 0.
        const double k = zqGetLayerScaleRatio(renderer, 0, layer);
        frame.slabNear = float(k * renderer->slabLow);
        frame.slabFar = float(k * renderer->slabHigh);
        if (renderer->clipCount > 0) {
            frame.clipPlanes = zqGetLayerClipPlanes(renderer, layer);
            // If the planes cannot be fetched, the frame runs with no clip planes instead of
            // failing.
            frame.clipCount = frame.clipPlanes ? renderer->clipCount : 0;
        }
        if (withCurve && (renderer->options & ZQ_BIT_CURVED)) {
            frame.curveScale = float(zqLayerCurveScale(renderer, layer));
            ZqResult code = ZQ_OK;
            frame.curveTable = zqBuildLayerCurveTable(renderer, layer, frame.pixelWidth, renderer->frameWidth, &code);
            // A null table with no error code set is reported as out of memory.
            if (!frame.curveTable)
                return code != ZQ_OK ? code : ZQ_OUT_OF_MEMORY;
        }
        ready = true;
        return ZQ_OK;
    }

    // The ray of pixel (x, y); false when it has none.
    bool pixelRay(double x, double y, double origin[3], double direction[3]) const
    {
        float curve[9];
        if (frame.curveTable) {
            // On a curved view the curve frame at column x is fetched first and handed to the ray
            // builder.
            zqCurveFrameAt(curve, x, &frame);
            return zqPixelRay(&frame, curve, x, y, origin, direction) != 0;
        }
        return zqPixelRay(&frame, nullptr, x, y, origin, direction) != 0;
    }
};

struct LayerRange
{
    int32_t first;
    int32_t last;
};

// 6 for a layer index outside the renderer's layers.
ZqResult layerRange(const ZqRenderer *renderer, int32_t layer, LayerRange *range)
{
    const int32_t count = zqLayerOwner(renderer)->layerCount;
    if (layer >= count)
        return ZQ_BAD_VALUE;
    // A negative layer selects every layer from 0 to count - 1; with no layers that range is empty
    // (0 to -1).
    range->first = std::max(layer, 0);
    range->last = layer >= 0 ? layer : count - 1;
    return ZQ_OK;
}

bool hasVolume(const ZqRenderer *renderer, int32_t i)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    return layer && layer->volume;
}

// The query frames of a layer range, one per layer with a volume.
struct RangeFrames
{
    LayerRange range {0, -1};
    std::unique_ptr<QueryFrame[]> frames;

    ZqResult setUp(ZqRenderer *renderer, int32_t layer, bool withCurve)
    {
        if (const ZqResult result = layerRange(renderer, layer, &range))
            return result;
        const int32_t n = count();
        // Allocated without throwing; a failed allocation is returned as out of memory.
        frames.reset(n > 0 ? new (std::nothrow) QueryFrame[size_t(n)] : nullptr);
        if (n > 0 && !frames)
            return ZQ_OUT_OF_MEMORY;
        // A layer without a volume keeps a frame that is never ready, and callers skip it; the
        // first setup that fails aborts the whole range.
        for (int32_t l = range.first; l <= range.last; ++l)
            if (hasVolume(renderer, l))
                if (const ZqResult result = at(l).setUp(renderer, l, withCurve))
                    return result;
        return ZQ_OK;
    }

    int32_t count() const { return range.last - range.first + 1; }
    QueryFrame &at(int32_t l) { return frames[l - range.first]; }
};

// An infinite start with a zero segment marks a miss; zqPixelToVolumeSegment tests for exactly
// this.
void noSegment(double start[3], double segment[3])
{
    for (int i = 0; i < 3; ++i) {
        start[i] = std::numeric_limits<double>::infinity();
        segment[i] = 0.0;
    }
}

// Joins the layer's clipped interval of the ray to [entry, exit].
void joinInterval(const ZqRenderer *renderer, int32_t layer, const ZqSoftwareFrame &frame, const double origin[3],
                  const double direction[3], float *entry, float *exit)
{
    float a, b;
    // A failed or empty clip leaves the interval as it was, so layers the ray misses do not widen
    // it.
    if (!zqClipRay(renderer, layer, &frame, origin, direction, &a, &b) || !(a < b))
        return;
    *entry = std::min(*entry, a);
    *exit = std::max(*exit, b);
}

// entry and exit are parameters along direction. An interval that was never joined stays at
// infinity to -infinity and so produces no segment.
void writeSegment(const double origin[3], const double direction[3], float entry, float exit, double start[3],
                  double segment[3])
{
    if (!(entry < exit)) {
        noSegment(start, segment);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        start[i] = origin[i] + double(entry) * direction[i];
        segment[i] = double(exit - entry) * direction[i];
    }
}

// With w 1 the matrix's translation applies, as for a point; with w 0 it does not, as for a
// direction. The fourth result component is dropped without dividing.
void transformPoint(const double m[16], const double p[3], double w, double out[3])
{
    const double v[4] = {p[0], p[1], p[2], w};
    double r[4];
    zqTransformVector4(r, m, v);
    for (int i = 0; i < 3; ++i)
        out[i] = r[i];
}

} // namespace

ZqResult zqTraceRaysSoftware(const ZqRenderer *renderer, int32_t layerIndex, int32_t steps, const float *origins,
                             const float *stepVectors, uint8_t *colors, int32_t count, int32_t rowFlags)
{
    const ZqLayer *layer = zqRendererLayer(renderer, layerIndex);
    const ZqLayerMask *mask = layer->masks[0];
    const ZqIntegratedTables &tables = mask->integrated;
    const ZqVolume *volume = layer->volume;
    const float *R = zqInitReciprocalTable();
    const float visible = float(renderer->visibleOpacity);
    const float opaque = float(renderer->opaqueOpacity);
    for (int32_t i = 0; i < count; ++i) {
        const float *origin = origins + 3 * int64_t(i);
        const float *step = stepVectors + 3 * int64_t(i);
        uint8_t *out = colors + 4 * int64_t(i);
        float Q[3], inverse[3];
        for (int c = 0; c < 3; ++c) {
            // The whole ray is origin + t * steps * step for t in [0, 1], clipped to the volume
            // box; a ray that misses writes four zero bytes.
            Q[c] = float(steps) * step[c];
            inverse[c] = 1.0f / Q[c];
        }
        float t0, t1;
        zqRayVolumeInterval(origin, inverse, volume->size, &t0, &t1);
        t0 = std::max(t0, 0.0f);
        t1 = std::min(t1, 1.0f);
        if (!(t0 <= t1)) {
            std::fill(out, out + 4, uint8_t(0));
            continue;
        }
        // Sampling runs along the axis of the largest step component, with the other two as minor
        // axes in cyclic order, as the axis tables expect.
        const int32_t G = zqMajorAxis(step);
        const int32_t axes[3] = {(G + 1) % 3, (G + 2) % 3, G};
        const ZqAxisTables t = zqAxisTables(volume, nullptr, axes[0], axes[1], axes[2]);
        int32_t position[3], exitMajor = 0, increment[3];
        for (int c = 0; c < 3; ++c) {
            const int32_t a = axes[c];
            // Positions become 15-bit fixed point with 32768 per voxel; of the exit, only the
            // major coordinate is kept, for the stopping test.
            position[c] = int32_t((origin[a] + t0 * Q[a]) * 32768.0f);
            increment[c] = int32_t(step[a] * 32768.0f);
            if (c == 2)
                exitMajor = int32_t((origin[a] + t1 * Q[a]) * 32768.0f);
        }
        const int32_t s = increment[2] > 0 ? 1 : (increment[2] < 0 ? -1 : 0);
        float A[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        int32_t p = zqTrilinearSample(volume->voxels, t, position[0], position[1], position[2]);
        for (;;) {
            for (int c = 0; c < 3; ++c)
                position[c] += increment[c];
            // Widened to 64 bits and multiplied by the step sign, so one comparison stops the
            // march past the exit in either direction.
            if (s * int64_t(position[2]) > s * int64_t(exitMajor))
                break;
            const int32_t v = zqTrilinearSample(volume->voxels, t, position[0], position[1], position[2]);
            // The opacity between the previous sample p and this one v is the difference of the
            // integrated opacity table at the two values, scaled by R at their difference. When p
            // equals v or is 0, the range becomes v - 1 to v, so the difference is never taken
            // over an empty range.
            const int32_t b = (p == v || p == 0) ? v - 1 : p;
            const float r = R[v - b];
            const float alpha = (tables.opacity[v + 1] - tables.opacity[b + 1]) * r;
            // A sample at or below the visible opacity adds nothing. Each colour channel sums the
            // row differences picked by bits 0 to 2 of rowFlags, is scaled the same way and is
            // capped at 1.
            if (alpha > visible) {
                const float *hi = tables.colors + size_t(v + 1) * zqColorRowFloats;
                const float *lo = tables.colors + size_t(b + 1) * zqColorRowFloats;
                float c[4] = {alpha, 0.0f, 0.0f, 0.0f};
                for (int j = 1; j < 4; ++j) {
                    float delta = 0.0f;
                    for (int k = 0; k < 3; ++k)
                        if (rowFlags & (1 << k))
                            delta += hi[4 * k + j] - lo[4 * k + j];
                    c[j] = std::min(delta * r, 1.0f);
                }
                // A true return ends this ray early.
                if (zqAccumulateSample(A, c, alpha, opaque))
                    break;
            }
            p = v;
            // Without a step along the major axis the ray would never leave.
            if (s == 0)
                break;
        }
        // Channels 1 to 3 are written first and opacity last, each capped at 1, scaled to 255 and
        // rounded.
        const int order[4] = {1, 2, 3, 0};
        for (int k = 0; k < 4; ++k)
            out[k] = uint8_t(std::min(int32_t(std::min(A[order[k]], 1.0f) * 255.0f + 0.5f), 255));
    }
    return ZQ_OK;
}

void zqRayBoxIntervalByValue(const int32_t size[3], const float origin[3], const float direction[3], float *entry,
                             float *exit)
{
    // Copies the float origin and direction into doubles, and the size into a local array, for the
    // double-precision box test.
    const int32_t s[3] = {size[0], size[1], size[2]};
    const double o[3] = {origin[0], origin[1], origin[2]};
    const double d[3] = {direction[0], direction[1], direction[2]};
    zqRayBoxInterval(s, o, d, entry, exit);
}

ZqResult zqPointsVisibility(ZqRenderer *renderer, int32_t layerIndex, const float *points, uint8_t *visible,
                            int32_t count, float limit)
{
    QueryFrame query;
    if (const ZqResult result = query.setUp(renderer, layerIndex, false))
        return result;
    const ZqSoftwareFrame &frame = query.frame;
    const int32_t kind = frame.projectionKind;
    const bool lens = zqIsLensProjection(kind) != 0;
    double terms[4];
    zqDepthUnprojectTerms(renderer, kind, terms);
    double G[16];
    zqGetLayerViewMatrix(renderer, layerIndex, G);
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    const bool depthLimited = (renderer->options & ZQ_BIT_BACKGROUND) && renderer->backgroundImage
                              && renderer->backgroundDepth;
    const int32_t *size = zqRendererLayer(renderer, layerIndex)->volume->size;

    for (int32_t i = 0; i < count; ++i) {
        const double P[3] = {points[3 * int64_t(i)], points[3 * int64_t(i) + 1], points[3 * int64_t(i) + 2]};
        visible[i] = 0;
        double E[3];
        transformPoint(G, P, 1.0, E);
        // The point's depth: its distance from the eye for lens projections, its eye-space z
        // otherwise. The background limit and the clip crossings below are compared with it.
        const float d = float(lens ? zqVectorLength3(E[0], E[1], E[2]) : E[2]);

        double X[4] = {0.0, 0.0, 0.0, 0.0};
        zqProjectLayerPoint(renderer, layerIndex, P, X);
        // Homogeneous divide, then conversion to pixels. A zero w multiplies by 0 instead of
        // dividing, which puts the point at the frame centre.
        const double w = X[3] != 0.0 ? 1.0 / X[3] : 0.0;
        const double u = (X[0] * w + 1.0) * 0.5 * W, v = (X[1] * w + 1.0) * 0.5 * H;
        if (!std::isfinite(u) || !std::isfinite(v))
            continue;
        // Truncation picks the pixel; a point off the frame stays not visible.
        const double cu = std::trunc(u), cv = std::trunc(v);
        if (cu < 0.0 || cu >= W || cv < 0.0 || cv >= H)
            continue;

        if (depthLimited) {
            // Only the background pixel under the point is read. A ray limit nearer than the
            // point's depth hides the point behind the background.
            const int64_t at = int64_t(cv) * W + int64_t(cu);
            float rayLimit;
            zqDepthRowToRayLimits(&rayLimit, renderer->backgroundDepth + at, renderer->backgroundImage + at, 1,
                                  zqFixedOne, terms, kind, renderer->backgroundDepthFormat);
            if (rayLimit < d)
                continue;
        }

        double origin[3], direction[3];
        // A point seen through no ray (outside a lens field) is not visible.
        if (!zqPixelRay(&frame, nullptr, u, v, origin, direction))
            continue;
        // For non-parallel kinds the direction is divided by the near distance before ray
        // parameters are compared with the depth d.
        if (kind != ZQ_PROJECTION_PARALLEL)
            for (double &c : direction)
                c /= frame.nearDistance;
        float h0, h1;
        zqRayBoxInterval(size, origin, direction, &h0, &h1);

        bool removed = false;
        for (int32_t k = 0; k < frame.clipCount && !removed; ++k) {
            const float *m = frame.clipPlanes + 4 * k;
            // Each plane keeps the side where the normal's dot product with x is at least m[3],
            // and the ray crosses it at t = g / e. A parallel ray (e 0) loses the point when its
            // origin is on the cut side. For e > 0 a point before the crossing is cut, and
            // otherwise the box entry moves up; for e < 0 the box exit moves down. Example: e 2
            // and g 10 cross at 5, so a point at d 3 is cut.
            const double e = m[0] * direction[0] + m[1] * direction[1] + m[2] * direction[2];
            const double g = m[3] - (m[0] * origin[0] + m[1] * origin[1] + m[2] * origin[2]);
            if (e == 0.0) {
                removed = g > 0.0;
            } else if (e > 0.0) {
                if (g / e > d)
                    removed = true;
                else
                    h0 = std::max(h0, float(g / e));
            } else {
                if (g / e < d)
                    removed = true;
                else
                    h1 = std::min(h1, float(g / e));
            }
        }
        if (removed)
            continue;
        // For non-parallel rays, nothing behind the origin counts.
        if (h0 < 0.0f && kind != ZQ_PROJECTION_PARALLEL)
            h0 = 0.0f;
        // The stretch in front of the point runs from box entry to the nearer of box exit and the
        // point. If it is empty, nothing lies between the eye and the point, so the point is
        // visible.
        const float j = std::min(h1, d);
        if (h0 > j) {
            visible[i] = 1;
            continue;
        }
        float from[3], to[3];
        for (int c = 0; c < 3; ++c) {
            from[c] = float(origin[c] + h0 * direction[c]);
            to[c] = float(origin[c] + j * direction[c]);
        }
        // Otherwise the point is visible when the accumulated opacity stays below limit; the -1
        // returned for a miss passes for any limit above -1.
        visible[i] = zqPointOpacity(renderer, layerIndex, from, to) < limit ? 1 : 0;
    }
    return ZQ_OK;
}

ZqResult zqGetPixelRay(ZqRenderer *renderer, int32_t layer, float x, float y, double origin[3], double direction[3])
{
    if (!renderer)
        return ZQ_BAD_VALUE;
    // A negative layer means layer 0 here.
    layer = std::max(layer, 0);
    if (!hasVolume(renderer, layer))
        return zqRendererLayer(renderer, layer) ? ZQ_INVALID_STATE : ZQ_BAD_VALUE;
    QueryFrame query;
    if (const ZqResult result = query.setUp(renderer, layer, true))
        return result;
    // Whether the pixel has a ray is not reported; origin and direction are left as zqPixelRay
    // leaves them.
    query.pixelRay(x, y, origin, direction);
    return ZQ_OK;
}

ZqResult zqPixelsToVolumeSegments(ZqRenderer *renderer, int32_t layer, int32_t count, const float *xs,
                                  const float *ys, double *starts, double *segments)
{
    if (!renderer || count < 0 || (count > 0 && (!xs || !ys || !starts || !segments)))
        return ZQ_BAD_VALUE;
    RangeFrames frames;
    if (const ZqResult result = frames.setUp(renderer, layer, true))
        return result;
    const LayerRange range = frames.range;
    for (int32_t i = 0; i < count; ++i) {
        double *start = starts + 3 * int64_t(i), *segment = segments + 3 * int64_t(i);
        double O[3], D[3];
        // Every segment is measured along the first layer's pixel ray. If that layer is not ready,
        // or the pixel has no ray there, the pixel gets no segment even when later layers would
        // give one.
        if (frames.count() <= 0 || !frames.at(range.first).ready
            || !frames.at(range.first).pixelRay(xs[i], ys[i], O, D)) {
            noSegment(start, segment);
            continue;
        }
        float entry = std::numeric_limits<float>::infinity(), exit = -entry;
        for (int32_t l = range.first; l <= range.last; ++l) {
            const QueryFrame &query = frames.at(l);
            if (!query.ready)
                continue;
            double o[3], d[3];
            // The first layer reuses O and D; each later layer builds its own pixel ray for the
            // same pixel, and its parameters are joined into the same entry and exit.
            if (l == range.first)
                joinInterval(renderer, l, query.frame, O, D, &entry, &exit);
            else if (query.pixelRay(xs[i], ys[i], o, d))
                joinInterval(renderer, l, query.frame, o, d, &entry, &exit);
        }
        writeSegment(O, D, entry, exit, start, segment);
    }
    return ZQ_OK;
}

ZqResult zqPixelToVolumeSegment(ZqRenderer *renderer, int32_t layer, double x, double y, double start[3],
                                double segment[3])
{
    const float xs = float(x), ys = float(y);
    if (const ZqResult result = zqPixelsToVolumeSegments(renderer, layer, 1, &xs, &ys, start, segment))
        return result;
    // A miss is reported as no result, with the infinite start left in place.
    return std::isfinite(start[0]) ? ZQ_OK : ZQ_NO_RESULT;
}

ZqResult zqRaysToVolumeSegments(ZqRenderer *renderer, int32_t layer, int32_t count, const double *origins,
                                const double *directions, double *starts, double *segments)
{
    if (!renderer || count < 0 || (count > 0 && (!origins || !directions || !starts || !segments)))
        return ZQ_BAD_VALUE;
    RangeFrames frames;
    if (const ZqResult result = frames.setUp(renderer, layer, false))
        return result;
    const LayerRange range = frames.range;
    const int32_t n = frames.count();
    std::unique_ptr<double[]> carry(n > 0 ? new (std::nothrow) double[size_t(n) * 16] : nullptr);
    if (n > 0 && !carry)
        return ZQ_OUT_OF_MEMORY;
    // Rays are taken in the first layer's space. When every layer is queried and there are
    // several, each layer's matrix from the first layer is fetched once before the loop; for a
    // single layer the rays are clipped as given.
    const bool carried = layer < 0 && n > 1;
    for (int32_t l = range.first; carried && l <= range.last; ++l)
        if (hasVolume(renderer, l))
            if (const ZqResult result =
                    zqGetLayerToLayerMatrix(renderer, range.first, l, &carry[16 * (l - range.first)]))
                return result;
    for (int32_t i = 0; i < count; ++i) {
        const double *O = origins + 3 * int64_t(i), *D = directions + 3 * int64_t(i);
        float entry = std::numeric_limits<float>::infinity(), exit = -entry;
        for (int32_t l = range.first; l <= range.last; ++l) {
            const QueryFrame &query = frames.at(l);
            if (!query.ready)
                continue;
            if (!carried) {
                joinInterval(renderer, l, query.frame, O, D, &entry, &exit);
                continue;
            }
            double o[3], d[3];
            const double *T = &carry[16 * (l - range.first)];
            // The origin moves as a point and the direction as a vector, and each layer's entry
            // and exit parameters are joined and then written along the caller's O and D.
            transformPoint(T, O, 1.0, o);
            transformPoint(T, D, 0.0, d);
            joinInterval(renderer, l, query.frame, o, d, &entry, &exit);
        }
        writeSegment(O, D, entry, exit, starts + 3 * int64_t(i), segments + 3 * int64_t(i));
    }
    return ZQ_OK;
}

ZqResult zqRayToVolumeSegment(ZqRenderer *renderer, int32_t layer, const double origin[3], const double direction[3],
                              double start[3], double segment[3])
{
    // Unlike the pixel variant, a miss still returns OK; callers detect it by the infinite start.
    return zqRaysToVolumeSegments(renderer, layer, 1, origin, direction, start, segment);
}
