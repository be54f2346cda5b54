/*
 * Renders one pixel of a layer in software. The pixel position maps through the frame's affine
 * pixel map to image coordinates (u, v). zqPixelRay turns those into a ray in voxel space,
 * following a curve frame when the frame has a curve table. zqClipRay narrows the ray to the
 * interval [entry, exit] inside the volume, the clip planes, the near plane and the slab. The
 * clipped segment becomes a start S and span D, and the largest component of D picks the marching
 * axis; thin mode samples one section, the projection modes reduce each mask along the segment,
 * and the composite modes march slice by slice, optionally guided by an octree walk. Every mode
 * composes mask samples front to back and blends them over the pixel's bytes, with previous
 * holding per-mask kernel state that is reset for each pixel.
 */
#include "VolumeEngine/Software/CompositeKernels.h"
#include "VolumeEngine/Software/ProjectRay.h"
#include "VolumeEngine/Software/SoftwareFrame.h"

#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Multiplies the first three rows of the row-major 4x4 matrix m by v, with no divide by w; a
// direction given with w = 0 therefore drops the translation column.
void transform(const double m[16], const double v[4], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3] * v[3];
}

// Ties go to x, then y.
int32_t majorAxisOf(const double v[3])
{
    const double a = std::fabs(v[0]), b = std::fabs(v[1]), c = std::fabs(v[2]);
    if (a >= b && a >= c)
        return 0;
    return b >= c ? 1 : 2;
}

// The eye-space direction of image-plane point (x, y); false for no ray.
bool eyeDirection(int32_t kind, double x, double y, double n, double d[3])
{
    // Perspective rays point at (x, y, n) on the image plane at distance n.
    if (kind == ZQ_PROJECTION_PERSPECTIVE) {
        d[0] = x;
        d[1] = y;
        d[2] = n;
        return true;
    }
    // The lens kinds map the image radius r to the off-axis angle theta: sine uses r = n sin
    // theta, stereographic r = 2n tan(theta/2), equidistant r = n theta, and the remaining kinds
    // in range r = 2n sin(theta/2).
    if (kind < ZQ_PROJECTION_LENS_SINE || kind > ZQ_PROJECTION_LENS_EQUISOLID)
        return false;
    const double r = std::sqrt(x * x + y * y);
    double theta = 0.0;
    // A radius the lens cannot reach gives no ray: past n for sine, past 2n for the last form, or
    // an angle past pi for equidistant.
    switch (kind) {
    case ZQ_PROJECTION_LENS_SINE:
        if (r / n > 1.0)
            return false;
        theta = std::asin(r / n);
        break;
    case ZQ_PROJECTION_LENS_STEREOGRAPHIC:
        theta = 2.0 * std::atan2(r, 2.0 * n);
        break;
    case ZQ_PROJECTION_LENS_EQUIDISTANT:
        theta = r / n;
        if (theta > 3.1415927)
            return false;
        break;
    default:
        if (r / (2.0 * n) > 1.0)
            return false;
        theta = 2.0 * std::asin(r / (2.0 * n));
        break;
    }
    // The centre point takes the forward direction, which also avoids dividing by r = 0.
    if (r == 0.0) {
        d[0] = 0.0;
        d[1] = 0.0;
        d[2] = 1.0;
        return true;
    }
    // Scaling (x, y) by n sin(theta) / r keeps the direction's length at n. Example: equidistant
    // with n = 1 and r = pi/2 gives theta = pi/2 and d = (x/r, y/r, 0), a ray at right angles to
    // the view axis.
    const double f = n * std::sin(theta) / r;
    d[0] = x * f;
    d[1] = y * f;
    d[2] = n * std::cos(theta);
    return true;
}

