/*
 * Binds each frame, ray-cast and octree kernel name to a CPU thread function so a CPU runner can
 * execute the launch. Each thread function reads its arguments by position from the void* array,
 * takes the thread's global index and calls a shared per-thread core. Texture handles are first
 * turned into emulated 3D textures through the resources object. The change-mask kernels chain
 * through buffers: imageDifferenceKernel writes a transposed mask, and
 * unshuffleDifferenceMaskBitsKernel reorders it into the linear bit layout that
 * copyPixelsByMaskKernel reads.
 */
#include "CudaHost/Kernels/FrameKernels.h"

#include "CudaHost/Emulation/EmulatedTexture3D.h"
#include "CudaHost/Kernels/FrameKernelCores.h"
#include "CudaHost/Kernels/OctreeKernelCores.h"
#include "CudaHost/Kernels/RayCastCore.h"

namespace {

// Texture A of a layer on the CPU; an unknown handle reads 0.
struct CpuTexture
{
    const EmulatedTexture3D *texture;

    float fetch(float x, float y, float z) const { return texture ? texture->fetch(x, y, z) : 0.0f; }
};

// The layout is Layers texture handles at 0..Layers-1, then render info, frame data and context;
// for Layers 3 those sit at 3, 4 and 5. Thread (x, y) shades pixel (x + firstColumn, y +
// firstRow), so a grid can cover a sub-rectangle of the image.
template <int Layers, raycast::Family Family>
void castRayThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &resources)
{
    CpuTexture textures[Layers];
    for (int l = 0; l < Layers; ++l)
        textures[l].texture = resources.texture(cudaKernelArgument<CudaTextureHandle>(arguments, l));
    const auto &info = cudaKernelArgument<CudaImageRenderInfo>(arguments, Layers);
    const auto &frame = cudaKernelArgument<RAY_CAST_FRAME_DATA_CUDA>(arguments, Layers + 1);
    const auto &context = cudaKernelArgument<CUDA_DEVICE_CONTEXT>(arguments, Layers + 2);
    const uint3 p = cudaGlobalThreadIndex(position);
    raycast::castRayPixel(textures, Layers, Family, info, frame, context, int(p.x) + info.firstColumn,
                          int(p.y) + info.firstRow);
}

// One thread per point, with fixed slots: texture handles from 0, render info 4, frame 5, context
// 6, layer count 7, points 8, output opacities 9, point count 10, near/far 11, and ints at 12 and
// 13.
void pointsOpacityThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &resources)
{
    const uint32_t i = cudaGlobalThreadIndex(position).x;
    // The grid is a whole number of blocks, so threads at or past the point count stop before
    // touching the arrays.
    if (i >= uint32_t(cudaKernelArgument<int>(arguments, 10)))
        return;
    CpuTexture textures[raycast::maxLayers];
    for (int l = 0; l < raycast::maxLayers; ++l)
        textures[l].texture = resources.texture(cudaKernelArgument<CudaTextureHandle>(arguments, l));
    const float3 point = cudaKernelArgument<const float3 *>(arguments, 8)[i];
    const float2 nearFar = cudaKernelArgument<float2>(arguments, 11);
    cudaKernelArgument<float *>(arguments, 9)[i] = raycast::pointOpacity(
        textures, cudaKernelArgument<int>(arguments, 7), cudaKernelArgument<CudaImageRenderInfo>(arguments, 4),
        cudaKernelArgument<RAY_CAST_FRAME_DATA_CUDA>(arguments, 5), cudaKernelArgument<CUDA_DEVICE_CONTEXT>(arguments, 6),
        point, nearFar.x, nearFar.y, cudaKernelArgument<int>(arguments, 12), cudaKernelArgument<int>(arguments, 13));
}

// Thread i checks run i below the count in argument 1 and writes 1 to the flag in argument 3 when
// the run does not fit. Nothing here writes 0, so the flag reports failures only if it was cleared
// before the launch.
void checkFragmentRunsThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    const int64_t i = int64_t(cudaGlobalThreadIndex(position).x);
    if (i < cudaKernelArgument<int64_t>(arguments, 1)
        && !raycast::fragmentRunFits(cudaKernelArgument<const uint32_t *>(arguments, 0), i,
                                     cudaKernelArgument<uint32_t>(arguments, 2)))
        *cudaKernelArgument<uint32_t *>(arguments, 3) = 1u;
}

// Arguments 0..Layers-1 are left unread. Info, frame data and context follow them as in
// castRayThread.
template <int Layers>
void traceOctreeThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    const auto &info = cudaKernelArgument<CudaImageRenderInfo>(arguments, Layers);
    const auto &frame = cudaKernelArgument<RAY_CAST_FRAME_DATA_CUDA>(arguments, Layers + 1);
    const auto &context = cudaKernelArgument<CUDA_DEVICE_CONTEXT>(arguments, Layers + 2);
    const uint3 p = cudaGlobalThreadIndex(position);
    octreekernels::tracePixel(Layers, info, frame, context, int(p.x) + info.firstColumn, int(p.y) + info.firstRow);
}

