/*
 * Binds the three query kernels' names to CPU thread bodies. Each body unpacks its argument array,
 * resolves the texture handle and calls a per-thread core: one 32-voxel word of a box, one row of
 * words of a slice, or one refined isosurface vertex. Threads past the work return without
 * writing.
 */
#include "CudaHost/Kernels/QueryKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/QueryKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

// The slice-range kernel passes box corners as dim3, but the cores take int3.
int3 signedBox(const dim3 &d)
{
    return make_int3(int32_t(d.x), int32_t(d.y), int32_t(d.z));
}

void boxVisibleThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    if (!texture.texture)
        return;
    const uint64_t i = cudaGlobalThreadIndex(position).x;
    uint32_t word = 0;
    // Words past the box are left unwritten. For example, a 4x4x3 box of 48 voxels fills words 0
    // and 1; thread 2 has 64 >= 48 and writes nothing.
    if (boxVisibleWord(texture, cpuArg<const float *>(a, 1), cpuArg<float>(a, 2), cpuArg<float>(a, 3), cpuArg<dim3>(a, 4),
                       cpuArg<int3>(a, 6), cpuArg<int3>(a, 7), i, &word))
        cpuArg<uint32_t *>(a, 5)[i] = word;
}

void rowsVisibleThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    if (!texture.texture)
        return;
    const uint3 t = cudaGlobalThreadIndex(position);
    const int first = cpuArg<int>(a, 1), last = cpuArg<int>(a, 2), wordsPerRow = cpuArg<int>(a, 7);
    const int3 start = signedBox(cpuArg<dim3>(a, 8)), end = signedBox(cpuArg<dim3>(a, 9));
    const int32_t rows = end.y - start.y + 1;
    // t.x picks a row of the box and t.y a slice counted from first. For example, first 2 and last
    // 4 keep only t.y 0 to 2.
    if (int32_t(t.x) >= rows || first + int32_t(t.y) > last)
        return;
    // Output is slice-major, with wordsPerRow words per row. For example, rows 10, wordsPerRow 2
    // and t = (3, 1) start at word (1*10+3)*2 = 26.
    uint32_t *words = cpuArg<uint32_t *>(a, 6) + (uint64_t(t.y) * rows + t.x) * uint64_t(wordsPerRow);
    // The box end stands in for the volume size, so voxels past the box end count as not visible.
    rowVisibleWords(texture, cpuArg<const float *>(a, 3), cpuArg<float>(a, 4), cpuArg<float>(a, 5), visibleBoxLimit(end), start, end,
                    start.y + int32_t(t.x), start.z + first + int32_t(t.y), words, wordsPerRow);
}

void vertexThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    // Argument 7 is the vertex count; threads at or past it leave the vertices alone.
    if (!texture.texture || i >= uint32_t(cpuArg<int>(a, 7)))
        return;
    // The vertex is refined in place in the float3 array at argument 6.
    refineVertex(texture, cpuArg<const float *>(a, 1), cpuArg<int>(a, 2), cpuArg<const uint32_t *>(a, 3), cpuArg<int3>(a, 4),
                 cpuArg<int3>(a, 5), cpuArg<float>(a, 8), cpuArg<float3 *>(a, 6)[i]);
}

} // namespace

const CudaKernel readBoxVisibleVoxelsKernelDescriptor = {"readBoxVisibleVoxelsKernel", boxVisibleThread};
const CudaKernel readVisibleVoxelsKernelDescriptor = {"readVisibleVoxelsKernel", rowsVisibleThread};
const CudaKernel getIsosurfaceVerticesKernelDescriptor = {"getIsosurfaceVerticesKernel", vertexThread};
