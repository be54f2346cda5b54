#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// Kernels of the ray-cast, image-difference and resample modules, as the
// launch sites name them; parameter lists are the modules' own.

// Ray cast: texture A of each chosen layer, then CudaImageRenderInfo,
// RAY_CAST_FRAME_DATA_CUDA and CUDA_DEVICE_CONTEXT.
extern const CudaKernel castRayKernelDescriptor;
extern const CudaKernel castRayFractionalStepKernelDescriptor;
extern const CudaKernel castRayNoShadeKernelDescriptor;
// Index n - 2 for n fused layers.
extern const CudaKernel castRayFusedKernelDescriptors[3];
extern const CudaKernel castRayNoShadeFusedKernelDescriptors[3];

// Image difference.
extern const CudaKernel imageDifferenceKernelDescriptor;
extern const CudaKernel unshuffleDifferenceMaskBitsKernelDescriptor;
extern const CudaKernel depthBufferResizeKernelDescriptor;
extern const CudaKernel copyPixelsByMaskKernelDescriptor;
extern const CudaKernel resizeChangesMaskKernelBackwardDescriptor;
extern const CudaKernel resizeChangesMaskKernelForwardDescriptor;

// Resample.
extern const CudaKernel resampleImageKernelDescriptor;