// Fills the shading vectors in the ray's axis order (minor 1, minor 2, major): view is (k1, k2, s)
// normalised, and each light component comes from volume axis axes[i]. Example: k1 = 0.25, k2 =
// 0.5, s = -1 gives rho of about 0.873 and view of about (0.218, 0.436, -0.873).
void shadingSetup(const ZqSoftwareFrame *frame, const float *curve, double k1, double k2, int32_t s,
                  const int32_t axes[3], ZqShadingSet *shading)
{
    const float rho = float(1.0 / std::sqrt(k1 * k1 + 1.0 + k2 * k2));
    shading->view[0] = float(k1) * rho;
    shading->view[1] = float(k2) * rho;
    shading->view[2] = float(s) * rho;
    const float *l = frame->light;
    const int32_t kind = frame->renderer->lightKind;
    for (int i = 0; i < 3; ++i) {
        const int32_t j = axes[i];
        if (!curve) {
            shading->light[i] = l[j];
        } else if (kind == ZQ_LIGHT_DIRECTIONAL) {
            // With a curve frame (point, tangent T, normal N), a directional light is given in the
            // frame's terms: l[1] along T, l[0] along B = T x N, and l[2] along N.
            const float *T = curve + 3, *N = curve + 6;
            const float B[3] = {T[1] * N[2] - T[2] * N[1], T[2] * N[0] - T[0] * N[2], T[0] * N[1] - T[1] * N[0]};
            shading->light[i] = T[j] * l[1] + B[j] * l[0] + N[j] * l[2];
        } else {
            // Other light kinds on a curve take the curve point's component.
            shading->light[i] = curve[j];
        }
    }
}

// Composes the result (opacity first, then colours already weighted by opacity) over the pixel:
// each byte becomes p (1 - a) + c 255, rounded, and the fourth byte uses a as its colour. Example:
// a = 0.5 and c = 0.25 over p = 100 give 50 + 63.75 + 0.5, truncated to 114.
void blend(const float result[4], uint8_t *pixel)
{
    // A composed opacity outside [0, 1] would wrap the bytes.
    const float a = std::clamp(result[0], 0.0f, 1.0f);
    auto mix = [a](uint8_t p, float c) {
        const float value = float(p) * (1.0f - a) + c * 255.0f + 0.5f;
        return uint8_t(std::clamp(int32_t(value), 0, 255));
    };
    pixel[0] = mix(pixel[0], result[1]);
    pixel[1] = mix(pixel[1], result[2]);
    pixel[2] = mix(pixel[2], result[3]);
    pixel[3] = mix(pixel[3], a);
}

} // namespace

// The section value of every mask at point S (voxel units).
void zqSampleSection(const ZqLayer *layer, const ZqAxisTables &t, const double S[3], int32_t *values)
{
    // With no mask tables the bit index is -1, so only hidden masks read 0.
    const int32_t x = zqToFixed(S[0]), y = zqToFixed(S[1]), z = zqToFixed(S[2]);
    const int64_t bit = t.maskWords[0] ? zqMaskBitIndex(t, x, y, z) : -1;
    int32_t value = -1;
    // Masks run from the highest slot down. Hidden masks and masks whose brick bit is set at S
    // read 0, and all the others share one trilinear sample, taken the first time it is needed.
    for (int32_t slot = layer->maskCount - 1; slot >= 0; --slot) {
        const ZqLayerMask *mask = layer->masks[slot];
        if ((mask->flags & ZQ_MASK_HIDDEN) || (bit >= 0 && mask->bricks.words && zqBitSet(mask->bricks.words, bit))) {
            values[slot] = 0;
            continue;
        }
        if (value < 0)
            value = zqTrilinearSample(layer->volume->voxels, t, x, y, z);
        values[slot] = value;
    }
}

void zqProjectLayerMasks(const ZqRenderer *renderer, const ZqLayer *layer, const double S[3], const double D[3],
                       double k1, double k2, int32_t s, const int32_t axes[3], int32_t *values)
{
    const int32_t mode = renderer->renderMode;
    // The start value is one that any sample replaces: 65535 for minimum, 0 for average, and -1
    // for maximum and the other modes.
    const int32_t startValue = mode == ZQ_RENDER_MINIMUM ? 65535 : mode == ZQ_RENDER_AVERAGE ? 0 : -1;
    const int32_t start[3] = {zqToFixed(S[0]), zqToFixed(S[1]), zqToFixed(S[2])};
    const int32_t end[3] = {zqToFixed(S[0] + D[0]), zqToFixed(S[1] + D[1]), zqToFixed(S[2] + D[2])};
    const ZqVolume *volume = layer->volume;
    const int64_t *const offsets[3] = {volume->offsets[0], volume->offsets[1], volume->offsets[2]};
    for (int32_t slot = layer->maskCount - 1; slot >= 0; --slot) {
        const ZqLayerMask *mask = layer->masks[slot];
        if (mask->flags & ZQ_MASK_HIDDEN) {
            values[slot] = 0;
            continue;
        }
        // Each visible mask projects separately through its own brick bits, or with no bits when
        // it has no words.
        const ZqMaskBitView bits = zqMaskBitView(&mask->bricks);
        values[slot] = zqProjectRay(volume->voxels, mode, bits.words ? &bits : nullptr, offsets, start, end, axes[0],
                                    axes[1], axes[2], zqToFixed(k1), zqToFixed(k2), s, startValue, nullptr);
    }
}

