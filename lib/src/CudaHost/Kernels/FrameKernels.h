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

// computePointsOpacityKernel(four textures A, zero for missing layers,
// CudaImageRenderInfo, RAY_CAST_FRAME_DATA_CUDA, CUDA_DEVICE_CONTEXT, int
// layer count, const float3 point records, float results, int count, float2
// near and far distance, int projection kind, int depth format).
extern const CudaKernel computePointsOpacityKernelDescriptor;

// checkFragmentRunsKernel(const uint32_t ends, int64_t pixels, uint32_t
// entry count, uint32_t faults): sets *faults to 1 when a pixel's run of
// fragment entries is out of order or past the entries.
extern const CudaKernel checkFragmentRunsKernelDescriptor;

// Octree tracing before the cast kernels: the same records; index n - 1
// for n layers.
extern const CudaKernel traceOctreeKernelDescriptors[4];
// fillOctreeNodeKernel(texture B, dim3 volume size, dim3 leaf counts, dim3
// first node, dim3 last node, const bitmap, leaf nodes, int margin).
extern const CudaKernel fillOctreeNodeKernelDescriptor;

// Image difference.
extern const CudaKernel imageDifferenceKernelDescriptor;
extern const CudaKernel unshuffleDifferenceMaskBitsKernelDescriptor;
extern const CudaKernel depthBufferResizeKernelDescriptor;
extern const CudaKernel copyPixelsByMaskKernelDescriptor;
extern const CudaKernel resizeChangesMaskKernelBackwardDescriptor;
extern const CudaKernel resizeChangesMaskKernelForwardDescriptor;

// Resample.
extern const CudaKernel resampleImageKernelDescriptor;
// resampleSliceKernel(16-bit source, int row pitch, int tap stride, 16-bit
// destination, int width, int height, float lowest, float highest, weights,
// samples, int axis).
extern const CudaKernel resampleSliceKernelDescriptor;
