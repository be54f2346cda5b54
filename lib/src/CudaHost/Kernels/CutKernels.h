#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// updateBitmapBoxKernel(bitmap, dim3 (words per row, size y, size z), const
// box bit block, int3 box first, int3 box last, int operation): one thread
// per destination word of one box row.
extern const CudaKernel updateBitmapBoxKernelDescriptor;
// cutContourKernel(int first slice, int last slice, output slices, dim3
// volume size, CUT_DATA_CUDA): one thread per output word.
extern const CudaKernel cutContourKernelDescriptor;
// cutContourKernel2D: the same arguments and words, one thread per output
// word of a row, looping over the slices.
extern const CudaKernel cutContourKernel2DDescriptor;
