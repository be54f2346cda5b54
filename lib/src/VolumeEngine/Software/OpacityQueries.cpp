/*
 * Answers opacity questions about a straight segment through a layer without drawing: where one
 * mask's opacity first passes a threshold, and how opaque all masks together make the segment.
 * Both clip the segment to the volume box and lay it out in SegmentMarch as a partial step to the
 * first slice boundary, then whole slices along the major axis. When a link-tree walk is available
 * and its flags refresh, only the spans that walk hands out are sampled. Otherwise the crossing
 * uses unit floating-point steps and the layer opacity uses one span over all slices. A per-mask
 * previous value carries the last sample between steps and runs.
 */
#include "VolumeEngine/Software/OpacityQueries.h"

#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Software/CompositeKernels.h"
#include "VolumeEngine/Software/ShadingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// A segment clipped to the volume box and set up in fixed point along its
// major axis: a partial step to the first slice boundary, then whole slices
// first to last.
struct SegmentMarch
{
    // S is the clipped start and E the clipped extent in voxel units; axes lists the two minor
    // axes, then the major.
    double S[3];
    double E[3];
    int32_t axes[3];
    int32_t s;
    // A and B are the fixed-point major positions of the ends, M1 and M2 the minor positions at A,
    // and K1 and K2 the minor change per whole major step.
    int32_t A;
    int32_t B;
    int32_t M1;
    int32_t M2;
    int32_t K1;
    int32_t K2;
    // boundary is the first slice position from A in direction s, clamped to B; partial, from 0 to
    // 1, is the part of a step from A to it.
    int32_t boundary;
    float partial;
    // Whole slices run from first to last inclusive, with first one past the boundary's slice.
    int32_t first;
    int32_t last;

    // Minor position at major position P: half a step on with K1 = zqFixedOne / 2 gives an offset
    // of 16384 * 16384 >> 15 = 8192, a quarter voxel.
    int32_t minor1At(int32_t P) const { return M1 + int32_t((int64_t(P - A) * s * K1) >> 15); }
    int32_t minor2At(int32_t P) const { return M2 + int32_t((int64_t(P - A) * s * K2) >> 15); }
    bool hasSlices() const { return s * int64_t(first) <= s * int64_t(last); }
    ZqRaySpan span() const
    {
        const int32_t P = first * zqFixedOne;
        // The span's end is exclusive, one past last, because the slice loops here stop at end.
        return ZqRaySpan{first, last + s, s, minor1At(P), minor2At(P), K1, K2};
    }
};

int32_t majorAxisOf(const double v[3])
{
    // Ties go to the lower axis: for (1, -3, 3) the major axis is 1.
    const double a = std::fabs(v[0]), b = std::fabs(v[1]), c = std::fabs(v[2]);
    if (a >= b && a >= c)
        return 0;
    return b >= c ? 1 : 2;
}

// False when the segment misses the box.
bool setUpMarch(const ZqVolume *volume, const float start[3], const float end[3], SegmentMarch *m)
{
    const double origin[3] = {start[0], start[1], start[2]};
    const double D[3] = {double(end[0]) - start[0], double(end[1]) - start[1], double(end[2]) - start[2]};
    float entry, exit;
    zqRayBoxInterval(volume->size, origin, D, &entry, &exit);
    // Clipped to the segment's own parameters 0 to 1; !(t1 > t0) also rejects an empty or NaN
    // interval.
    const double t0 = std::max(double(entry), 0.0), t1 = std::min(double(exit), 1.0);
    if (!(t1 > t0))
        return false;
    for (int i = 0; i < 3; ++i) {
        m->S[i] = origin[i] + t0 * D[i];
        m->E[i] = (t1 - t0) * D[i];
    }
    const int32_t major = majorAxisOf(m->E);
    m->axes[0] = (major + 1) % 3;
    m->axes[1] = (major + 2) % 3;
    m->axes[2] = major;
    m->s = m->E[major] > 0.0 ? 1 : -1;
    m->A = zqToFixed(m->S[major]);
    m->B = zqToFixed(m->S[major] + m->E[major]);
    m->M1 = zqToFixed(m->S[m->axes[0]]);
    m->M2 = zqToFixed(m->S[m->axes[1]]);
    // Minor change per unit of major travel, so each step advances the major axis by exactly one
    // voxel.
    m->K1 = zqToFixed(m->E[m->axes[0]] / std::fabs(m->E[major]));
    m->K2 = zqToFixed(m->E[m->axes[1]] / std::fabs(m->E[major]));
    // b0 is floor(A) + 1 going up and floor(A) going down, so a downward start exactly on a slice
    // has partial 0, while an upward one has a full step unless B comes first.
    const int32_t b0 = (m->A >> 15) + (m->s > 0 ? 1 : 0);
    m->boundary = b0 * zqFixedOne;
    if (m->s * int64_t(m->boundary) > m->s * int64_t(m->B))
        m->boundary = m->B;
    m->partial = float(m->s * (int64_t(m->boundary) - m->A)) / float(zqFixedOne);
    m->first = b0 + m->s;
    // last is floor(B); going down it becomes the ceiling unless B's fraction is under 0.0001, so
    // no whole slice passes the end. For example, s = -1 and an end at 2.5 give last 3.
    m->last = m->B >> 15;
    const double e = m->S[major] + m->E[major];
    if (m->s < 0 && e - std::floor(e) >= 0.0001)
        m->last += 1;
    return true;
}

