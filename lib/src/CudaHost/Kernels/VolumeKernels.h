#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// clearVolumeKernel(surface, dim3 volume size): every voxel written 0.
extern const CudaKernel clearVolumeKernelDescriptor;
