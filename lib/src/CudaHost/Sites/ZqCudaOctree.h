#pragma once

// Octree leaves of a layer mask recomputed on the volume's CUDA device.

#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Leaves of the inclusive node box (x0, y0, z0, x1, y1, z1) of the leaf
// array (leafCounts nodes, index (z x ny + y) x nx + x) from the volume's
// device copy: the stored value range of each leaf's voxels grown by the
// margin, a voxel hidden by the device bitmap (may be null) counting as 0.
// The whole array goes to the device and back; 3 when it cannot be had
// there, 1 when the copy back fails.
ZqResult zqCudaFillOctreeLeaves(const ZqVolume *volume, const uint32_t *deviceBitmap, OctreeNode *leaves,
                                const int32_t leafCounts[3], const int32_t nodeBox[6], int32_t margin);
