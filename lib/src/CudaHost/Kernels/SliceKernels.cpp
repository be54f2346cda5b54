/*
 * Provides the CPU emulations of the slice kernels, reading each launch's arguments by position
 * and handing them to the shared per-pixel cores. The four image kernels go through pixelThread,
 * which finds the texture, skips threads outside the image and stores each pixel as 16 bits. Each
 * kernel supplies a lambda that computes the pixel from its own parameter layout. The MIP kernel
 * runs a single pick and writes a float result instead of an image.
 */
#include "CudaHost/Kernels/SliceKernels.h"

#include "CudaHost/Kernels/CpuTexture.h"
#include "CudaHost/Kernels/RayCastRecords.h"
#include "CudaHost/Kernels/SliceKernelCores.h"
#include "CudaHost/Kernels/KernelArguments.h"

namespace {

// The plane of a launch from parameter first on: origin, column, row.
CudaSliceGeometry geometryAt(void **a, int first)
{
    // Three consecutive float3 parameters: first is the origin, then the column and row steps
    // passed to slicePoint.
    return {cpuArg<float3>(a, first), cpuArg<float3>(a, first + 1), cpuArg<float3>(a, first + 2)};
}

// The value of the thread's pixel (width and height at parameter widthAt
// and after it) stored as 16 bits, unless the value is negative.
template <class Value>
void pixelThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources, int widthAt,
                 int outputAt, Value value)
{
    // Parameter 0 is always the texture handle; a handle that resolves to no texture makes every
    // thread return without writing.
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    const int width = cpuArg<int>(a, widthAt), height = cpuArg<int>(a, widthAt + 1);
    const uint3 pixel = cudaGlobalThreadIndex(position);
    // The grid may be rounded up past the image, so threads beyond width or height do nothing.
    if (!texture.texture || pixel.x >= unsigned(width) || pixel.y >= unsigned(height))
        return;
    // A negative value leaves that output pixel untouched rather than storing a clamped or wrapped
    // value.
    const int32_t v = value(texture, pixel);
    if (v >= 0)
        cpuArg<uint16_t *>(a, outputAt)[size_t(pixel.y) * width + pixel.x] = uint16_t(v);
}

// Value is the per-point core that takes the volume size, mask bitmap and a slice point; thin and
// gradient slices share this layout.
template <uint16_t (*Value)(const CpuTexture &, float3, const uint32_t *, float3)>
void planeThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    // Layout: 0 texture, 1 volume size, 2 mask, 3 to 5 geometry, 6 and 7 width and height, 8
    // output.
    pixelThread(position, a, resources, 6, 8, [a](const CpuTexture &texture, uint3 pixel) {
        return int32_t(Value(texture, cpuArg<float3>(a, 1), cpuArg<const uint32_t *>(a, 2),
                             slicePoint(geometryAt(a, 3), pixel.x, pixel.y)));
    });
}

void filteredThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    // Layout: int at 3 and float at 4 go to the core, geometry 5 to 7, width and height 8 and 9,
    // output 10.
    pixelThread(position, a, resources, 8, 10, [a](const CpuTexture &texture, uint3 pixel) {
        return int32_t(filteredSliceValue(texture, cpuArg<float3>(a, 1), cpuArg<const uint32_t *>(a, 2),
                                          cpuArg<int>(a, 3), cpuArg<float>(a, 4),
                                          slicePoint(geometryAt(a, 5), pixel.x, pixel.y)));
    });
}

void slabThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    // The core takes the whole geometry and pixel indices rather than one point, plus the float at
    // 8 and the int at 9; output is 10.
    pixelThread(position, a, resources, 6, 10, [a](const CpuTexture &texture, uint3 pixel) {
        return planeSlabValue(texture, cpuArg<float3>(a, 1), cpuArg<const uint32_t *>(a, 2), geometryAt(a, 3),
                              pixel.x, pixel.y, cpuArg<float>(a, 8), cpuArg<int32_t>(a, 9));
    });
}

void curveThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    // Width at 7 is read both by pixelThread and by the core; the curve points are a float3 array
    // at 3, and the output is 11.
    pixelThread(position, a, resources, 7, 11, [a](const CpuTexture &texture, uint3 pixel) {
        return curveSliceValue(texture, cpuArg<float3>(a, 1), cpuArg<const uint32_t *>(a, 2),
                               cpuArg<const float3 *>(a, 3), cpuArg<float>(a, 4), cpuArg<float>(a, 5),
                               cpuArg<int>(a, 7), pixel.x, pixel.y, cpuArg<float>(a, 9), cpuArg<int32_t>(a, 10));
    });
}

void mipVoxelThread(const CudaThreadPosition &position, void **a, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cpuArg<CudaTextureHandle>(a, 0))};
    // Only the thread with global x index 0 does the pick, so however many threads are launched,
    // the result is written once.
    if (!texture.texture || cudaGlobalThreadIndex(position).x != 0)
        return;
    const CudaLayerContext &context = cpuArg<CudaLayerContext>(a, 1);
    // The mask bitmap is taken from the layer context by the index at parameter 2, not passed
    // directly as in the slice kernels.
    const uint32_t *mask = cudaLayerMaskBitmap(context, cpuArg<int>(a, 2));
    mipPickPosition(texture, cpuArg<float3>(a, 4), mask, cpuArg<float3>(a, 5), cpuArg<float3>(a, 6),
                    cpuArg<int32_t>(a, 3), cpuArg<float *>(a, 7));
}

} // namespace

// Each descriptor pairs the kernel name with its CPU thread function.
const CudaKernel getSliceKernelDescriptor = {"getSliceKernel", planeThread<thinSliceValue<CpuTexture>>};
const CudaKernel getGradientSliceKernelDescriptor = {"getGradientSliceKernel",
                                                     planeThread<gradientSliceValue<CpuTexture>>};
const CudaKernel getFilteredSliceKernelDescriptor = {"getFilteredSliceKernel", filteredThread};
const CudaKernel getSlabKernelDescriptor = {"getSlabKernel", slabThread};
const CudaKernel getMIPVoxelKernelDescriptor = {"getMIPVoxelKernel", mipVoxelThread};
const CudaKernel getCurveSliceKernelDescriptor = {"getCurveSliceKernel", curveThread};
