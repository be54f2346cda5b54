/*
 * Manages linear device voxel buffers and runs three kinds of work on them: separable filtering,
 * cubic subsampling of float volumes and box copies with type conversion. Filtering and
 * subsampling launch one kernel per axis in the order z, y, x. They alternate between two regions
 * of the destination, or between a buffer and a scratch. Every launch goes through a
 * CudaLaunchSite on the buffer's device, and the final synchronize reports kernel failures. Byte
 * counts are derived from size and type, so capacity must stay at least what those imply for the
 * operation.
 */
#include "CudaHost/Sites/ZqCudaVoxelBuffers.h"

#include "CudaHost/Kernels/WriteKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"

#include <algorithm>

namespace {

// Bytes per voxel: 2 for unsigned 16-bit, 4 for the 4-byte type and 0 for any other type.
// Allocation takes 0 as a bad type.
size_t typeSize(int32_t type)
{
    return type == ZQ_VOXEL_UINT16 ? 2 : (type == ZQ_VOXEL_4BYTE ? 4 : 0);
}

// Computed in 64 bits, so a 2048^3 volume (8589934592 voxels) does not overflow.
uint64_t voxelCount(const ZqCudaVoxelBuffer *buffer)
{
    return uint64_t(buffer->size[0]) * uint64_t(buffer->size[1]) * uint64_t(buffer->size[2]);
}

uint64_t byteSize(const ZqCudaVoxelBuffer *buffer)
{
    return voxelCount(buffer) * typeSize(buffer->type);
}

int3 sizeOf(const ZqCudaVoxelBuffer *buffer)
{
    return make_int3(buffer->size[0], buffer->size[1], buffer->size[2]);
}

// Ceiling of n / block for positive n; for example, 300 with a block of 256 gives 2.
unsigned blocksFor(int32_t n, unsigned block)
{
    return (unsigned(n) - 1) / block + 1;
}

// One separable pass along an axis: grid (ceil(x / 256), y, z), block 256.
ZqResult filterPass(CudaLaunchSite &site, int32_t type, int axis, void *to, const void *from, int32_t zOffset,
                    int3 size, const float *centre, int32_t radius, int32_t axisLength)
{
    // Element stride of one step along the axis in an x-fastest layout: 1, a row or a slice. For
    // 100 x 80 x z this gives 1, 100 and 8000.
    const int32_t steps[3] = {1, size.x, size.x * size.y};
    int32_t step = steps[axis];
    void *arguments[] = {&to, &from, &zOffset, &size, &centre, &radius, &axisLength, &step};
    // Descriptors come three per type, the 4-byte type first and then unsigned 16-bit, indexed by
    // axis within each group.
    const CudaKernel &kernel = filterVoxelsKernelDescriptors[(type == ZQ_VOXEL_UINT16 ? 3 : 0) + axis];
    // Blocks of 256 threads span x, with one grid row per y and one layer per z. The kernel
    // receives the axis length and stride separately, so the same layout serves all three axes.
    return site.launch(kernel, dim3(blocksFor(size.x, 256), unsigned(size.y), unsigned(size.z)), dim3(256), arguments);
}

// The weights on the device; the pointer at the centre weight.
const float *deviceWeights(CudaLaunchSite &site, const float *weights, int32_t count, ZqResult *result)
{
    void *device = site.allocate(size_t(count) * sizeof(float));
    if (!device) {
        *result = ZQ_OUT_OF_MEMORY;
        return nullptr;
    }
    if (zqCudaRuntime()->memcpy(device, weights, size_t(count) * sizeof(float), CudaCopyKind::HostToDevice)
        != CUDA_SUCCESS) {
        *result = ZQ_DEVICE_ERROR;
        return nullptr;
    }
    *result = ZQ_OK;
    // Points at the middle of count weights (index 2 of 5), so the kernel can address offsets -R
    // to R directly from the centre.
    return static_cast<const float *>(device) + count / 2;
}

bool filterable(const ZqCudaVoxelBuffer *buffer)
{
    return buffer->type == ZQ_VOXEL_UINT16 || buffer->type == ZQ_VOXEL_4BYTE;
}

bool badWeights(const float *weights, int32_t count)
{
    // An even or non-positive count has no centre weight, so it is refused.
    return !weights || count <= 0 || count % 2 == 0;
}

} // namespace

