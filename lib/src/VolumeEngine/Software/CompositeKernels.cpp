/*
 * Composites one layer front to back along a ray whose major axis crosses one slice per step. Each
 * mask's integrated opacity and colour tables feed a four-lane accumulator, with lane 0 for
 * opacity and lanes 1 to 3 for colour. The three whole-slice entry points instantiate wholeSlices
 * as unshaded, shaded or substepped, and zqCompositeEdgeStep walks trilinear steps between
 * arbitrary fixed-point positions. All of them share the caller's previous array, which holds one
 * value per mask slot and carries the last sample from step to step; a slot holding 0 composites
 * nothing on its next step. Each stops once lane 0 reaches the renderer's opaque level.
 */
#include "VolumeEngine/Software/CompositeKernels.h"

#include "VolumeEngine/Software/ShadingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>

namespace {

// Everything a sample needs, built per call: R is the reciprocal table read by segment, visible
// and opaque are the renderer's thresholds, and exponent sets 2^exponent sub-steps per step. t is
// a reference, so the tables passed in must outlive the kernel.
struct Kernel
{
    const ZqLayer *layer;
    const uint8_t *data;
    const ZqAxisTables &t;
    const float *R;
    float visible;
    float opaque;
    int32_t lightKind;
    const ZqShadingSet *shading;
    int32_t exponent;
};

Kernel makeKernel(const ZqRenderer *renderer, int32_t layer, const ZqAxisTables &t, const ZqShadingSet *shading)
{
    const ZqLayer *l = zqRendererLayer(renderer, layer);
    return Kernel{l,
                  l->volume->voxels,
                  t,
                  zqInitReciprocalTable(),
                  float(renderer->visibleOpacity),
                  float(renderer->opaqueOpacity),
                  renderer->lightKind,
                  shading,
                  renderer->rayStepExponent};
}

// Bit -1, or a mask without a bitmap, never cuts; a hidden mask is always skipped.
inline bool skipped(const ZqLayerMask *mask, int64_t bit)
{
    if (mask->flags & ZQ_MASK_HIDDEN)
        return true;
    return bit >= 0 && mask->bricks.words && zqBitSet(mask->bricks.words, bit);
}

inline int64_t bitAt(const ZqAxisTables &t, int32_t m1, int32_t m2, int32_t major)
{
    return t.maskWords[0] ? zqMaskBitIndex(t, m1, m2, major) : -1;
}

// The opacity of the segment from previous value p to v, with the lower
// table entry b and the reciprocal r that scales its colours.
inline float segment(const ZqIntegratedTables &tables, const float *R, int32_t p, int32_t v, int32_t *b, float *r)
{
    // An unchanged value, or no previous value, widens the segment to the entry below v so the
    // span v - base is never zero. Example: p = 10 and v = 14 give base 10, r = R[4] and alpha =
    // (opacity[15] - opacity[11]) * R[4].
    const int32_t base = (p == v || p == 0) ? v - 1 : p;
    *b = base;
    *r = R[v - base];
    return (tables.opacity[v + 1] - tables.opacity[base + 1]) * *r;
}

// lit holds the diffuse factor and the reflected light's dot with the view,
// null for the unlit rows only.
inline void accumulate(float A[4], const ZqIntegratedTables &tables, const ZqLayerMask *mask, int32_t b, int32_t v,
                       float alpha, float factor, const float *lit)
{
    // Colour lanes are clamped to 1; the return of zqAccumulateSample is ignored, and callers
    // compare A[0] with the renderer's opaque level themselves.
    float c[4];
    if (lit)
        zqPreintegratedColor(tables.colors, b, v, factor, lit[0], lit[1], mask->specularCutoff, mask->shininess, c);
    else
        zqColorSetDifference(tables.colors, 0, b, v, factor, c);
    for (int j = 1; j < 4; ++j)
        c[j] = std::min(c[j], 1.0f);
    zqAccumulateSample(A, c, alpha, 2.0f);
}

// Central differences at the four voxels around a position in slice c,
// interpolated at its fractions.
void sliceGradient(const Kernel &k, int32_t m1, int32_t m2, int32_t c, float G[3])
{
    const int32_t i1 = zqFixedIndex(m1), f1 = zqFixedFraction(m1);
    const int32_t i2 = zqFixedIndex(m2), f2 = zqFixedFraction(m2);
    // Table entries -1 to 2 around each minor index and -1 to 1 around the
    // slice, looked up once for the 24 reads.
    const int64_t *const o1 = k.t.offset[0] + i1, *const o2 = k.t.offset[1] + i2, *const o3 = k.t.offset[2] + c;
    // A[a] and B[b] are the byte offsets of minor indices i1 - 1 + a and i2 - 1 + b; the three
    // slice pointers give the major neighbours. Voxels are read as 16-bit values.
    const int64_t A[4] = {o1[-1], o1[0], o1[1], o1[2]};
    const int64_t B[4] = {o2[-1], o2[0], o2[1], o2[2]};
    const uint8_t *const below = k.data + o3[-1], *const here = k.data + o3[0], *const above = k.data + o3[1];
    auto at = [](const uint8_t *slice, int64_t a, int64_t b) {
        return int64_t(*reinterpret_cast<const uint16_t *>(slice + a + b));
    };
    int64_t g[2][2][3];
    // g[a][b] is the central difference at voxel (i1 + a, i2 + b), taken along both minor axes and
    // across slices c - 1 and c + 1.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            const int64_t x = A[a + 1], y = B[b + 1];
            g[a][b][0] = at(here, A[a + 2], y) - at(here, A[a], y);
            g[a][b][1] = at(here, x, B[b + 2]) - at(here, x, B[b]);
            g[a][b][2] = at(above, x, y) - at(below, x, y);
        }
    for (int i = 0; i < 3; ++i) {
        const int64_t g00 = g[0][0][i], g10 = g[1][0][i], g01 = g[0][1][i], g11 = g[1][1][i];
        // Bilinear blend in 1/32768 units, left at 32768 times scale and not normalised: f1 =
        // 16384 and f2 = 0 give 32768 * (g00 + g10) / 2.
        const int64_t value = g00 * 32768 + f1 * (g10 - g00) + ((f2 * ((g01 - g00) * 32768 + f1 * (g11 - g01 - g10 + g00))) >> 15);
        G[i] = float(value);
    }
}

