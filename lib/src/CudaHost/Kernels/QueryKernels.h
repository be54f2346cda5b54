#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// readBoxVisibleVoxelsKernel(texture, const table, float threshold, float
// gradient scale, dim3 volume size, words, int3 box start, int3 box end):
// one output word per thread.
extern const CudaKernel readBoxVisibleVoxelsKernelDescriptor;
// readVisibleVoxelsKernel(texture, int first slice, int last slice, const
// table, float threshold, float gradient scale, words, int words per row,
// dim3 box start, dim3 box end): one row per thread (x rows, y slices).
extern const CudaKernel readVisibleVoxelsKernelDescriptor;
// getIsosurfaceVerticesKernel(texture, const levels, int level count, const
// region bitmap, int3 box start, int3 box end, float3 vertices, int count,
// float margin): one vertex per thread.
extern const CudaKernel getIsosurfaceVerticesKernelDescriptor;