// Front to back through the masks' unlit tables, the highest slot in front.
void zqComposeMaskSamples(const ZqLayer *layer, const int32_t *values, float result[4])
{
    float a = 0.0f, c[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t slot = layer->maskCount - 1; slot >= 0; --slot) {
        const ZqLayerMask *mask = layer->masks[slot];
        const int32_t v = values[slot];
        // Each mask adds what is left of the opacity times its own. Example: two masks with
        // opacity 0.5 and scale 1 get weights 0.5 and then 0.25, so a = 0.75. Colour rows skip
        // entry 0 and use entries 1 to 3.
        const float w = (1.0f - a) * mask->opacity[v] * mask->opacityScale;
        a += w;
        const float *row = mask->colors + size_t(v) * zqColorRowFloats;
        for (int j = 0; j < 3; ++j)
            c[j] += w * row[1 + j];
    }
    result[0] = a;
    result[1] = c[0];
    result[2] = c[1];
    result[3] = c[2];
}

int32_t zqPixelRay(const ZqSoftwareFrame *frame, const float *curve, double u, double v, double origin[3],
                   double direction[3])
{
    // Returns 1 with a ray in volume space, or 0 for no ray; y is the image-plane height for v and
    // is used on both paths.
    const double *M = frame->inverseView;
    const double y = v * frame->pixelHeight + frame->firstPixelY;
    const double eye[4] = {0.0, 0.0, 0.0, 1.0};
    if (curve) {
        const float *P = curve, *T = curve + 3, *N = curve + 6;
        const double t2 = double(T[0]) * T[0] + double(T[1]) * T[1] + double(T[2]) * T[2];
        // A tangent length that is zero, NaN or infinite gives no ray, because it is a divisor
        // below.
        if (!(t2 > 0.0) || !std::isfinite(t2))
            return 0;
        const double tl = std::sqrt(t2);
        const double s = frame->curveScale;
        // With an angle limit the rays fan out from the curve point: y maps to phi = 180 y s / |T|
        // degrees, and the direction turns from N toward the unit tangent by phi. Example: y s =
        // |T| gives phi = 180, which a limit of 90 rejects.
        if (frame->curveAngleLimit > 0.0f) {
            const double phi = 180.0 * y * s / tl;
            if (std::fabs(phi) > frame->curveAngleLimit)
                return 0;
            const double radians = phi * double(3.14159265f / 180.0f);
            for (int i = 0; i < 3; ++i) {
                origin[i] = P[i];
                direction[i] = std::cos(radians) * N[i] + std::sin(radians) * T[i] / tl;
            }
            return 1;
        }
        // Otherwise the pixel lies y s tangents along the curve: parallel rays run along N, and
        // other rays run from the eye through that point.
        double point[3];
        for (int i = 0; i < 3; ++i)
            point[i] = P[i] + y * s * T[i];
        if (frame->projectionKind == ZQ_PROJECTION_PARALLEL) {
            for (int i = 0; i < 3; ++i) {
                origin[i] = point[i];
                direction[i] = N[i];
            }
            return 1;
        }
        // The eye origin is the inverse view applied to (0, 0, 0, 1).
        transform(M, eye, origin);
        for (int i = 0; i < 3; ++i)
            direction[i] = point[i] - origin[i];
        return 1;
    }
    const double x = u * frame->pixelWidth + frame->firstPixelX;
    // Parallel rays start at (x, y, 0) on the eye plane, and all of them share the transformed
    // view axis.
    if (frame->projectionKind == ZQ_PROJECTION_PARALLEL) {
        const double p[4] = {x, y, 0.0, 1.0};
        const double d[4] = {0.0, 0.0, 1.0, 0.0};
        transform(M, p, origin);
        transform(M, d, direction);
        return 1;
    }
    double d[4] = {0.0, 0.0, 0.0, 0.0};
    if (!eyeDirection(frame->projectionKind, x, y, frame->nearDistance, d))
        return 0;
    transform(M, eye, origin);
    transform(M, d, direction);
    return 1;
}