// The gradient at a fixed-point position, from the cell that holds it.
inline void cellGradient(const Kernel &k, int32_t m1, int32_t m2, int32_t m3, float G[3])
{
    // Works at any point inside a cell, not only on a slice, so edge steps and sub-steps use it;
    // the fractions go in as floats from 0 to 1.
    float terms[8][4];
    zqCellGradients(k.data, k.t, zqFixedIndex(m1), zqFixedIndex(m2), zqFixedIndex(m3), terms);
    zqGradientAt(terms, zqFixedFraction(m1) * (1.0f / 32768.0f), zqFixedFraction(m2) * (1.0f / 32768.0f),
                 zqFixedFraction(m3) * (1.0f / 32768.0f), G);
}

// The diffuse factor d and the highlight base r of gradient G at a position
// (fixed point, axis order).
inline void lightAt(const Kernel &k, const float G[3], int32_t m1, int32_t m2, int32_t m3, float lit[2])
{
    // The eye light depends on the view alone; other kinds take the light direction from the
    // sample's voxel and fraction.
    if (k.lightKind == ZQ_LIGHT_AT_EYE) {
        zqEyeLightTerms(k.shading->view, G, &lit[0], &lit[1]);
        return;
    }
    const int32_t voxel[3] = {zqFixedIndex(m1), zqFixedIndex(m2), zqFixedIndex(m3)};
    const float fraction[3] = {zqFixedFraction(m1) * (1.0f / 32768.0f), zqFixedFraction(m2) * (1.0f / 32768.0f),
                               zqFixedFraction(m3) * (1.0f / 32768.0f)};
    float L[3];
    zqLightDirection(k.lightKind, k.shading->light, voxel, fraction, L);
    zqDiffuseSpecular(k.shading->view, L, G, &lit[0], &lit[1]);
}

enum class Slices { Unshaded, Shaded, Substep };

