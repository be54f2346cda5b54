#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// shiftDensityKernel(16-bit destination, source, int type, int width, int
// height, int shift, int lowest, int highest).
extern const CudaKernel shiftDensityKernelDescriptor;
// (surface, records, int count, int shift, int lowest, int highest).
extern const CudaKernel readVoxelsKernelDescriptor;
extern const CudaKernel updateVoxelsKernelDescriptor;
// filterVoxelsKernel(destination, source, int z offset, int3 size, centre
// weight, int radius, int axis length, int axis step) per axis, for float
// [0..2] and for unsigned 16-bit [3..5].
extern const CudaKernel filterVoxelsKernelDescriptors[6];
// subsampleVoxelsBicubicKernel(destination, source, int3 destination size,
// int3 source size, float start, float scale, float B, float C, int axis
// length, int axis step) per axis.
extern const CudaKernel subsampleVoxelsBicubicKernelDescriptors[3];
// convertArrayBoxKernel(destination, source, int destination type, int
// source type, int3 box start, int3 box end, int3 source offset, int3
// destination size, int3 source size).
extern const CudaKernel convertArrayBoxKernelDescriptor;