inline bool cutAway(const ZqLayerMask *mask, int64_t bit)
{
    if (mask->flags & ZQ_MASK_HIDDEN)
        return true;
    return bit >= 0 && mask->bricks.words && zqBitSet(mask->bricks.words, bit);
}

// The opacity of the step from previous value p (non-zero) to v.
inline float stepOpacity(const ZqLayerMask *mask, const float *R, int32_t p, int32_t v)
{
    // As in compositing, an unchanged value widens to the entry below so the span v - q is never
    // zero.
    const int32_t q = p == v ? v - 1 : p;
    return (mask->integrated.opacity[v + 1] - mask->integrated.opacity[q + 1]) * R[v - q];
}

// The first partial step adds nothing; it leaves every mask the trilinear
// value at its end as the previous value.
void zqEdgeSampleOpacity(const ZqLayer *layer, const SegmentMarch &m, const ZqAxisTables &t, int32_t *previous)
{
    // The boundary is sampled once, only if some mask is not cut; cut masks get 0 so their first
    // whole slice composites nothing.
    const int32_t m1 = m.minor1At(m.boundary), m2 = m.minor2At(m.boundary);
    const int64_t bit = t.maskWords[0] ? zqMaskBitIndex(t, m1, m2, m.boundary) : -1;
    int32_t v = -1;
    for (int32_t slot = layer->maskCount - 1; slot >= 0; --slot) {
        if (cutAway(layer->masks[slot], bit)) {
            previous[slot] = 0;
            continue;
        }
        if (v < 0)
            v = zqTrilinearSample(layer->volume->voxels, t, m1, m2, m.boundary);
        previous[slot] = v;
    }
}

// Unit steps in floating point, each sample point shifted by half a voxel:
// the crossing lies on a multiple of 1/L.
float crossingByFloatSteps(const ZqLayer *layer, const ZqLayerMask *mask, float threshold, const float start[3],
                           const float D[3], float L)
{
    const ZqMaskBricks *bricks = mask->bricks.words ? &mask->bricks : nullptr;
    const float *I = mask->integrated.opacity + 1;
    float u[3], p[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = D[i] / L;
        p[i] = start[i] + 0.5f;
    }
    int32_t previous = zqSampleVolumeValue(layer->volume, bricks, p);
    for (int64_t k = 0;; ++k) {
        // Every step covers one unit except the last, which covers what remains of L: for L = 2.5
        // the steps end at 1, 2 and 2.5, the last with step 0.5.
        const float reached = std::min(float(k + 1), L);
        const float step = std::min(L - float(k), 1.0f);
        for (int i = 0; i < 3; ++i)
            p[i] = start[i] + 0.5f + reached * u[i];
        const int32_t v = zqSampleVolumeValue(layer->volume, bricks, p);
        float o;
        // A negative sample falls back on the plain opacity entry of the previous value, or 0 when
        // that too was negative.
        if (v < 0) {
            o = previous >= 0 ? mask->opacity[previous] : 0.0f;
        } else {
            // A short last step rescales its opacity as 1 - (1 - o)^step, so o = 0.5 over half a
            // step gives about 0.29.
            const int32_t q = (previous < 0 || previous == v) ? v - 1 : previous;
            o = (I[v] - I[q]) / float(v - q);
            if (step < 1.0f)
                o = 1.0f - std::pow(1.0f - o, step);
        }
        // The step that first exceeds the threshold is reported at its start k; with no crossing
        // by L the result is -1.
        if (o > threshold)
            return float(k) / L;
        previous = v;
        if (float(k + 1) >= L)
            return -1.0f;
    }
}

