/*
 * Manages the device side of filling a volume slice by slice. zqCudaCreateFillingBuffers
 * allocates, on the volume's device, the output, converted, intermediate and ring buffers that the
 * volume's weight tables call for, and copies those tables over. The resulting record stays on the
 * volume's storage until zqCudaFreeFillingBuffers runs or a new create replaces it. For each slice
 * the caller launches zqCudaResampleSliceAxis along the axes, stores the output with
 * zqCudaStoreBuilderSlice at the next target slice, and ends with zqCudaFinishFilling, which waits
 * for the queued work and reports its errors. All buffers hold 16-bit values of two bytes each.
 */
#include "CudaHost/Storage/ZqCudaSliceBuilder.h"

#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Resampling/ZqResampling.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Cache preference value handed to setCacheConfig for the resampling kernel.
constexpr int32_t preferL1 = 2;

// Entries, then every weight an entry reaches.
size_t tableBytes(const SampleData *table, int32_t count)
{
    // The weight area ends at the furthest offset plus tap count of any entry. For example,
    // entries (offset 0, taps 2..4) and (offset 3, taps 5..5) need max(3, 4) = 4 floats, placed
    // after the count entries. An entry whose last is below its first adds no taps.
    int64_t weights = 0;
    for (int32_t i = 0; i < count; ++i)
        weights = std::max<int64_t>(weights, int64_t(table[i].offset) + std::max(0, table[i].last - table[i].first + 1));
    return size_t(count) * sizeof(SampleData) + size_t(weights) * sizeof(float);
}

void freeBuffers(CudaRuntime *cuda, ZqCudaFillingBuffers *buffers)
{
    // Works on a partly built record: unset pointers are null because the record comes from
    // calloc, and the record itself is freed with std::free to match.
    for (void *pointer : {static_cast<void *>(buffers->output), static_cast<void *>(buffers->converted),
                          static_cast<void *>(buffers->intermediate), static_cast<void *>(buffers->ring),
                          static_cast<void *>(buffers->tables[0]), static_cast<void *>(buffers->tables[1]),
                          static_cast<void *>(buffers->tables[2])})
        if (pointer)
            cuda->free(pointer);
    std::free(buffers);
}

// A device buffer of bytes, or false with the runtime's error dropped.
template <class T>
bool allocate(CudaRuntime *cuda, T **pointer, size_t bytes)
{
    void *memory = nullptr;
    if (cuda->malloc(&memory, bytes) != CUDA_SUCCESS) {
        // The failed malloc's error is read and discarded so it does not surface at a later launch
        // or copy check.
        cuda->getLastError();
        return false;
    }
    *pointer = static_cast<T *>(memory);
    return true;
}

