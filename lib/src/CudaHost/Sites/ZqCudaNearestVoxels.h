#pragma once

// The nearest visible voxel of query points among candidate leaves, on the
// CUDA device of layer 0.

#include "CudaHost/Kernels/NearestKernelCores.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// For query q: candidates[q] holds counts[q] leaves of layer 0's first mask's
// octree; points are float triples in voxel coordinates. A query with a
// visible voxel among its candidates gets the nearest one's voxel (three
// ints) and distance, the first candidate winning a tie; the others keep
// distance -1 and their voxel. 3 when a buffer cannot be had (nothing
// changed), 1 on a device failure.
ZqResult zqCudaNearestVisibleVoxels(ZqRenderer *renderer, int32_t queryCount,
                                    const OctreeLeafDistanceInfo *const *candidates, const int32_t *counts,
                                    const float *points, int32_t *voxels, float *distances);
