#pragma once

#include "CudaHost/Runtime/CudaKernel.h"

// Parameter i of a CPU launch by value, as the kernel cores take it.
template <class T>
T cpuArg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}
