#include "CudaHost/Kernels/QueryKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/QueryKernelCores.h"

namespace {

template <class T>
T arg(void **arguments, int i)
{
    return cudaKernelArgument<T>(arguments, i);
}

int3 signedBox(const dim3 &d)
{
    return make_int3(int32_t(d.x), int32_t(d.y), int32_t(d.z));
}

void boxVisibleThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    if (!texture.texture)
        return;
    const uint64_t i = cudaGlobalThreadIndex(position).x;
    uint32_t word = 0;
    if (boxVisibleWord(texture, arg<const float *>(a, 1), arg<float>(a, 2), arg<float>(a, 3), arg<dim3>(a, 4),
                       arg<int3>(a, 6), arg<int3>(a, 7), i, &word))
        arg<uint32_t *>(a, 5)[i] = word;
}

void rowsVisibleThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    if (!texture.texture)
        return;
    const uint3 t = cudaGlobalThreadIndex(position);
    const int first = arg<int>(a, 1), last = arg<int>(a, 2), wordsPerRow = arg<int>(a, 7);
    const int3 start = signedBox(arg<dim3>(a, 8)), end = signedBox(arg<dim3>(a, 9));
    const int32_t rows = end.y - start.y + 1;
    if (int32_t(t.x) >= rows || first + int32_t(t.y) > last)
        return;
    uint32_t *words = arg<uint32_t *>(a, 6) + (uint64_t(t.y) * rows + t.x) * uint64_t(wordsPerRow);
    rowVisibleWords(texture, arg<const float *>(a, 3), arg<float>(a, 4), arg<float>(a, 5), visibleBoxLimit(end), start, end,
                    start.y + int32_t(t.x), start.z + first + int32_t(t.y), words, wordsPerRow);
}

void vertexThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(arg<CudaTextureHandle>(a, 0))};
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    if (!texture.texture || i >= uint32_t(arg<int>(a, 7)))
        return;
    refineVertex(texture, arg<const float *>(a, 1), arg<int>(a, 2), arg<const uint32_t *>(a, 3), arg<int3>(a, 4),
                 arg<int3>(a, 5), arg<float>(a, 8), arg<float3 *>(a, 6)[i]);
}

} // namespace

const CudaKernel readBoxVisibleVoxelsKernelDescriptor = {"readBoxVisibleVoxelsKernel", boxVisibleThread};
const CudaKernel readVisibleVoxelsKernelDescriptor = {"readVisibleVoxelsKernel", rowsVisibleThread};
const CudaKernel getIsosurfaceVerticesKernelDescriptor = {"getIsosurfaceVerticesKernel", vertexThread};