// The step from (pm1, pm2, pm3) cut into 2^n sub-steps through the
// step-corrected tables, lit at each previous sub-step; true once opaque.
bool subSteps(const Kernel &k, float A[4], const ZqLayerMask *mask, int32_t p, int32_t pm1, int32_t pm2, int32_t pm3,
              int32_t k1, int32_t k2, int32_t s)
{
    // Sub-step j lands j / 2^n of the way along the step. With n = 2 the major position grows by a
    // quarter of zqFixedOne each time and j = 4 reaches the next whole position; the minor
    // positions follow as pm + j * k / 2^n.
    const int32_t n = k.exponent;
    const int32_t step = zqFixedOne >> n;
    int32_t before = p, q1 = pm1, q2 = pm2, q3 = pm3;
    for (int32_t j = 1; j <= (1 << n); ++j) {
        // Products, not shifts: positions and steps may be negative.
        const int64_t subStep = int64_t(1) << (15 - n);
        const int32_t u1 = int32_t((int64_t(pm1) * 32768 + j * int64_t(k1) * subStep) >> 15);
        const int32_t u2 = int32_t((int64_t(pm2) * 32768 + j * int64_t(k2) * subStep) >> 15);
        const int32_t u3 = pm3 + s * j * step;
        const int32_t u = zqTrilinearValue(k.data, k.t, u1, u2, u3);
        int32_t b;
        float r;
        const float alpha = segment(mask->stepCorrected, k.R, before, u, &b, &r);
        if (alpha >= k.visible) {
            float G[3], lit[2];
            cellGradient(k, q1, q2, q3, G);
            lightAt(k, G, q1, q2, q3, lit);
            accumulate(A, mask->stepCorrected, mask, b, u, alpha, r, lit);
            if (A[0] >= k.opaque)
                return true;
        }
        before = u;
        q1 = u1;
        q2 = u2;
        q3 = u3;
    }
    return false;
}

// Walks integer slices from span.first up to but not including span.end, with the minor positions
// moving by k1 and k2 per slice; returns 1 on reaching the opaque level, else 0.
template<Slices Mode>
int32_t wholeSlices(const Kernel &k, float A[4], const ZqRaySpan &span, int32_t *previous)
{
    const int32_t count = k.layer->maskCount;
    const int32_t s = span.direction;
    int32_t m1 = span.m1, m2 = span.m2;
    // With k2 zero the second minor position never changes, so one row sampler built for it serves
    // the whole span.
    const bool fixedRow = span.k2 == 0;
    const ZqFixedRowSampler row(k.data, k.t, fixedRow ? m2 : 0);
    for (int32_t slice = span.first; slice != span.end; slice += s, m1 += span.k1, m2 += span.k2) {
        const int64_t bit = bitAt(k.t, m1, m2, slice * zqFixedOne);
        int32_t v = -1;
        bool litHere = false;
        float lit[2] = {0.0f, 0.0f};
        // Masks run from the last slot down; the slice is sampled at most once, only when some
        // mask is not skipped, and the sample is shared.
        for (int32_t slot = count - 1; slot >= 0; --slot) {
            const ZqLayerMask *mask = k.layer->masks[slot];
            if (skipped(mask, bit)) {
                previous[slot] = 0;
                continue;
            }
            if (v < 0)
                v = fixedRow ? row.at(k.t, m1, slice) : zqSliceSample(k.data, k.t, m1, m2, slice);
            const int32_t p = previous[slot];
            previous[slot] = v;
            if (p == 0)
                continue;
            int32_t b;
            float r;
            const float alpha = segment(mask->integrated, k.R, p, v, &b, &r);
            if constexpr (Mode == Slices::Substep) {
                if (alpha < k.visible)
                    continue;
                // The integrated alpha only decides visibility; subSteps then re-walks the step
                // from the previous slice, given as major position (slice - s) * zqFixedOne.
                if (subSteps(k, A, mask, p, m1 - span.k1, m2 - span.k2, (slice - s) * zqFixedOne, span.k1, span.k2, s))
                    return 1;
                continue;
            } else if constexpr (Mode == Slices::Shaded) {
                if (alpha < k.visible)
                    continue;
                // One gradient and light pair per slice, at the previous slice's position, serves
                // every mask composited there.
                if (!litHere) {
                    float G[3];
                    sliceGradient(k, m1 - span.k1, m2 - span.k2, slice - s, G);
                    lightAt(k, G, m1 - span.k1, m2 - span.k2, (slice - s) * zqFixedOne, lit);
                    litHere = true;
                }
                accumulate(A, mask->integrated, mask, b, v, alpha, r, lit);
            } else {
                // Unshaded steps also drop an alpha exactly at the visible level.
                if (!(alpha > k.visible))
                    continue;
                accumulate(A, mask->integrated, mask, b, v, alpha, r, nullptr);
            }
            if (A[0] >= k.opaque)
                return 1;
        }
    }
    return 0;
}

} // namespace

