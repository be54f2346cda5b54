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
// computeLayersCorrelationKernel(texture A, texture B, int3 size A, int3 size
// B, int2 range A, int2 range B, const bitmap A, const bitmap B,
// cudaMatrix4x4 B from A, float step, partials) for value kinds 3101 [0]
// and 3102 [1]: one record per block of 8 x 8 x 4 points.
extern const CudaKernel computeLayersCorrelationKernelDescriptors[2];
