#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// fillOctreeNodeKernel(texture, dim3 volume size, dim3 leaf counts, dim3
// first node, dim3 last node, const bitmap, leaves, int margin): one thread
// per (x, y) leaf column from the first node on, z looped.
extern const CudaKernel fillOctreeNodeKernelDescriptor;
