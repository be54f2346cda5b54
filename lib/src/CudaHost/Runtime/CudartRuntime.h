#pragma once

#include "CudaHost/Runtime/CudaRuntime.h"

// The CUDA runtime library itself; exists in the CUDA build only.
CudaRuntime *cudartRuntime();
