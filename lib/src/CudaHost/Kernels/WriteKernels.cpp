#include "CudaHost/Kernels/WriteKernels.h"

#include "CudaHost/Emulation/EmulatedSurface3D.h"
#include "CudaHost/Kernels/WriteKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

// A surface read and written with the zero boundary mode.
struct CpuSurface
{
    EmulatedSurface3D *surface;

    void writeOrDrop(uint16_t value, int32_t byteX, int32_t y, int32_t z)
    {
        if (surface->contains(byteX, y, z))
            surface->write(value, byteX, y, z);
    }
    uint16_t readOrZero(int32_t byteX, int32_t y, int32_t z) const { return surface->read(byteX, y, z); }
};

void shiftDensityThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    const int width = arg<int>(a, 3), height = arg<int>(a, 4);
    if (p.x >= unsigned(width) || p.y >= unsigned(height))
        return;
    const size_t i = size_t(p.y) * width + p.x;
    arg<uint16_t *>(a, 0)[i] = shiftedDensity(inputSliceValue(arg<const void *>(a, 1), arg<int>(a, 2), i),
                                              arg<int>(a, 5), arg<int>(a, 6), arg<int>(a, 7));
}

template <bool Update>
void voxelListThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    EmulatedSurface3D *surface = resources.surface(arg<CudaSurfaceHandle>(a, 0));
    const uint3 i = cudaGlobalThreadIndex(position);
    if (!surface || i.x >= unsigned(arg<int>(a, 2)))
        return;
    CpuSurface target{surface};
    CudaVoxelRecord &record = arg<CudaVoxelRecord *>(a, 1)[i.x];
    if (Update)
        updateVoxel(target, record, arg<int>(a, 3), arg<int>(a, 4), arg<int>(a, 5));
    else
        readVoxel(target, record, arg<int>(a, 3));
}

template <class T, int A>
void filterThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    filterVoxel<T, A>(arg<T *>(a, 0), arg<const T *>(a, 1), arg<int>(a, 2), arg<int3>(a, 3), arg<const float *>(a, 4),
                      arg<int>(a, 5), arg<int>(a, 6), int32_t(p.x), int32_t(p.y), int32_t(p.z));
}

template <int A>
void subsampleThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    subsampleVoxel<A>(arg<float *>(a, 0), arg<const float *>(a, 1), arg<int3>(a, 2), arg<int3>(a, 3), arg<float>(a, 4),
                      arg<float>(a, 5), arg<float>(a, 6), arg<float>(a, 7), arg<int>(a, 8), int32_t(p.x), int32_t(p.y),
                      int32_t(p.z));
}

void convertBoxThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    const int3 start = arg<int3>(a, 4), end = arg<int3>(a, 5);
    const int3 c = make_int3(start.x + int(p.x), start.y + int(p.y), start.z + int(p.z));
    if (c.x > end.x || c.y > end.y || c.z > end.z)
        return;
    convertBoxVoxel(arg<void *>(a, 0), arg<const void *>(a, 1), arg<int>(a, 2), arg<int>(a, 3), c, arg<int3>(a, 6),
                    arg<int3>(a, 7), arg<int3>(a, 8));
}

} // namespace

const CudaKernel shiftDensityKernelDescriptor = {"shiftDensityKernel", shiftDensityThread};
const CudaKernel readVoxelsKernelDescriptor = {"readVoxelsKernel", voxelListThread<false>};
const CudaKernel updateVoxelsKernelDescriptor = {"updateVoxelsKernel", voxelListThread<true>};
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