ZqResult zqCudaAllocVoxelBuffer(ZqCudaVoxelBuffer *buffer)
{
    // A zero type size rejects every type but the two supported ones before anything is allocated.
    if (!buffer || typeSize(buffer->type) == 0 || buffer->size[0] <= 0 || buffer->size[1] <= 0 || buffer->size[2] <= 0)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    void *voxels = nullptr;
    if (cuda->setDevice(buffer->ordinal) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    if (cuda->malloc(&voxels, size_t(byteSize(buffer))) != CUDA_SUCCESS)
        return ZQ_OUT_OF_MEMORY;
    buffer->voxels = voxels;
    // Records the allocated bytes; the filter and subsample routines compare their needs against
    // this value.
    buffer->capacity = byteSize(buffer);
    return ZQ_OK;
}

ZqResult zqCudaReadVoxelBuffer(const ZqCudaVoxelBuffer *buffer, void *host)
{
    if (!buffer || !buffer->voxels || !host)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    if (cuda->setDevice(buffer->ordinal) != CUDA_SUCCESS
        || cuda->memcpy(host, buffer->voxels, size_t(byteSize(buffer)), CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaWriteVoxelBuffer(ZqCudaVoxelBuffer *buffer, const void *host)
{
    if (!buffer || !buffer->voxels || !host)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    if (cuda->setDevice(buffer->ordinal) != CUDA_SUCCESS
        || cuda->memcpy(buffer->voxels, host, size_t(byteSize(buffer)), CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

void zqCudaFreeVoxelBuffer(ZqCudaVoxelBuffer *buffer)
{
    if (!buffer || !buffer->voxels)
        return;
    CudaRuntime *cuda = zqCudaRuntime();
    cuda->setDevice(buffer->ordinal);
    cuda->free(buffer->voxels);
    // Afterwards voxels is null and capacity is zero, so a second call returns at the null check.
    buffer->voxels = nullptr;
    buffer->capacity = 0;
}

ZqResult zqCudaFilterVoxels(ZqCudaVoxelBuffer *destination, const ZqCudaVoxelBuffer *source, int32_t zOffset,
                            const float *weights, int32_t weightCount)
{
    if (!destination || !source || !destination->voxels || !source->voxels || badWeights(weights, weightCount))
        return ZQ_BAD_VALUE;
    if (!filterable(destination) || destination->type != source->type)
        return ZQ_NOT_SUPPORTED;
    // The z pass reads the source's rows with the destination's row sizes.
    if (source->size[0] != destination->size[0] || source->size[1] != destination->size[1])
        return ZQ_BAD_VALUE;
    // Two full volumes are needed: the z and x passes write the first half and the y pass writes
    // the second. A 100 x 100 x 50 unsigned 16-bit destination (1000000 bytes) therefore needs a
    // capacity of 2000000.
    if (destination->capacity < 2 * byteSize(destination))
        return ZQ_OUT_OF_MEMORY;
    CudaLaunchSite site(zqCudaRuntime(), destination->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    ZqResult result = ZQ_OK;
    const float *centre = deviceWeights(site, weights, weightCount, &result);
    if (!centre)
        return result;
    const int3 size = sizeOf(destination);
    // 2R + 1 weights give R; for example, 5 weights give radius 2.
    const int32_t radius = weightCount / 2;
    char *first = static_cast<char *>(destination->voxels);
    char *second = first + byteSize(destination);
    // The z pass uses the source's depth as its axis length, starting from zOffset, so it can draw
    // on source slices beyond the destination's depth. The later passes read only the
    // destination's data. The chain stops at the first failing launch.
    if ((result = filterPass(site, destination->type, 2, first, source->voxels, zOffset, size, centre, radius,
                             source->size[2]))
        || (result = filterPass(site, destination->type, 1, second, first, 0, size, centre, radius, size.y))
        || (result = filterPass(site, destination->type, 0, first, second, 0, size, centre, radius, size.x)))
        return result;
    // Launches are asynchronous, so kernel failures surface here.
    return site.synchronize();
}

ZqResult zqCudaFilterVoxelsInPlace(ZqCudaVoxelBuffer *buffer, ZqCudaVoxelBuffer *scratch, const float *weights,
                                   int32_t weightCount)
{
    if (!buffer || !scratch || !buffer->voxels || !scratch->voxels || badWeights(weights, weightCount))
        return ZQ_BAD_VALUE;
    if (!filterable(buffer) || buffer->type != scratch->type)
        return ZQ_NOT_SUPPORTED;
    // One volume of scratch is enough because the passes alternate between it and the buffer.
    if (scratch->capacity < byteSize(buffer))
        return ZQ_OUT_OF_MEMORY;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, buffer->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    ZqResult result = ZQ_OK;
    const float *centre = deviceWeights(site, weights, weightCount, &result);
    if (!centre)
        return result;
    const int3 size = sizeOf(buffer);
    const int32_t radius = weightCount / 2;
    // z goes into the scratch, y back into the buffer and x into the scratch. The final result
    // therefore sits in the scratch and is copied back below after synchronizing.
    if ((result = filterPass(site, buffer->type, 2, scratch->voxels, buffer->voxels, 0, size, centre, radius, size.z))
        || (result = filterPass(site, buffer->type, 1, buffer->voxels, scratch->voxels, 0, size, centre, radius, size.y))
        || (result = filterPass(site, buffer->type, 0, scratch->voxels, buffer->voxels, 0, size, centre, radius, size.x)))
        return result;
    if ((result = site.synchronize()))
        return result;
    if (cuda->memcpy(buffer->voxels, scratch->voxels, size_t(byteSize(buffer)), CudaCopyKind::DeviceToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaSubsampleVoxels(const ZqCudaVoxelBuffer *source, ZqCudaVoxelBuffer *destination, float scale,
                               float startX, float startY, float startZ, int32_t kind)
{
    if (!source || !destination || !source->voxels || !destination->voxels)
        return ZQ_BAD_VALUE;
    if (source->type != ZQ_VOXEL_4BYTE || destination->type != ZQ_VOXEL_4BYTE)
        return ZQ_NOT_SUPPORTED;
    // B and C select a cubic from the Mitchell–Netravali family: B = 1, C = 0 is the cubic
    // B-spline, B = C = 1/3 is Mitchell and B = 0, C = 1/2 is Catmull-Rom. Any other kind is
    // refused.
    float B = 0.0f, C = 0.0f;
    switch (kind) {
    case ZQ_FILTER_CUBIC_BSPLINE:
        B = 1.0f;
        break;
    case ZQ_FILTER_MITCHELL:
        B = C = 1.0f / 3.0f;
        break;
    case ZQ_FILTER_CATMULL_ROM:
        C = 0.5f;
        break;
    default:
        return ZQ_NOT_IMPLEMENTED;
    }
    const int3 s = sizeOf(source), d = sizeOf(destination);
    // The last pass writes the start of the buffer while it reads the
    // region after the first pass's output: a larger destination would
    // overwrite what it still reads.
    if (d.x > s.x || d.y > s.y || d.z > s.z)
        return ZQ_BAD_VALUE;
    // Floats written by the z pass: the full source x and y, at the destination depth.
    const uint64_t zPass = uint64_t(s.x) * s.y * d.z;
    // Room for the z pass output followed by the y pass output; the x pass reuses the first
    // region. For example, 64^3 down to 32^3 needs 64*64*32 + 64*32*32 = 196608 floats, or 786432
    // bytes.
    if (destination->capacity < (uint64_t(d.z) * (uint64_t(s.y) + d.y) * s.x) * sizeof(float))
        return ZQ_OUT_OF_MEMORY;
    CudaLaunchSite site(zqCudaRuntime(), destination->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    float *first = static_cast<float *>(destination->voxels);
    // The y pass output starts right after the z pass output.
    float *second = first + zPass;
    const struct
    {
        float *to;
        const float *from;
        int3 toSize;
        int3 fromSize;
        float start;
        int axis;
    } passes[3] = {
        {first, static_cast<const float *>(source->voxels), make_int3(s.x, s.y, d.z), s, startZ, 2},
        {second, first, make_int3(s.x, d.y, d.z), make_int3(s.x, s.y, d.z), startY, 1},
        {first, second, d, make_int3(s.x, d.y, d.z), startX, 0},
    };
    for (const auto &p : passes) {
        float *to = p.to;
        const float *from = p.from;
        int3 toSize = p.toSize, fromSize = p.fromSize;
        float start = p.start;
        // Length and stride come from the pass's input shape along its axis. The y pass over a 64
        // x 64 x 32 input uses length 64 and stride 64.
        const int32_t lengths[3] = {fromSize.x, fromSize.y, fromSize.z};
        const int32_t steps[3] = {1, fromSize.x, fromSize.x * fromSize.y};
        int32_t length = lengths[p.axis], step = steps[p.axis];
        void *arguments[] = {&to, &from, &toSize, &fromSize, &start, &scale, &B, &C, &length, &step};
        // Blocks of 64 x 2 x 2 tile the pass's output size; a 32^3 output gives 1 x 16 x 16
        // blocks.
        const dim3 grid(blocksFor(toSize.x, 64), blocksFor(toSize.y, 2), blocksFor(toSize.z, 2));
        if (const ZqResult result
            = site.launch(subsampleVoxelsBicubicKernelDescriptors[p.axis], grid, dim3(64, 2, 2), arguments))
            return result;
    }
    // Failures from the three asynchronous launches surface here.
    return site.synchronize();
}

ZqResult zqCudaSubsampleVoxelsInPlace(ZqCudaVoxelBuffer *buffer, ZqCudaVoxelBuffer *scratch,
                                      const int32_t destinationSize[3], float scale, float startX, float startY,
                                      float startZ, int32_t kind)
{
    // Both buffers must be on one device, because the launches run on the scratch's device and the
    // result is copied between them.
    if (!buffer || !scratch || !destinationSize || scratch->ordinal != buffer->ordinal)
        return ZQ_BAD_VALUE;
    // A copy of the scratch's descriptor with the new sizes. The scratch's own sizes stay
    // unchanged while its memory and capacity receive the result.
    ZqCudaVoxelBuffer result = *scratch;
    std::copy(destinationSize, destinationSize + 3, result.size);
    if (const ZqResult subsampled
        = zqCudaSubsampleVoxels(buffer, &result, scale, startX, startY, startZ, kind))
        return subsampled;
    // Only the destination's voxel count is copied, into the start of the buffer. The buffer keeps
    // its capacity and takes the new sizes only after the copy succeeds.
    if (zqCudaRuntime()->memcpy(buffer->voxels, result.voxels, size_t(byteSize(&result)),
                                CudaCopyKind::DeviceToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    std::copy(destinationSize, destinationSize + 3, buffer->size);
    return ZQ_OK;
}

ZqResult zqCudaConvertArrayBox(ZqCudaVoxelBuffer *destination, const ZqCudaVoxelBuffer *source,
                               const int32_t boxStart[3], const int32_t boxEnd[3], const int32_t offset[3])
{
    if (!destination || !source || !destination->voxels || !source->voxels || !boxStart || !boxEnd || !offset)
        return ZQ_BAD_VALUE;
    if (!filterable(destination) || !filterable(source))
        return ZQ_NOT_IMPLEMENTED;
    // The inclusive box is checked only against the destination; for example, start 0 and end 511
    // fit a 512-wide axis.
    for (int a = 0; a < 3; ++a)
        if (boxStart[a] < 0 || boxEnd[a] < boxStart[a] || boxEnd[a] >= destination->size[a])
            return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, destination->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // This path is taken when x and y sizes match with no x or y shift, the types match, and the
    // shifted z range from boxStart z + offset to boxEnd z + offset lies inside the source. In
    // that case no conversion or clamping is needed.
    if (destination->size[0] == source->size[0] && destination->size[1] == source->size[1] && offset[0] == 0
        && offset[1] == 0 && destination->type == source->type && boxStart[2] + offset[2] >= 0
        && boxEnd[2] + offset[2] < source->size[2]) {
        // Whole slices line up: one copy.
        const size_t slice = size_t(destination->size[0]) * size_t(destination->size[1]) * typeSize(source->type);
        // For example, 512 x 512 unsigned 16-bit with box z from 10 to 19 and z offset 5: slice is
        // 524288 bytes, 10 slices are copied, read from slice 15 and written at slice 10.
        const size_t count = size_t(boxEnd[2] - boxStart[2] + 1) * slice;
        char *to = static_cast<char *>(destination->voxels) + size_t(boxStart[2]) * slice;
        const char *from = static_cast<const char *>(source->voxels) + size_t(boxStart[2] + offset[2]) * slice;
        return cuda->memcpy(to, from, count, CudaCopyKind::DeviceToDevice) == CUDA_SUCCESS ? ZQ_OK : ZQ_DEVICE_ERROR;
    }
    void *to = destination->voxels;
    const void *from = source->voxels;
    int32_t toType = destination->type, fromType = source->type;
    int3 start = make_int3(boxStart[0], boxStart[1], boxStart[2]), end = make_int3(boxEnd[0], boxEnd[1], boxEnd[2]);
    int3 shift = make_int3(offset[0], offset[1], offset[2]);
    int3 toSize = sizeOf(destination), fromSize = sizeOf(source);
    void *arguments[] = {&to, &from, &toType, &fromType, &start, &end, &shift, &toSize, &fromSize};
    // Blocks of 16 x 4 x 4 cover only the box; a 100 x 10 x 10 box gives 7 x 3 x 3 blocks.
    const dim3 grid(blocksFor(end.x - start.x + 1, 16), blocksFor(end.y - start.y + 1, 4),
                    blocksFor(end.z - start.z + 1, 4));
    if (const ZqResult result = site.launch(convertArrayBoxKernelDescriptor, grid, dim3(16, 4, 4), arguments))
        return result;
    return site.synchronize();
}
