/*
 * Creates, fills and releases a volume's device storage. zqCudaCreateVolumeStorage builds it in
 * order: it selects the device, allocates the 3D array sized by the volume, records the compute
 * version, tries for an optional staging buffer, checks that headroom remains, attaches the record
 * to the volume and makes the three textures. The copy, clear, texture and bitmap calls find the
 * record through volume->cudaStorage and select its ordinal before working.
 * zqCudaFreeVolumeStorage undoes all of this, filling buffers included.
 */
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"

#include "CudaHost/Kernels/VolumeKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaSliceBuilder.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// Width, height and depth in elements, taken from the volume's target size.
CudaExtent extentOf(const ZqVolume *volume)
{
    return {size_t(volume->size[0]), size_t(volume->size[1]), size_t(volume->size[2])};
}

void destroyTextures(CudaRuntime *cuda, ZqCudaVolumeStorage *storage)
{
    // Each handle is reset to 0 whether or not it was made, so a second call or a partly made set
    // destroys nothing twice.
    for (CudaTextureHandle *texture : {&storage->textureA, &storage->textureB, &storage->textureC}) {
        if (*texture)
            cuda->destroyTextureObject(*texture);
        *texture = 0;
    }
}

ZqResult createTextures(CudaRuntime *cuda, ZqCudaVolumeStorage *storage)
{
    using D = CudaTextureDescription;
    const D a{D::Addressing::Border, D::Filter::Linear, D::Read::NormalisedFloat, true};
    const D b{D::Addressing::Clamp, D::Filter::Point, D::Read::Element, false};
    const D c{D::Addressing::Clamp, D::Filter::Linear, D::Read::NormalisedFloat, true};
    // If any of the three fails, those already made are destroyed, so the storage holds either all
    // three textures or none.
    if (cuda->createTextureObject(&storage->textureA, storage->array, a) != CUDA_SUCCESS
        || cuda->createTextureObject(&storage->textureB, storage->array, b) != CUDA_SUCCESS
        || cuda->createTextureObject(&storage->textureC, storage->array, c) != CUDA_SUCCESS) {
        destroyTextures(cuda, storage);
        return ZQ_DEVICE_ERROR;
    }
    return ZQ_OK;
}

// The device memory of a storage and the record itself.
void releaseStorage(CudaRuntime *cuda, ZqCudaVolumeStorage *storage)
{
    // Textures are destroyed before the array they read from.
    destroyTextures(cuda, storage);
    if (storage->array)
        cuda->freeArray(storage->array);
    cuda->free(storage->buffer);
    cuda->free(storage->staging);
    std::free(storage);
}

} // namespace

ZqCudaVolumeStorage *zqCudaVolumeStorage(const ZqVolume *volume)
{
    // Null when the volume has no device storage; the record is kept untyped on the volume.
    return static_cast<ZqCudaVolumeStorage *>(volume->cudaStorage);
}

ZqResult zqCudaCreateVolumeStorage(ZqVolume *volume, int32_t ordinal)
{
    // Any earlier storage, with its filling buffers, is released before the new one is made.
    zqCudaFreeVolumeStorage(volume);
    CudaRuntime *cuda = zqCudaRuntime();
    // An error left by an earlier call must not count against this one.
    cuda->getLastError();
    auto *storage = static_cast<ZqCudaVolumeStorage *>(std::calloc(1, sizeof(ZqCudaVolumeStorage)));
    if (!storage)
        return ZQ_OUT_OF_MEMORY;
    // The device must be selected before anything is allocated so that everything lands on this
    // ordinal.
    if (cuda->setDevice(ordinal) != CUDA_SUCCESS) {
        std::free(storage);
        return ZQ_DEVICE_ERROR;
    }
    if (cuda->malloc3DArray(&storage->array, extentOf(volume)) != CUDA_SUCCESS) {
        std::free(storage);
        return ZQ_OUT_OF_MEMORY;
    }
    storage->ordinal = ordinal;
    ZqCudaDeviceProperties properties{};
    if (cuda->deviceProperties(ordinal, &properties) != CUDA_SUCCESS) {
        releaseStorage(cuda, storage);
        return ZQ_DEVICE_ERROR;
    }
    storage->major = properties.major;
    storage->minor = properties.minor;

    // The slice staging buffer only speeds filling up; the volume works without it.
    const size_t sliceBytes = size_t(volume->sourceSize[0]) * size_t(volume->sourceSize[1]) * 2;
    void *staging = nullptr;
    // A failed staging allocation is ignored and staging stays null; an empty source slice skips
    // the allocation.
    if (sliceBytes > 0 && cuda->malloc(&staging, sliceBytes) == CUDA_SUCCESS)
        storage->staging = static_cast<uint16_t *>(staging);

    // Kernels and the frame buffers need room beside the array.
    void *probe = nullptr;
    // The probe is freed at once. It only shows that zqCudaStorageHeadroom (16 MiB) is still free
    // after the array and staging; otherwise the whole storage is released as out of memory.
    if (cuda->malloc(&probe, zqCudaStorageHeadroom) != CUDA_SUCCESS) {
        releaseStorage(cuda, storage);
        return ZQ_OUT_OF_MEMORY;
    }
    cuda->free(probe);

    // A storage without textures still holds its array and is released normally.
    volume->cudaStorage = storage;
    // The return value is the texture result, so ZQ_DEVICE_ERROR here still leaves an attached
    // storage that zqCudaFreeVolumeStorage must release.
    return createTextures(cuda, storage);
}

