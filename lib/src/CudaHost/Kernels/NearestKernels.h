#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// nearestVisibleVoxelKernel(texture, dim3 volume size, dim3 leaf counts,
// CudaLayerContext, float opacity threshold, float3 points, candidates,
// results, int candidate count): one thread per candidate.
extern const CudaKernel nearestVisibleVoxelKernelDescriptor;
