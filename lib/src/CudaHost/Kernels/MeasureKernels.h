#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// getHistogramKernel(texture, dim3 size, counts, int first, int last, const
// bitmap): one thread per row, global atomic adds.
extern const CudaKernel getHistogramKernelDescriptor;
// The same parameters; blocks of 32 x 32 threads count into shared bins.
extern const CudaKernel getHistogramKernelSharedDescriptor;
// computeVoxelsStatisticsKernel(texture, int3 box start, int3 box end, int
// voxels per thread, const bitmap, const table, float level, partials): one
// record per block of 4 x 8 x 8 threads.
extern const CudaKernel computeVoxelsStatisticsKernelDescriptor;
