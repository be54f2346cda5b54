#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// Parameters as the volume module declares them: texture, float3 volume
// size, const mask bitmap, then the kernel's own, the 16-bit output last.
extern const CudaKernel getSliceKernelDescriptor;
extern const CudaKernel getGradientSliceKernelDescriptor;
extern const CudaKernel getFilteredSliceKernelDescriptor;
extern const CudaKernel getSlabKernelDescriptor;
extern const CudaKernel getCurveSliceKernelDescriptor;
// getMIPVoxelKernel(texture, CudaLayerContext, int mask index, int mode,
// float3 volume size, float3 start, float3 segment, float result): one thread.
extern const CudaKernel getMIPVoxelKernelDescriptor;
