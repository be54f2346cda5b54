#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// checkSectionIntersectVoxelsKernel(texture, CudaLayerContext, int mask,
// float threshold, dim3 volume size, int segment count, float3 pairs,
// float results): one thread per segment.
extern const CudaKernel checkSectionIntersectVoxelsKernelDescriptor;
// readVolumePointsValuesKernel(texture, CudaLayerContext, int mask, const
// float3 points, int count, 16-bit values): one thread per point.
extern const CudaKernel readVolumePointsValuesKernelDescriptor;