void zqCudaFreeVolumeStorage(ZqVolume *volume)
{
    ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return;
    // Filling buffers go first, while the storage that leads to them is still attached.
    zqCudaFreeFillingBuffers(volume);
    CudaRuntime *cuda = zqCudaRuntime();
    // Selecting the storage's device makes the frees act on the device that owns the memory; the
    // result is not checked.
    cuda->setDevice(storage->ordinal);
    releaseStorage(cuda, storage);
    volume->cudaStorage = nullptr;
}

ZqResult zqCudaWriteVolume(ZqVolume *volume, const uint16_t *stored)
{
    // Host to device only reads the host values.
    return zqCudaCopyVolume(volume, const_cast<uint16_t *>(stored), CudaCopyKind::HostToDevice);
}

ZqResult zqCudaReadVolume(const ZqVolume *volume, uint16_t *stored)
{
    return zqCudaCopyVolume(volume, stored, CudaCopyKind::DeviceToHost);
}

ZqResult zqCudaCopyVolume(const ZqVolume *volume, uint16_t *host, CudaCopyKind kind)
{
    ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    // Only the two host directions are accepted, since the other argument is a host buffer.
    if (kind != CudaCopyKind::HostToDevice && kind != CudaCopyKind::DeviceToHost)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    if (cuda->setDevice(storage->ordinal) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // The whole extent moves in one call, so host must hold size[0] x size[1] x size[2] values;
    // 256 x 256 x 100 values take 13107200 bytes.
    const int32_t copied = kind == CudaCopyKind::HostToDevice
                               ? cuda->copyToArray(storage->array, host, extentOf(volume))
                               : cuda->copyFromArray(host, storage->array, extentOf(volume));
    return copied == CUDA_SUCCESS ? ZQ_OK : ZQ_DEVICE_ERROR;
}

ZqResult zqCudaCreateVolumeTextures(ZqVolume *volume)
{
    ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage || !storage->array)
        return ZQ_INVALID_STATE;
    CudaRuntime *cuda = zqCudaRuntime();
    if (cuda->setDevice(storage->ordinal) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // Old textures are destroyed before new ones are made over the same array.
    destroyTextures(cuda, storage);
    return createTextures(cuda, storage);
}

ZqResult zqCudaClearVolume(ZqVolume *volume)
{
    ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    CudaSurfaceHandle surface = 0;
    // A surface object lets the kernel write the array; it is made for each call and destroyed
    // before return.
    if (cuda->createSurfaceObject(&surface, storage->array) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    dim3 size(unsigned(volume->size[0]), unsigned(volume->size[1]), unsigned(volume->size[2]));
    void *arguments[] = {&surface, &size};
    // One 4 x 4 x 4 block per tile plus one: a size of 10 x 8 x 3 gives a 3 x 3 x 1 grid, and
    // exact multiples still get an extra block, so size is passed to the kernel too.
    const dim3 grid(size.x / 4 + 1, size.y / 4 + 1, size.z / 4 + 1);
    ZqResult result = site.launch(clearVolumeKernelDescriptor, grid, dim3(4, 4, 4), arguments);
    // The launch is waited for before the surface is destroyed, since the queued kernel still uses
    // it; a failed launch skips the wait.
    if (result == ZQ_OK)
        result = site.synchronize();
    cuda->destroySurfaceObject(surface);
    return result;
}

void zqCudaSetDevice(const ZqVolume *volume)
{
    // The setDevice result is dropped.
    if (const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume))
        zqCudaRuntime()->setDevice(storage->ordinal);
}

uint32_t *zqCudaCopyWordsToDevice(const ZqVolume *volume, const uint32_t *words)
{
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    // No storage or no mask words gives null without allocating.
    if (!storage || volume->maskWordsPerVolume <= 0)
        return nullptr;
    CudaRuntime *cuda = zqCudaRuntime();
    // Four bytes per word, so 1000 words take 4000 bytes.
    const size_t bytes = size_t(volume->maskWordsPerVolume) * 4;
    void *device = nullptr;
    if (cuda->setDevice(storage->ordinal) != CUDA_SUCCESS || cuda->malloc(&device, bytes) != CUDA_SUCCESS)
        return nullptr;
    // A failed copy frees the new device buffer here; on success the caller owns it and releases
    // it with zqCudaFree.
    if (cuda->memcpy(device, words, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS) {
        cuda->free(device);
        return nullptr;
    }
    return static_cast<uint32_t *>(device);
}

void zqCudaFree(void *pointer)
{
    // Null is ignored.
    if (pointer)
        zqCudaRuntime()->free(pointer);
}