// The arguments are a texture handle, then size, counts, first and last (dim3 each), then a uint32
// array, the leaf nodes written and an int. Thread (x, y) works at (first.x + x, first.y + y).
void fillOctreeNodeThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &resources)
{
    const CpuTexture texture{resources.texture(cudaKernelArgument<CudaTextureHandle>(arguments, 0))};
    const dim3 size = cudaKernelArgument<dim3>(arguments, 1), counts = cudaKernelArgument<dim3>(arguments, 2);
    const dim3 first = cudaKernelArgument<dim3>(arguments, 3), last = cudaKernelArgument<dim3>(arguments, 4);
    const int s[3] = {int(size.x), int(size.y), int(size.z)}, n[3] = {int(counts.x), int(counts.y), int(counts.z)};
    const int f[3] = {int(first.x), int(first.y), int(first.z)}, l[3] = {int(last.x), int(last.y), int(last.z)};
    const uint3 p = cudaGlobalThreadIndex(position);
    octreekernels::fillLeafColumn(texture, s, n, f, l, cudaKernelArgument<const uint32_t *>(arguments, 5),
                                  cudaKernelArgument<octreekernels::LeafNode *>(arguments, 6),
                                  cudaKernelArgument<int32_t>(arguments, 7), int(p.x) + f[0], int(p.y) + f[1]);
}

// One thread per intermediate word. Word i holds 32 pixels spaced 32 apart within a group of 1024,
// so word 8 bit 31 is pixel 8 + 32 x 31 = 1000.
void imageDifferenceThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    framekernels::imageDifferenceWord(
        cudaGlobalThreadIndex(position).x, cudaKernelArgument<int32_t>(arguments, 0),
        cudaKernelArgument<int32_t>(arguments, 1), cudaKernelArgument<const uint32_t *>(arguments, 2),
        cudaKernelArgument<const uint32_t *>(arguments, 3), cudaKernelArgument<const uint32_t *>(arguments, 4),
        cudaKernelArgument<const uint32_t *>(arguments, 5), cudaKernelArgument<uint32_t *>(arguments, 6),
        cudaKernelArgument<int32_t>(arguments, 7));
}

// Word i is rebuilt from bit i mod 32 of 32 intermediate words. Pixel 1000 is word 31 bit 8, read
// from intermediate word 0 x 32 + 8, bit 31. Argument 0 is the pixel count, not the word count.
void unshuffleThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    framekernels::unshuffleWord(cudaGlobalThreadIndex(position).x, cudaKernelArgument<int32_t>(arguments, 0),
                                cudaKernelArgument<uint32_t *>(arguments, 1),
                                cudaKernelArgument<const uint32_t *>(arguments, 2));
}

// Input and output share the int2 size in argument 2. A pixel whose colour word is 0 gets the
// empty value in argument 4 instead of a converted depth.
void depthResizeThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    const int2 size = cudaKernelArgument<int2>(arguments, 2);
    framekernels::linearDepthPixel(int32_t(p.x), int32_t(p.y), cudaKernelArgument<float *>(arguments, 0),
                                   cudaKernelArgument<const uint32_t *>(arguments, 1), size.x, size.y,
                                   cudaKernelArgument<const uint32_t *>(arguments, 3),
                                   cudaKernelArgument<float>(arguments, 4), cudaKernelArgument<float>(arguments, 5),
                                   cudaKernelArgument<float>(arguments, 6), cudaKernelArgument<int32_t>(arguments, 7),
                                   cudaKernelArgument<int32_t>(arguments, 8));
}

// Pixel i is copied when bit i & 31 of mask word i >> 5 is set, which is the layout unshuffleWord
// writes. Pixels with an unset bit keep what the destination held.
void copyPixelsThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    framekernels::copyPixelByMask(int32_t(p.x), int32_t(p.y), cudaKernelArgument<uint32_t *>(arguments, 0),
                                  cudaKernelArgument<const uint32_t *>(arguments, 1),
                                  cudaKernelArgument<int32_t>(arguments, 2), cudaKernelArgument<int32_t>(arguments, 3),
                                  cudaKernelArgument<const uint32_t *>(arguments, 4));
}

// Render-mask bits are only ever set, so argument 1 keeps whatever it held before the launch and
// gains new bits.
void backwardThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    // The CPU runner runs one thread at a time: a plain OR is atomic enough.
    uint32_t *render = cudaKernelArgument<uint32_t *>(arguments, 1);
    framekernels::growMaskBackward(cudaGlobalThreadIndex(position).x,
                                   cudaKernelArgument<const uint32_t *>(arguments, 0),
                                   cudaKernelArgument<ImageResampleData>(arguments, 2),
                                   [render](int64_t bit) { render[bit >> 5] |= 1u << (bit & 31); });
}

