#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// traceRaysKernel(texture, float3 volume size, int steps, const float3
// origins, const float3 directions, int count, uchar4 results,
// CUDA_DEVICE_CONTEXT): one thread per ray.
extern const CudaKernel traceRaysKernelDescriptor;
