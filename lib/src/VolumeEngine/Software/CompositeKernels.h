#pragma once

// The composite ray-march kernels: front-to-back accumulation through the
// integrated transfer tables of every mask of a layer, with or without
// lighting, over whole slices and over the partial steps at a ray's ends.

#include "VolumeEngine/Software/SoftwareFrame.h"

// One front-to-back step: the colour lanes 1 to 3 of the contribution and
// the opacity alpha, weighted by what is still transparent; 1 once the
// accumulated opacity reaches opaque.
inline int32_t zqAccumulateSample(float accumulator[4], const float contribution[4], float alpha, float opaque)
{
    const float w = 1.0f - accumulator[0];
    for (int j = 1; j < 4; ++j)
        accumulator[j] += contribution[j] * w;
    accumulator[0] += alpha * w;
    return accumulator[0] >= opaque ? 1 : 0;
}

int32_t zqCompositeShaded(const ZqRenderer *renderer, int32_t layer, float accumulator[4], const ZqRaySpan &span,
                          const ZqAxisTables &t, const ZqShadingSet &shading, int32_t *previous);
int32_t zqCompositeShadedSubstep(const ZqRenderer *renderer, int32_t layer, float accumulator[4],
                                 const ZqRaySpan &span, const ZqAxisTables &t, const ZqShadingSet &shading,
                                 int32_t *previous);
int32_t zqCompositeUnshaded(const ZqRenderer *renderer, int32_t layer, float accumulator[4], const ZqRaySpan &span,
                            const ZqAxisTables &t, int32_t *previous);
// Walks from major position start toward end (fixed point) with trilinear
// samples; returns the position it stopped at.
int32_t zqCompositeEdgeStep(const ZqRenderer *renderer, int32_t layer, float accumulator[4], int32_t mode,
                            int32_t *previous, const ZqRaySpan &span, int32_t start, int32_t end,
                            const ZqAxisTables &t, const ZqShadingSet &shading, int32_t stopAtEmpty);