// Each thread overwrites its whole full-size word in argument 0, so stale bits do not survive.
void forwardThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    framekernels::growMaskForward(cudaGlobalThreadIndex(position).x, cudaKernelArgument<uint32_t *>(arguments, 0),
                                  cudaKernelArgument<const uint32_t *>(arguments, 1),
                                  cudaKernelArgument<ImageResampleData>(arguments, 2));
}

// The arguments are record, source bytes, destination bytes, axis and blend, the order
// zqCudaResampleImage packs them in.
void resampleImageThread(const CudaThreadPosition &position, void **arguments, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    framekernels::resamplePixel(cudaKernelArgument<ImageResampleData>(arguments, 0),
                                cudaKernelArgument<const uint8_t *>(arguments, 1),
                                cudaKernelArgument<uint8_t *>(arguments, 2), cudaKernelArgument<int32_t>(arguments, 3),
                                cudaKernelArgument<bool>(arguments, 4), int32_t(p.x), int32_t(p.y));
}

// The arguments are source, row pitch and tap stride in elements, destination, width, height,
// clamp range, weight table, sample table and axis.
void resampleSliceThread(const CudaThreadPosition &position, void **a, CudaCpuResources &)
{
    const uint3 p = cudaGlobalThreadIndex(position);
    framekernels::resampleSliceElement(
        cudaKernelArgument<const uint16_t *>(a, 0), cudaKernelArgument<int32_t>(a, 1),
        cudaKernelArgument<int32_t>(a, 2), cudaKernelArgument<uint16_t *>(a, 3), cudaKernelArgument<int32_t>(a, 4),
        cudaKernelArgument<int32_t>(a, 5), cudaKernelArgument<float>(a, 6), cudaKernelArgument<float>(a, 7),
        cudaKernelArgument<const float *>(a, 8), cudaKernelArgument<const SampleData *>(a, 9),
        cudaKernelArgument<int32_t>(a, 10), int32_t(p.x), int32_t(p.y));
}

} // namespace

const CudaKernel computePointsOpacityKernelDescriptor = {"computePointsOpacityKernel", pointsOpacityThread};
const CudaKernel castRayKernelDescriptor = {"castRayKernel", castRayThread<1, raycast::Shaded>};
const CudaKernel castRayFractionalStepKernelDescriptor = {"castRayFractionalStepKernel",
                                                          castRayThread<1, raycast::FractionalStep>};
const CudaKernel castRayNoShadeKernelDescriptor = {"castRayNoShadeKernel", castRayThread<1, raycast::Unshaded>};
// Indexed by layer count minus 2; the single-layer kernels are the descriptors above.
const CudaKernel castRayFusedKernelDescriptors[3] = {
    {"castRayFusedKernel2", castRayThread<2, raycast::Shaded>},
    {"castRayFusedKernel3", castRayThread<3, raycast::Shaded>},
    {"castRayFusedKernel4", castRayThread<4, raycast::Shaded>},
};
const CudaKernel castRayNoShadeFusedKernelDescriptors[3] = {
    {"castRayNoShadeFusedKernel2", castRayThread<2, raycast::Unshaded>},
    {"castRayNoShadeFusedKernel3", castRayThread<3, raycast::Unshaded>},
    {"castRayNoShadeFusedKernel4", castRayThread<4, raycast::Unshaded>},
};

const CudaKernel checkFragmentRunsKernelDescriptor = {"checkFragmentRunsKernel", checkFragmentRunsThread};

// Indexed by layer count minus 1.
const CudaKernel traceOctreeKernelDescriptors[4] = {
    {"traceOctreeKernel", traceOctreeThread<1>},
    {"traceOctreeKernelFused2", traceOctreeThread<2>},
    {"traceOctreeKernelFused3", traceOctreeThread<3>},
    {"traceOctreeKernelFused4", traceOctreeThread<4>},
};
const CudaKernel fillOctreeNodeKernelDescriptor = {"fillOctreeNodeKernel", fillOctreeNodeThread};

const CudaKernel imageDifferenceKernelDescriptor = {"imageDifferenceKernel", imageDifferenceThread};
const CudaKernel unshuffleDifferenceMaskBitsKernelDescriptor = {"unshuffleDifferenceMaskBitsKernel", unshuffleThread};
const CudaKernel depthBufferResizeKernelDescriptor = {"depthBufferResizeKernel", depthResizeThread};
const CudaKernel copyPixelsByMaskKernelDescriptor = {"copyPixelsByMaskKernel", copyPixelsThread};
const CudaKernel resizeChangesMaskKernelBackwardDescriptor = {"resizeChangesMaskKernelBackward", backwardThread};
const CudaKernel resizeChangesMaskKernelForwardDescriptor = {"resizeChangesMaskKernelForward", forwardThread};

const CudaKernel resampleImageKernelDescriptor = {"resampleImageKernel", resampleImageThread};
const CudaKernel resampleSliceKernelDescriptor = {"resampleSliceKernel", resampleSliceThread};