int32_t zqCompositeShaded(const ZqRenderer *renderer, int32_t layer, float accumulator[4], const ZqRaySpan &span,
                          const ZqAxisTables &t, const ZqShadingSet &shading, int32_t *previous)
{
    return wholeSlices<Slices::Shaded>(makeKernel(renderer, layer, t, &shading), accumulator, span, previous);
}

int32_t zqCompositeShadedSubstep(const ZqRenderer *renderer, int32_t layer, float accumulator[4],
                                 const ZqRaySpan &span, const ZqAxisTables &t, const ZqShadingSet &shading,
                                 int32_t *previous)
{
    return wholeSlices<Slices::Substep>(makeKernel(renderer, layer, t, &shading), accumulator, span, previous);
}

int32_t zqCompositeUnshaded(const ZqRenderer *renderer, int32_t layer, float accumulator[4], const ZqRaySpan &span,
                            const ZqAxisTables &t, int32_t *previous)
{
    return wholeSlices<Slices::Unshaded>(makeKernel(renderer, layer, t, nullptr), accumulator, span, previous);
}

int32_t zqCompositeEdgeStep(const ZqRenderer *renderer, int32_t layer, float A[4], int32_t mode, int32_t *previous,
                            const ZqRaySpan &span, int32_t start, int32_t end, const ZqAxisTables &t,
                            const ZqShadingSet &shading, int32_t stopAtEmpty)
{
    const Kernel k = makeKernel(renderer, layer, t, &shading);
    const int32_t count = k.layer->maskCount;
    const int32_t s = span.direction;
    // The sub-step exponent only shortens the last steps here; ZQ_RENDER_COMPOSITE_SUBSTEP counts
    // as shaded.
    const int32_t n = mode == ZQ_RENDER_COMPOSITE_SUBSTEP ? k.exponent : 0;
    const bool shaded = mode == ZQ_RENDER_COMPOSITE || mode == ZQ_RENDER_COMPOSITE_SUBSTEP;

    {
        // Seeds previous with the trilinear value at start for each mask not cut there and 0 for
        // the rest, so the first step can composite from start.
        const int64_t bit = bitAt(t, span.m1, span.m2, start);
        int32_t v = -1;
        for (int32_t slot = count - 1; slot >= 0; --slot) {
            if (skipped(k.layer->masks[slot], bit)) {
                previous[slot] = 0;
                continue;
            }
            if (v < 0)
                v = zqTrilinearValue(k.data, t, span.m1, span.m2, start);
            previous[slot] = v;
        }
    }

    int32_t P = start, pm1 = span.m1, pm2 = span.m2;
    // One step from (P, pm1, pm2) to (Pn, n1, n2); true once opaque.
    auto stepTo = [&](int32_t Pn, int32_t n1, int32_t n2, int32_t stepMode, int32_t k1, int32_t k2,
                      bool *composited) {
        const int64_t bit = bitAt(t, n1, n2, Pn);
        int32_t v = -1;
        bool litHere = false;
        float lit[2] = {0.0f, 0.0f};
        for (int32_t slot = count - 1; slot >= 0; --slot) {
            const ZqLayerMask *mask = k.layer->masks[slot];
            if (skipped(mask, bit)) {
                // A skipped mask takes the value if a higher slot already sampled it, else 0.
                previous[slot] = v >= 0 ? v : 0;
                continue;
            }
            if (v < 0)
                v = zqTrilinearValue(k.data, t, n1, n2, Pn);
            const int32_t p = previous[slot];
            previous[slot] = v;
            int32_t b;
            float r;
            const float alpha = segment(mask->integrated, k.R, p, v, &b, &r);
            // composited is set only when a mask adds to the accumulator.
            if (p <= 0 || alpha < k.visible)
                continue;
            *composited = true;
            if (stepMode == ZQ_RENDER_COMPOSITE_SUBSTEP) {
                if (subSteps(k, A, mask, p, pm1, pm2, P, k1, k2, s))
                    return true;
                continue;
            }
            if (stepMode == ZQ_RENDER_COMPOSITE) {
                if (!litHere) {
                    float G[3];
                    cellGradient(k, pm1, pm2, P, G);
                    lightAt(k, G, pm1, pm2, P, lit);
                    litHere = true;
                }
                accumulate(A, mask->integrated, mask, b, v, alpha, r, lit);
            } else {
                accumulate(A, mask->integrated, mask, b, v, alpha, r, nullptr);
            }
            if (A[0] >= k.opaque)
                return true;
        }
        return false;
    };

    // Takes whole steps while they stay on this side of end: multiplying by s in 64 bits turns the
    // test into "past end" in both directions, so s = -1 stops once Pn < end. Reaching opacity
    // returns end.
    for (int32_t j = 1;; ++j) {
        const int32_t Pn = start + s * zqFixedOne * j;
        if (s * int64_t(Pn) > s * int64_t(end))
            break;
        const int32_t n1 = span.m1 + j * span.k1, n2 = span.m2 + j * span.k2;
        bool composited = false;
        if (stepTo(Pn, n1, n2, mode, span.k1, span.k2, &composited))
            return end;
        P = Pn;
        pm1 = n1;
        pm2 = n2;
        // stopAtEmpty returns the position after the first step in which no mask composited.
        if (stopAtEmpty && !composited)
            return P;
    }

    // In substep mode what is left short of end is walked in steps of zqFixedOne >> n, with the
    // minor steps shifted alike. These steps are composited shaded through the integrated tables
    // rather than through subSteps.
    int32_t length = zqFixedOne, k1 = span.k1, k2 = span.k2;
    if (mode == ZQ_RENDER_COMPOSITE_SUBSTEP && n > 0) {
        length = zqFixedOne >> n;
        k1 >>= n;
        k2 >>= n;
        for (;;) {
            const int32_t Pn = P + s * length;
            if (s * int64_t(Pn) > s * int64_t(end))
                break;
            bool composited = false;
            if (stepTo(Pn, pm1 + k1, pm2 + k2, ZQ_RENDER_COMPOSITE, k1, k2, &composited))
                return end;
            P = Pn;
            pm1 += k1;
            pm2 += k2;
        }
    }

    if (P != end) {
        // The leftover is phi of the last step length: with length zqFixedOne and a quarter step
        // left, phi = 0.25, the end sample sits a quarter of k1 and k2 further on, and both alpha
        // and the colour scale are multiplied by 0.25. This step leaves previous unchanged.
        const float phi = float(s * (int64_t(end) - P)) / float(length);
        const int32_t e1 = pm1 + int32_t(float(k1) * phi), e2 = pm2 + int32_t(float(k2) * phi);
        const int32_t v = zqTrilinearValue(k.data, t, e1, e2, end);
        const int64_t bit = bitAt(t, e1, e2, end);
        bool litHere = false;
        float lit[2] = {0.0f, 0.0f};
        for (int32_t slot = count - 1; slot >= 0; --slot) {
            const ZqLayerMask *mask = k.layer->masks[slot];
            const int32_t p = previous[slot];
            if (skipped(mask, bit) || p == 0 || v == 0)
                continue;
            int32_t b;
            float r;
            const float alpha = segment(mask->integrated, k.R, p, v, &b, &r) * phi;
            if (alpha < k.visible)
                continue;
            if (shaded && !litHere) {
                float G[3];
                cellGradient(k, pm1, pm2, P, G);
                lightAt(k, G, pm1, pm2, P, lit);
                litHere = true;
            }
            accumulate(A, mask->integrated, mask, b, v, alpha, r * phi, shaded ? lit : nullptr);
        }
    }
    return end;
}