ZqResult createBuffers(CudaRuntime *cuda, const ZqVolume *v, ZqCudaFillingBuffers *b)
{
    const size_t sourceArea = size_t(v->sourceSize[0]) * size_t(v->sourceSize[1]);
    const size_t targetArea = size_t(v->size[0]) * size_t(v->size[1]);
    // Only whether each axis has a table matters here; a table means that axis is resampled.
    const bool x = v->weights[0], y = v->weights[1], z = v->weights[2];
    // Stops at the first failed allocation and leaves what was allocated in the record for the
    // caller to free. Sizes are element counts times two bytes, so a 512 x 512 target gives a
    // 524288-byte output buffer.
    if (!allocate(cuda, &b->output, targetArea * 2)
        || ((x || y || z) && !allocate(cuda, &b->converted, sourceArea * 2))
        || (x && y && !allocate(cuda, &b->intermediate, size_t(v->size[0]) * size_t(v->sourceSize[1]) * 2))
        || (z && !allocate(cuda, &b->ring, size_t(v->ringSliceCount) * targetArea * 2)))
        return ZQ_OUT_OF_MEMORY;
    for (int axis = 0; axis < 3; ++axis) {
        const SampleData *table = v->weights[axis];
        if (!table)
            continue;
        // Each axis table has one entry per target voxel along that axis, so its entry count is
        // size[axis].
        const size_t bytes = tableBytes(table, v->size[axis]);
        if (!allocate(cuda, &b->tables[axis], bytes))
            return ZQ_OUT_OF_MEMORY;
        if (cuda->memcpy(b->tables[axis], table, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    }
    return ZQ_OK;
}

} // namespace

ZqResult zqCudaCreateFillingBuffers(ZqVolume *volume)
{
    ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    // Any earlier filling is dropped first, so calling this twice does not leak.
    zqCudaFreeFillingBuffers(volume);
    CudaRuntime *cuda = zqCudaRuntime();
    // Clears an error left by earlier runtime calls so it is not taken as this call's error.
    cuda->getLastError();
    if (cuda->setDevice(storage->ordinal) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // Zeroed so freeBuffers can tell allocated buffers from unset ones.
    auto *buffers = static_cast<ZqCudaFillingBuffers *>(std::calloc(1, sizeof(ZqCudaFillingBuffers)));
    if (!buffers)
        return ZQ_OUT_OF_MEMORY;
    // A nonzero result is a failure; everything allocated so far is freed and storage->filling
    // stays null.
    if (const ZqResult result = createBuffers(cuda, volume, buffers)) {
        freeBuffers(cuda, buffers);
        return result;
    }
    storage->filling = buffers;
    return ZQ_OK;
}

void zqCudaFreeFillingBuffers(ZqVolume *volume)
{
    ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage || !storage->filling)
        return;
    CudaRuntime *cuda = zqCudaRuntime();
    // The volume's device is selected first so the frees act on the device that owns the buffers;
    // the result is not checked.
    cuda->setDevice(storage->ordinal);
    freeBuffers(cuda, storage->filling);
    storage->filling = nullptr;
}

ZqCudaFillingBuffers *zqCudaFillingBuffers(const ZqVolume *volume)
{
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    return storage ? storage->filling : nullptr;
}

ZqResult zqCudaResampleSliceAxis(const uint16_t *source, int32_t rowPitch, int32_t, int32_t tapStride,
                                 uint16_t *destination, int32_t width, int32_t height, int32_t lowest,
                                 int32_t highest, const float *weights, const SampleData *samples, int32_t axis)
{
    // Zero or negative sizes are refused before the grid is worked out, because width - 1 would
    // wrap as unsigned.
    if (width <= 0 || height <= 0)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    // Only a hint: the site drops an error it leaves.
    cuda->setCacheConfig(resampleSliceKernelDescriptor, preferL1);
    // The caller has selected the volume's device.
    CudaLaunchSite site(cuda, -1);
    float low = float(lowest), high = float(highest);
    // Addresses of the arguments in the kernel's parameter order; the unused parameter is not
    // among them, and the clamp bounds go as floats.
    void *arguments[] = {&source, &rowPitch, &tapStride, &destination, &width, &height,
                         &low,    &high,     &weights,   &samples,     &axis};
    // One 16 x 16 block per tile, rounded up: width 33 and height 16 give a 3 x 1 grid.
    const dim3 grid(unsigned(width - 1) / 16 + 1, unsigned(height - 1) / 16 + 1, 1);
    return site.launch(resampleSliceKernelDescriptor, grid, dim3(16, 16, 1), arguments);
}

ZqResult zqCudaStoreBuilderSlice(ZqVolume *builder)
{
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(builder);
    if (!storage || !storage->filling)
        return ZQ_INVALID_STATE;
    // The target depth comes from nextTargetSlice, which must lie within the array's depth.
    const int32_t z = builder->nextTargetSlice;
    if (z < 0 || z >= builder->size[2])
        return ZQ_INVALID_STATE;
    const CudaExtent slice{size_t(builder->size[0]), size_t(builder->size[1]), 1};
    // One slice of size[0] x size[1] values goes from the output buffer into the array at depth z.
    if (zqCudaRuntime()->copyToArraySlice(storage->array, storage->filling->output, slice, size_t(z),
                                          CudaCopyKind::DeviceToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaCopyDeviceValues(uint16_t *destination, const uint16_t *source, int64_t count)
{
    // A count of zero or less copies nothing and counts as success.
    if (count <= 0)
        return ZQ_OK;
    if (zqCudaRuntime()->memcpy(destination, source, size_t(count) * 2, CudaCopyKind::DeviceToDevice)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaFinishFilling(const ZqVolume *volume)
{
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    // Selecting the device can fail on its own, and that result is returned before any waiting.
    CudaLaunchSite site(zqCudaRuntime(), storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // Waiting here is where errors from kernels queued earlier, such as the resampling launches,
    // come to light.
    return site.synchronize();
}
