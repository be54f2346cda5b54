/*
 * Emulates on the CPU the kernels that change voxels: the density shift of input slices, voxel
 * list reads and writes, separable filtering, cubic subsampling and box conversion. Each thread
 * function reads its launch arguments by position and hands them to the shared per-thread core.
 * Voxel list kernels reach the volume through CpuSurface; the other kernels work on linear
 * buffers. The filter and subsample descriptors come in arrays indexed by axis.
 */
#include "CudaHost/Kernels/WriteKernels.h"

#include "CudaHost/Emulation/EmulatedSurface3D.h"
#include "CudaHost/Kernels/WriteKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

// A surface read and written with the zero boundary mode.
struct CpuSurface
{
    // Not owned; it points to a surface held by the CPU resources.
    EmulatedSurface3D *surface;

    void writeOrDrop(uint16_t value, int32_t byteX, int32_t y, int32_t z)
    {
        // Writes outside the surface are dropped instead of reaching the emulated storage.
        if (surface->contains(byteX, y, z))
            surface->write(value, byteX, y, z);
    }
    // Delegates directly to the surface with no bounds check of its own; readVoxel already skips
    // records with negative coordinates.
    uint16_t readOrZero(int32_t byteX, int32_t y, int32_t z) const { return surface->read(byteX, y, z); }
};

// Layout: 0 output, 1 source slice, 2 voxel type, 3 and 4 width and height, 5 shift, 6 and 7
// lowest and highest. For example, type 102 value 200 with range 0 to 4095 and shift 1024 stores
// 1224.
void shiftDensityThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    const int width = cpuArg<int>(a, 3), height = cpuArg<int>(a, 4);
    if (p.x >= unsigned(width) || p.y >= unsigned(height))
        return;
    const size_t i = size_t(p.y) * width + p.x;
    cpuArg<uint16_t *>(a, 0)[i] = shiftedDensity(inputSliceValue(cpuArg<const void *>(a, 1), cpuArg<int>(a, 2), i),
                                              cpuArg<int>(a, 5), cpuArg<int>(a, 6), cpuArg<int>(a, 7));
}

// Layout: 0 surface, 1 record array, 2 record count, then the shift, and for updates the lowest
// and highest clamp values. Reads overwrite each record's value in place with the stored value
// minus the shift.
template <bool Update>
void voxelListThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    EmulatedSurface3D *surface = resources.surface(cpuArg<CudaSurfaceHandle>(a, 0));
    const uint3 i = cudaGlobalThreadIndex(position);
    if (!surface || i.x >= unsigned(cpuArg<int>(a, 2)))
        return;
    CpuSurface target{surface};
    // Each thread owns exactly one record, the one at its global x index.
    CudaVoxelRecord &record = cpuArg<CudaVoxelRecord *>(a, 1)[i.x];
    if (Update)
        updateVoxel(target, record, cpuArg<int>(a, 3), cpuArg<int>(a, 4), cpuArg<int>(a, 5));
    else
        readVoxel(target, record, cpuArg<int>(a, 3));
}

// Layout: 0 destination, 1 source, 2 z offset, 3 buffer size, 4 weights pointing at the centre
// tap, 5 radius, 6 axis length. Threads read neighbours from the source while writing the
// destination, so the two must be separate buffers.
template <class T, int A>
void filterThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    filterVoxel<T, A>(cpuArg<T *>(a, 0), cpuArg<const T *>(a, 1), cpuArg<int>(a, 2), cpuArg<int3>(a, 3), cpuArg<const float *>(a, 4),
                      cpuArg<int>(a, 5), cpuArg<int>(a, 6), int32_t(p.x), int32_t(p.y), int32_t(p.z));
}

// Layout: 0 destination, 1 source, 2 and 3 destination and source sizes, 4 start, 5 scale, 6 and 7
// B and C, 8 axis length. With start 0.25 and scale 2, output 1 reads source 1 to 4 at distances
// 1.25, 0.25, 0.75 and 1.75.
template <int A>
void subsampleThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    subsampleVoxel<A>(cpuArg<float *>(a, 0), cpuArg<const float *>(a, 1), cpuArg<int3>(a, 2), cpuArg<int3>(a, 3), cpuArg<float>(a, 4),
                      cpuArg<float>(a, 5), cpuArg<float>(a, 6), cpuArg<float>(a, 7), cpuArg<int>(a, 8), int32_t(p.x), int32_t(p.y),
                      int32_t(p.z));
}

void convertBoxThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    const int3 start = cpuArg<int3>(a, 4), end = cpuArg<int3>(a, 5);
    // Thread indices count from the box start, so the grid only needs to cover the box.
    const int3 c = make_int3(start.x + int(p.x), start.y + int(p.y), start.z + int(p.z));
    // The end corner is inclusive: a box from 2 to 5 covers four voxels per axis.
    if (c.x > end.x || c.y > end.y || c.z > end.z)
        return;
    // Layout: 0 and 1 destination and source, 2 and 3 their types, 6 source offset, 7 and 8
    // destination and source sizes.
    convertBoxVoxel(cpuArg<void *>(a, 0), cpuArg<const void *>(a, 1), cpuArg<int>(a, 2), cpuArg<int>(a, 3), c, cpuArg<int3>(a, 6),
                    cpuArg<int3>(a, 7), cpuArg<int3>(a, 8));
}

} // namespace

const CudaKernel shiftDensityKernelDescriptor = {"shiftDensityKernel", shiftDensityThread};
const CudaKernel readVoxelsKernelDescriptor = {"readVoxelsKernel", voxelListThread<false>};
const CudaKernel updateVoxelsKernelDescriptor = {"updateVoxelsKernel", voxelListThread<true>};
// Index is type times 3 plus axis: float uses 0 to 2, ushort uses 3 to 5.
const CudaKernel filterVoxelsKernelDescriptors[6] = {
    {"filterVoxelsKernel<float,0>", filterThread<float, 0>},       {"filterVoxelsKernel<float,1>", filterThread<float, 1>},
    {"filterVoxelsKernel<float,2>", filterThread<float, 2>},       {"filterVoxelsKernel<ushort,0>", filterThread<uint16_t, 0>},
    {"filterVoxelsKernel<ushort,1>", filterThread<uint16_t, 1>}, {"filterVoxelsKernel<ushort,2>", filterThread<uint16_t, 2>},
};
const CudaKernel subsampleVoxelsBicubicKernelDescriptors[3] = {
    {"subsampleVoxelsBicubicKernel<0>", subsampleThread<0>},
    {"subsampleVoxelsBicubicKernel<1>", subsampleThread<1>},
    {"subsampleVoxelsBicubicKernel<2>", subsampleThread<2>},
};
const CudaKernel convertArrayBoxKernelDescriptor = {"convertArrayBoxKernel", convertBoxThread};