// Brings a mask's link-tree flags up to date over what changed.
ZqResult refreshFlags(ZqRenderer *renderer, int32_t i, int32_t slot)
{
    // Nothing to do without a tree or with flags already current; the update gets the changed box
    // when one is recorded, else null.
    const ZqLayerMask *mask = zqRendererLayer(renderer, i)->masks[slot];
    if (!mask->octree || mask->flagsCurrent)
        return ZQ_OK;
    return zqUpdateOctreeFlags(renderer, i, slot, mask->changedBoxValid ? mask->changedBox : nullptr);
}

// Whole slices handed out by the walk of the mask's link tree: the crossing
// is reported at the slice before the step that passes the threshold.
float crossingByWalk(ZqRenderer *renderer, int32_t layerIndex, int32_t slot, float threshold, const float start[3],
                     const float end[3])
{
    const ZqLayer *layer = zqRendererLayer(renderer, layerIndex);
    const ZqLayerMask *mask = layer->masks[slot];
    SegmentMarch m;
    if (!setUpMarch(layer->volume, start, end, &m))
        return -1.0f;
    const int32_t major = m.axes[2];
    // t0 is the clipped start as a fraction of the whole segment, measured along the major axis.
    const double t0 = std::fabs(end[major] - start[major]) > 0.0
                          ? (m.S[major] - start[major]) / (double(end[major]) - start[major])
                          : 0.0;
    const ZqAxisTables t = zqAxisTables(layer->volume, mask->bricks.words ? &mask->bricks : nullptr, m.axes[0],
                                        m.axes[1], m.axes[2]);
    const uint8_t *data = layer->volume->voxels;
    const float *R = zqInitReciprocalTable();
    // Without brick tables nothing is cut.
    auto cut = [&t, mask](int32_t a, int32_t b, int32_t c) {
        return t.maskWords[0] && zqBitSet(mask->bricks.words, zqMaskBitIndex(t, a, b, c));
    };

    // The partial step from A to the boundary has its opacity scaled by partial, and a crossing
    // there is reported at the clipped entry t0. A cut sample at either end stops it compositing.
    int32_t previous = cut(m.M1, m.M2, m.A) ? 0 : zqTrilinearSample(data, t, m.M1, m.M2, m.A);
    {
        const int32_t b1 = m.minor1At(m.boundary), b2 = m.minor2At(m.boundary);
        const bool cutThere = cut(b1, b2, m.boundary);
        const int32_t v = cutThere ? 0 : zqTrilinearSample(data, t, b1, b2, m.boundary);
        if (cutThere)
            previous = 0;
        if (previous >= 1 && threshold <= m.partial * stepOpacity(mask, R, previous, v))
            return float(t0);
        previous = v;
    }
    if (!m.hasSlices())
        return -1.0f;
    const ZqRaySpan ray = m.span();
    ZqOctreeWalk walk;
    if (!zqBeginOctreeWalk(renderer, layerIndex, slot, &walk, ray))
        return -1.0f;
    const int32_t levels = static_cast<const ZqOctree *>(mask->octree)->levelCount;
    const double length = double(end[major]) - start[major];
    ZqRaySpan run;
    // A crossing in a run is reported at the slice before it, as a fraction of the major extent:
    // start 0, end 10 and a crossing at slice 4 going up give 0.3.
    while (zqNextOctreeSpan(&walk, ray, levels, m.axes[0], m.axes[1], m.axes[2], &run, &previous)) {
        int32_t m1 = run.m1, m2 = run.m2;
        int32_t before;
        for (int32_t slice = run.first; slice != run.end; slice += run.direction, m1 += run.k1, m2 += run.k2) {
            before = slice - run.direction;
            if (cut(m1, m2, slice * zqFixedOne)) {
                previous = 0;
                continue;
            }
            const int32_t v = zqSliceSample(data, t, m1, m2, slice);
            // Here the step must strictly exceed the threshold, while the partial step above also
            // accepts equality.
            if (previous != 0 && threshold < stepOpacity(mask, R, previous, v))
                return float((before - double(start[major])) / length);
            previous = v;
        }
    }
    return -1.0f;
}

} // namespace