void zqRayBoxInterval(const int32_t size[3], const double origin[3], const double direction[3], float *entry,
                      float *exit)
{
    const double inf = std::numeric_limits<double>::infinity();
    double lowest = -inf, highest = inf;
    // Slab method over [0, size - 1] on each axis: entry is the latest slab entry and exit the
    // earliest slab exit, so entry >= exit means a miss. Example: size 10, origin x = -5 and
    // direction x = 1 give t from 5 to 14 on that axis. A zero direction component gives infinite
    // bounds unless the origin lies on a face.
    for (int a = 0; a < 3; ++a) {
        double lo = (0.0 - origin[a]) / direction[a];
        double hi = (size[a] - 1 - origin[a]) / direction[a];
        // A ray on a face plane counts as inside that face's slab.
        if (std::isnan(lo))
            lo = -inf;
        if (std::isnan(hi))
            hi = inf;
        lowest = std::max(lowest, std::min(lo, hi));
        highest = std::min(highest, std::max(lo, hi));
    }
    *entry = float(lowest);
    *exit = float(highest);
}

int32_t zqClipRay(const ZqRenderer *renderer, int32_t layer, const ZqSoftwareFrame *frame, const double origin[3],
                  const double direction[3], float *entryOut, float *exitOut)
{
    // Returns 0 when the box interval is empty or a clip plane rejects the whole ray. Otherwise it
    // writes the narrowed interval, which may still be empty, so the caller checks exit > entry.
    const ZqLayer *l = zqRendererLayer(renderer, layer);
    float entry, exit;
    zqRayBoxInterval(l->volume->size, origin, direction, &entry, &exit);
    if (!(entry < exit))
        return 0;
    for (int32_t i = 0; frame->clipPlanes && i < frame->clipCount; ++i) {
        const float *plane = frame->clipPlanes + 4 * i;
        // Each plane keeps points p with n . p >= plane[3]. The ray crosses the plane at t = g /
        // e, which raises entry when e > 0 and lowers exit when e < 0; a parallel ray (e = 0) is
        // dropped whole when its origin is outside (g > 0).
        const double e = plane[0] * direction[0] + plane[1] * direction[1] + plane[2] * direction[2];
        const double g = plane[3] - (plane[0] * origin[0] + plane[1] * origin[1] + plane[2] * origin[2]);
        if (e > 0.0)
            entry = std::max(entry, float(g / e));
        else if (e < 0.0)
            exit = std::min(exit, float(g / e));
        else if (g > 0.0)
            return 0;
    }
    // Non-parallel rays start at the eye, so nothing behind it (t < 0) is sampled.
    if (entry < 0.0f && frame->projectionKind != ZQ_PROJECTION_PARALLEL)
        entry = 0.0f;
    // c is the near distance, or 0 in curved mode. Section mode drops rays that enter past c, and
    // near-plane mode starts rays no earlier than c.
    const float c = (renderer->options & ZQ_BIT_CURVED) ? 0.0f : float(frame->nearDistance);
    if ((renderer->options & ZQ_BIT_SECTION) && entry > c)
        return 0;
    if ((renderer->options & ZQ_BIT_NEAR_PLANE) && entry < c)
        entry = c;
    if (renderer->options & ZQ_BIT_PROJECTIONS) {
        // Slab bounds are distances, so dividing them by the direction's length turns them into
        // ray parameters.
        const float L = float(std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]
                                        + direction[2] * direction[2]));
        entry = std::max(entry, frame->slabNear / L);
        exit = std::min(exit, frame->slabFar / L);
    }
    *entryOut = entry;
    *exitOut = exit;
    return 1;
}

