/*
 * Moves voxel values between the host and a volume's CUDA storage in two ways. One converts and
 * shifts a single source slice into a device buffer of 16-bit values. The other reads or writes a
 * list of voxel records in the storage's array through a surface object. Both pass the kernel the
 * same shift, valueOffset minus lowest, along with lowest and highest. Reads and writes share
 * voxelList, differing only in the kernel chosen and in copying the records back after a read.
 */
#include "CudaHost/Sites/ZqCudaVoxelWrites.h"

#include "CudaHost/Kernels/WriteKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

namespace {

// Bytes per input value: 1 for the 8-bit types, 2 for the 16-bit types and 0 for anything else,
// which the caller refuses.
int32_t inputValueSize(int32_t type)
{
    return type == ZQ_VOXEL_INT8 || type == ZQ_VOXEL_UINT8 ? 1 : (type == ZQ_VOXEL_INT16 || type == ZQ_VOXEL_UINT16 ? 2 : 0);
}

// Reads or writes a voxel list through a surface over the volume's array.
ZqResult voxelList(const ZqVolume *volume, CudaVoxelRecord *records, int32_t count, bool update)
{
    if (!volume || !records || count <= 0)
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    CudaSurfaceHandle surface = 0;
    // From here on, every exit goes through destroySurfaceObject, so failures are carried in
    // result instead of being returned.
    if (cuda->createSurfaceObject(&surface, storage->array) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    const size_t bytes = size_t(count) * sizeof(CudaVoxelRecord);
    ZqResult result = ZQ_OK;
    void *deviceRecords = site.allocate(bytes);
    if (!deviceRecords)
        result = ZQ_OUT_OF_MEMORY;
    else if (cuda->memcpy(deviceRecords, records, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        result = ZQ_DEVICE_ERROR;
    // For example, valueOffset 1024 with lowest -1024 gives a shift of 2048.
    int32_t shift = int32_t(volume->valueOffset) - volume->lowest;
    int32_t lowest = volume->lowest, highest = volume->highest;
    void *arguments[] = {&surface, &deviceRecords, &count, &shift, &lowest, &highest};
    if (result == ZQ_OK)
        result = site.launch(update ? updateVoxelsKernelDescriptor : readVoxelsKernelDescriptor,
                             dim3(unsigned(count) / 256 + 1), dim3(256), arguments);
    // Only a read copies records back; a write leaves the caller's records untouched.
    if (result == ZQ_OK && !update
        && cuda->memcpy(records, deviceRecords, bytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        result = ZQ_DEVICE_ERROR;
    if (result == ZQ_OK)
        result = site.synchronize();
    cuda->destroySurfaceObject(surface);
    return result;
}

} // namespace

ZqResult zqCudaShiftDensity(const ZqVolume *volume, uint16_t *deviceDestination, const void *source,
                            int32_t sourceType)
{
    const int32_t valueSize = inputValueSize(sourceType);
    if (!volume || !deviceDestination || !source || valueSize == 0)
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    // One slice of the source size, width by height values.
    int32_t width = volume->sourceSize[0], height = volume->sourceSize[1];
    if (width <= 0 || height <= 0)
        return ZQ_INVALID_STATE;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // A 512 x 512 16-bit slice needs 524288 bytes and a grid of 32 x 32 blocks of 16 x 16.
    const size_t bytes = size_t(width) * size_t(height) * size_t(valueSize);
    void *deviceSource = site.allocate(bytes);
    if (!deviceSource)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(deviceSource, source, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    int32_t shift = int32_t(volume->valueOffset) - volume->lowest;
    int32_t lowest = volume->lowest, highest = volume->highest;
    void *arguments[] = {&deviceDestination, &deviceSource, &sourceType, &width, &height, &shift, &lowest, &highest};
    const dim3 grid((unsigned(width) - 1) / 16 + 1, (unsigned(height) - 1) / 16 + 1);
    // Returns the launch result without synchronizing, so the destination may still be written
    // after this returns.
    return site.launch(shiftDensityKernelDescriptor, grid, dim3(16, 16), arguments);
}

ZqResult zqCudaReadVoxels(const ZqVolume *volume, CudaVoxelRecord *records, int32_t count)
{
    return voxelList(volume, records, count, false);
}

ZqResult zqCudaWriteVoxels(const ZqVolume *volume, const CudaVoxelRecord *records, int32_t count)
{
    // The records are only read on the way to the device.
    return voxelList(volume, const_cast<CudaVoxelRecord *>(records), count, true);
}
