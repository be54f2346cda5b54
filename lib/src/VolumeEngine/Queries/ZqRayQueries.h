#pragma once

// Questions a renderer answers along rays and segments: where a line of
// sight first meets visible matter, which pixels' rays meet the volumes,
// which points are seen, what a list of rays collects, where a projected
// extremum lies, the nearest visible voxel, and how well two layers
// correlate. They run on the calling thread.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The first visible point along each segment (six floats: start, end, in
// layer 0's voxel coordinates for layer -1), as a fraction of the segment; -1
// where nothing is met. Layer -1 means every layer, mask id -1 every mask.
ZqResult zqIntersectSection(ZqRenderer *renderer, int32_t layer, int32_t maskId, float threshold, int32_t count,
                            const float *segments, float *fractions, int32_t *layers, int32_t *maskIds);

// The fraction of the segment start -> end at which the projected extremum of
// one mask lies; 8 when there is none.
ZqResult zqGetMipVoxel(ZqRenderer *renderer, int32_t mode, int32_t layer, int32_t maskId, const float start[3],
                       const float end[3], float *fraction);

// Composites the layer's first mask without lighting along origin_i + t b
// step_i, t from 0 to 1; four bytes per ray.
ZqResult zqTraceRays(ZqRenderer *renderer, int32_t layer, int32_t steps, const float *origins,
                     const float *stepVectors, uint8_t *colors, int32_t count);

// For each point (voxel coordinates of layer 0) the visible voxel of layer
// 0's base mask whose centre lies nearest, and its distance.
ZqResult zqFindNearestVisibleVoxels(ZqRenderer *renderer, int32_t count, const float *points, int32_t *voxels,
                                    float *distances);

// One byte per point (layer voxel coordinates): 1 when the point is seen in
// the current frame. Non-zero offsets move their points toward the eye; the
// offsets are scaled to eye units in place.
ZqResult zqComputePointsOpacity(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                                int32_t count, float threshold, float *offsets);

// Pearson correlation of two layers' voxel values (3101) or gradient
// magnitudes (3102), sampled on a grid of every ceil(1/f)-th voxel of layer
// a; -infinity when undefined. Mask id -1: no mask. Ranges in voxel values.
ZqResult zqComputeLayersCorrelation(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                    int32_t layerB, int32_t maskIdA, int32_t maskIdB, int32_t lowA, int32_t highA,
                                    int32_t lowB, int32_t highB, double *result);
ZqResult zqComputeLayersCorrelationFull(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                        int32_t layerB, double *result);
ZqResult zqComputeLayersCorrelationInRanges(ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                            int32_t layerB, int32_t lowA, int32_t highA, int32_t lowB, int32_t highB,
                                            double *result);

// The ray of a frame pixel in the layer's voxel coordinates; the outputs stay
// unwritten when the pixel has no ray.
ZqResult zqGetPixelRay(ZqRenderer *renderer, int32_t layer, float x, float y, double origin[3], double direction[3]);
// Where the pixels' rays meet the layers (-1: all), as start points and
// segment vectors in the first layer's voxel coordinates; a ray that meets
// nothing gets start +infinity and segment 0.
ZqResult zqPixelsToVolumeSegments(ZqRenderer *renderer, int32_t layer, int32_t count, const float *xs,
                                  const float *ys, double *starts, double *segments);
// 8 when the pixel's ray meets no layer.
ZqResult zqPixelToVolumeSegment(ZqRenderer *renderer, int32_t layer, double x, double y, double start[3],
                                double segment[3]);
// The same for rays given in the first layer's voxel coordinates.
ZqResult zqRaysToVolumeSegments(ZqRenderer *renderer, int32_t layer, int32_t count, const double *origins,
                                const double *directions, double *starts, double *segments);
ZqResult zqRayToVolumeSegment(ZqRenderer *renderer, int32_t layer, const double origin[3], const double direction[3],
                              double start[3], double segment[3]);
