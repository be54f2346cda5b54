#pragma once

// A kernel's name beside the entry nvcc generated for it. The modules name
// their kernels rather than point at the host descriptors, so the CUDA
// library needs nothing of the core library but its headers.
struct CudaKernelEntry
{
    const char *name;
    const void *deviceEntry;
};

// Each module's kernels; the real runtime looks launches up in them.
const CudaKernelEntry *volumeModuleEntries(int *count);
const CudaKernelEntry *octreeModuleEntries(int *count);
const CudaKernelEntry *cutContourModuleEntries(int *count);
const CudaKernelEntry *rayCastModuleEntries(int *count);
const CudaKernelEntry *imageDifferenceModuleEntries(int *count);
const CudaKernelEntry *resampleModuleEntries(int *count);