// Returns a fraction of the segment from start, or -1 for a hidden mask, a zero-length segment or
// no crossing.
float zqFindOpacityCrossing(ZqRenderer *renderer, int32_t layerIndex, int32_t slot, float threshold,
                            const float start[3], const float end[3])
{
    const ZqLayer *layer = zqRendererLayer(renderer, layerIndex);
    const ZqLayerMask *mask = layer->masks[slot];
    const float D[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const float L = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    if ((mask->flags & ZQ_MASK_HIDDEN) || L == 0.0f)
        return -1.0f;
    // Flags that cannot be brought up to date would skip visible cells.
    if (mask->octree && mask->linkTree && refreshFlags(renderer, layerIndex, slot) == ZQ_OK)
        return crossingByWalk(renderer, layerIndex, slot, threshold, start, end);
    return crossingByFloatSteps(layer, mask, threshold, start, D, L);
}

// Zero-length segments give 0, and segments that miss the box give -1.
float zqPointOpacity(ZqRenderer *renderer, int32_t layerIndex, const float start[3], const float end[3])
{
    ZqLayer *layer = zqRendererLayer(renderer, layerIndex);
    const float D[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    if (D[0] == 0.0f && D[1] == 0.0f && D[2] == 0.0f)
        return 0.0f;
    SegmentMarch m;
    if (!setUpMarch(layer->volume, start, end, &m))
        return -1.0f;
    // The axis tables take the brick bitmap of the first mask that has one.
    const ZqMaskBricks *bricks = nullptr;
    for (int32_t slot = 0; slot < layer->maskCount && !bricks; ++slot)
        if (layer->masks[slot]->bricks.words)
            bricks = &layer->masks[slot]->bricks;
    const ZqAxisTables t = zqAxisTables(layer->volume, bricks, m.axes[0], m.axes[1], m.axes[2]);
    int32_t previous[zqMaxLayerMasks];
    zqEdgeSampleOpacity(layer, m, t, previous);
    // With no whole slice the answer is 0, since the partial step adds nothing.
    if (!m.hasSlices())
        return 0.0f;
    bool updated = false, refreshed = true;
    // Every mask's flags are refreshed even after one fails. The combined tree is rebuilt only
    // when all refreshes succeeded and either some mask was stale or the combined tree is not
    // current.
    for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
        const bool current = !layer->masks[slot]->octree || layer->masks[slot]->flagsCurrent;
        refreshed = refreshFlags(renderer, layerIndex, slot) == ZQ_OK && refreshed;
        updated = updated || !current;
    }
    if (refreshed && (updated || !layer->combinedTreeCurrent))
        zqCombineLayerLinkTrees(renderer, layerIndex);
    const ZqRaySpan ray = m.span();
    const auto *octree = layer->maskCount > 0 ? static_cast<const ZqOctree *>(layer->masks[0]->octree) : nullptr;
    // Without current flags the walk could skip visible cells.
    if (!refreshed || !octree || !zqWalkLinkTree(renderer, layerIndex, -1))
        return zqSpanOpacity(renderer, layerIndex, ray, t, previous, 0.0f);
    ZqOctreeWalk walk;
    // a carries over from run to run of the combined tree (slot -1) until it reaches the opaque
    // level.
    float a = 0.0f;
    if (!zqBeginOctreeWalk(renderer, layerIndex, -1, &walk, ray))
        return a;
    const float opaque = float(renderer->opaqueOpacity);
    ZqRaySpan run;
    while (a < opaque && zqNextOctreeSpan(&walk, ray, octree->levelCount, m.axes[0], m.axes[1], m.axes[2], &run,
                                          previous))
        a = zqSpanOpacity(renderer, layerIndex, run, t, previous, a);
    return a;
}

// Front to back per mask and slice, a += o * (1 - a): a = 0.5 and o = 0.2 give 0.6. Both a and
// previous come in from the last run, so runs chain.
float zqSpanOpacity(const ZqRenderer *renderer, int32_t layerIndex, const ZqRaySpan &span, const ZqAxisTables &t,
                    int32_t *previous, float a)
{
    const ZqLayer *layer = zqRendererLayer(renderer, layerIndex);
    const uint8_t *data = layer->volume->voxels;
    const float *R = zqInitReciprocalTable();
    const float opaque = float(renderer->opaqueOpacity);
    int32_t m1 = span.m1, m2 = span.m2;
    for (int32_t slice = span.first; slice != span.end; slice += span.direction, m1 += span.k1, m2 += span.k2) {
        const int64_t bit = t.maskWords[0] ? zqMaskBitIndex(t, m1, m2, slice * zqFixedOne) : -1;
        int32_t v = -1;
        for (int32_t slot = layer->maskCount - 1; slot >= 0; --slot) {
            const ZqLayerMask *mask = layer->masks[slot];
            // A cut mask resets to 0, and a previous of 0 only records this slice's value.
            if (cutAway(mask, bit)) {
                previous[slot] = 0;
                continue;
            }
            if (v < 0)
                v = zqSliceSample(data, t, m1, m2, slice);
            const int32_t p = previous[slot];
            previous[slot] = v;
            if (p == 0)
                continue;
            const float o = stepOpacity(mask, R, p, v);
            a += o * (1.0f - a);
            if (a >= opaque)
                return a;
        }
    }
    return a;
}
