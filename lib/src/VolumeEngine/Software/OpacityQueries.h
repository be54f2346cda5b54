#pragma once

// Opacity along a straight segment through a layer, marched like the
// renderer's rays: the first step whose own opacity passes a threshold, and
// the opacity accumulated between two points.

#include "VolumeEngine/Software/SoftwareFrame.h"

// The fraction of the segment (0 at start, 1 at end, layer voxel coordinates)
// at which the first step whose own opacity passes the threshold begins; -1
// when there is none, the mask is hidden or the segment has no length. A
// mask with a link tree reports the slice before the crossing step; without
// one, unit float steps report a multiple of 1/length.
float zqFindOpacityCrossing(ZqRenderer *renderer, int32_t layer, int32_t slot, float threshold,
                            const float start[3], const float end[3]);

// The opacity accumulated from start to end through every mask of the layer;
// 0 for a segment of length 0, -1 when the segment misses the volume box.
float zqPointOpacity(ZqRenderer *renderer, int32_t layer, const float start[3], const float end[3]);

// The opacity after the whole slices of a span, front to back from opacity.
float zqSpanOpacity(const ZqRenderer *renderer, int32_t layer, const ZqRaySpan &span, const ZqAxisTables &t,
                    int32_t *previous, float opacity);