void zqSoftwareRenderPixel(const ZqSoftwareFrame *frame, int32_t column, int32_t row, uint8_t *pixel,
                           int32_t *previous)
{
    const ZqRenderer *renderer = frame->renderer;
    const int32_t mode = renderer->renderMode;
    const double u = frame->pixelMap[0][0] * column + frame->pixelMap[0][1] * row + frame->pixelMap[0][2];
    const double v = frame->pixelMap[1][0] * column + frame->pixelMap[1][1] * row + frame->pixelMap[1][2];

    float curveFrame[9];
    const float *curve = nullptr;
    // A curve table gives each u its own curve frame, and a u with no frame draws nothing.
    if (frame->curveTable) {
        if (!zqCurveFrameAt(curveFrame, u, frame))
            return;
        curve = curveFrame;
    }
    double origin[3], direction[3];
    if (!zqPixelRay(frame, curve, u, v, origin, direction))
        return;
    float entry, exit;
    if (!zqClipRay(renderer, frame->layer, frame, origin, direction, &entry, &exit))
        return;
    if (frame->rayLimits) {
        // Per-pixel limits are indexed by the truncated (u, v) and divided by q before they are
        // compared with exit.
        const int32_t c = int32_t(u), r = int32_t(v);
        // A ray cast outside the limit image takes no limit.
        if (c >= 0 && r >= 0 && c < frame->rayLimitRowLength && r < frame->rayLimitRows) {
            const double q = frame->projectionKind == ZQ_PROJECTION_PARALLEL ? 1.0 : frame->nearDistance;
            exit = std::min(exit, float(frame->rayLimits[int64_t(r) * frame->rayLimitRowLength + c] / q));
        }
    }
    // Every early return leaves the pixel's bytes as they were.
    if (!(exit > entry))
        return;

    double S[3], D[3];
    // S is the clipped entry point in voxel coordinates, and D spans from it to the exit.
    for (int i = 0; i < 3; ++i) {
        S[i] = origin[i] + entry * direction[i];
        D[i] = (exit - entry) * direction[i];
    }
    const int32_t major = majorAxisOf(D);
    // The major axis of D is the marching axis, and the minor axes follow it cyclically. Example:
    // D = (2, -4, 1) gives major 1, axes {2, 0, 1}, s = -1, k1 = 0.25 and k2 = 0.5.
    const int32_t axes[3] = {(major + 1) % 3, (major + 2) % 3, major};

    const ZqLayer *layer = zqRendererLayer(renderer, frame->layer);
    const ZqMaskBricks *bricks = nullptr;
    // previous holds one kernel state per mask and is cleared for each pixel; the axis tables take
    // the brick bits of the highest slot that has any.
    for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
        previous[slot] = 0;
        if (layer->masks[slot]->bricks.words)
            bricks = &layer->masks[slot]->bricks;
    }

    float result[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t values[zqMaxLayerMasks];
    if (mode == ZQ_RENDER_THIN) {
        // Thin mode samples the single section at S, using tables in natural x, y, z order.
        zqSampleSection(layer, zqAxisTables(layer->volume, bricks, 0, 1, 2), S, values);
        zqComposeMaskSamples(layer, values, result);
        blend(result, pixel);
        return;
    }
    const int32_t s = D[major] > 0.0 ? 1 : -1;
    // k1 and k2 are the minor-axis slopes per unit step along the major axis, and s is the
    // marching direction.
    const double k1 = D[axes[0]] / std::fabs(D[major]);
    const double k2 = D[axes[1]] / std::fabs(D[major]);
    if (mode == ZQ_RENDER_MAXIMUM || mode == ZQ_RENDER_MINIMUM || mode == ZQ_RENDER_AVERAGE) {
        zqProjectLayerMasks(renderer, layer, S, D, k1, k2, s, axes, values);
        zqComposeMaskSamples(layer, values, result);
        blend(result, pixel);
        return;
    }

    ZqShadingSet shading {};
    if (mode == ZQ_RENDER_COMPOSITE || mode == ZQ_RENDER_COMPOSITE_SUBSTEP)
        shadingSetup(frame, curve, k1, k2, s, axes, &shading);
    // The composite path marches in fixed point: A is the major entry and E the exit, with a small
    // upward bias added before truncation.
    const ZqAxisTables t = zqAxisTables(layer->volume, bricks, axes[0], axes[1], axes[2]);
    const int32_t A = zqToFixed(S[major]);
    const int32_t E = zqToFixed(S[major] + D[major] + 0.0000005);
    const int32_t K1 = zqToFixed(k1), K2 = zqToFixed(k2);
    const ZqRaySpan start {0, 0, s, zqToFixed(S[axes[0]]), zqToFixed(S[axes[1]]), K1, K2};
    // An edge step from A (flag 1) comes first; comparing the position it returns with E, in the
    // ray's direction, shows whether whole slices remain.
    const int32_t reached = zqCompositeEdgeStep(renderer, frame->layer, result, mode, previous, start, A, E, t,
                                                shading, 1);
    if (s * int64_t(reached) < s * int64_t(E)) {
        // Whole slices run from first, the first slice past reached in direction s, toward last,
        // the slice of E; m1 and m2 advance the minor positions by the major distance moved.
        // Example: reached = 2.3 in fixed point gives first = 3 for s = 1 and first = 2 for s =
        // -1.
        int32_t last = E >> 15;
        const int32_t first = (reached >> 15) + (s > 0 ? 1 : 0);
        const int64_t moved = (int64_t(first) * zqFixedOne - A) * s;
        const int32_t m1 = start.m1 + int32_t((moved * K1) >> 15);
        const int32_t m2 = start.m2 + int32_t((moved * K2) >> 15);
        // When marching down, an end with any fraction past slice last moves last up by one.
        if (s < 0 && (S[major] + D[major]) - last >= 0.000001)
            last += 1;
        if (s * first < s * last) {
            const ZqRaySpan span {first, last, s, m1, m2, K1, K2};
            // Each march returns non-zero once the ray is opaque; a mode with no kernel here
            // returns 0.
            auto march = [&](const ZqRaySpan &run) {
                if (mode == ZQ_RENDER_COMPOSITE)
                    return zqCompositeShaded(renderer, frame->layer, result, run, t, shading, previous);
                if (mode == ZQ_RENDER_COMPOSITE_SUBSTEP)
                    return zqCompositeShadedSubstep(renderer, frame->layer, result, run, t, shading, previous);
                if (mode == ZQ_RENDER_COMPOSITE_UNSHADED)
                    return zqCompositeUnshaded(renderer, frame->layer, result, run, t, previous);
                return 0;
            };
            int32_t opaque = 0;
            bool reachedLast = true;
            const auto *octree = static_cast<const ZqOctree *>(layer->masks[0]->octree);
            // With an octree, and when zqWalkLinkTree is true, the walk yields runs of the span
            // and each run is marched until one turns opaque. The tail is then taken only when the
            // walk ended at slice last - s.
            if (octree && zqWalkLinkTree(renderer, frame->layer, -1)) {
                ZqOctreeWalk walk;
                // Rays through empty or cut space only get their first step.
                reachedLast = zqBeginOctreeWalk(renderer, frame->layer, -1, &walk, span);
                ZqRaySpan run;
                while (reachedLast && !opaque
                       && zqNextOctreeSpan(&walk, span, octree->levelCount, axes[0], axes[1], axes[2], &run, previous))
                    opaque = march(run);
                reachedLast = reachedLast && walk.lastSlice == last - s;
            } else {
                opaque = march(span);
            }
            // An opaque ray has nothing left to show behind it.
            if (!opaque && reachedLast) {
                // The tail edge step starts at slice last - s, with the minor positions moved by
                // its slice count from first, and runs to E (flag 0).
                const int32_t d = last - s;
                const int32_t steps = (d - first) * s;
                const ZqRaySpan tail {d, d, s, m1 + steps * K1, m2 + steps * K2, K1, K2};
                zqCompositeEdgeStep(renderer, frame->layer, result, mode, previous, tail, d * zqFixedOne, E, t,
                                    shading, 0);
            }
        }
    }
    // Each component is capped at 1 before blending.
    for (float &c : result)
        c = std::min(c, 1.0f);
    blend(result, pixel);
}
