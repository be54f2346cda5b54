/*
 * Registers the CPU body of fillOctreeNodeKernel: each emulated thread unpacks the argument array
 * in the order the header lists and hands one (x, y) leaf column to fillOctreeColumn.
 */
#include "CudaHost/Kernels/OctreeKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/OctreeKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

void fillOctreeThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    // A handle the resources do not resolve leaves the thread without work.
    if (!texture.texture)
        return;
    const uint3 t = cudaGlobalThreadIndex(position);
    const dim3 first = arg<dim3>(a, 3);
    // Thread indices count from the first node, so thread (0, 0) fills column (first.x, first.y).
    fillOctreeColumn(texture, arg<dim3>(a, 1), arg<dim3>(a, 2), first, arg<dim3>(a, 4), arg<const uint32_t *>(a, 5),
                     arg<CudaOctreeNode *>(a, 6), arg<int>(a, 7), t.x + first.x, t.y + first.y);
}

} // namespace

const CudaKernel fillOctreeNodeKernelDescriptor = {"fillOctreeNodeKernel", fillOctreeThread};
