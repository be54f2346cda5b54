/*
 * Chooses the runtime that every CUDA call of the host layer goes through. A runtime bound with
 * zqSetCudaRuntime takes precedence. With none bound, a CUDA build gets the library runtime from
 * cudartRuntime. Any other build gets a single static AbsentCudaRuntime, which reports no device
 * and fails with CUDA_ERROR_NO_DEVICE every call that would need one.
 */
#include "CudaHost/Runtime/CudaRuntime.h"

#ifdef VISTREL_WITH_CUDA
#include "CudaHost/Runtime/CudartRuntime.h"
#endif

#include <atomic>

namespace {

// The runtime of a build without CUDA: no device, and every call fails.
class AbsentCudaRuntime : public CudaRuntime
{
public:
    // Zero devices is reported as success, so a device query finds an empty list rather than an
    // error.
    int32_t deviceCount(int32_t *count) override
    {
        *count = 0;
        return CUDA_SUCCESS;
    }
    int32_t deviceProperties(int32_t, ZqCudaDeviceProperties *) override { return CUDA_ERROR_NO_DEVICE; }
    // Reports success, since there is no device state to reset.
    int32_t resetDevice() override { return CUDA_SUCCESS; }
    int32_t setDevice(int32_t) override { return CUDA_ERROR_NO_DEVICE; }
    // The output is cleared so the caller never reads an uninitialised pointer after the failure.
    int32_t malloc(void **pointer, size_t) override
    {
        *pointer = nullptr;
        return CUDA_ERROR_NO_DEVICE;
    }
    // Freeing null succeeds, as the interface promises. Any other pointer cannot have come from
    // this class's malloc, which only hands out null.
    int32_t free(void *pointer) override { return pointer ? CUDA_ERROR_NO_DEVICE : CUDA_SUCCESS; }
    int32_t memset(void *, int32_t, size_t) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t memcpy(void *, const void *, size_t, CudaCopyKind) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t malloc3DArray(CudaArray **array, CudaExtent) override
    {
        *array = nullptr;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t freeArray(CudaArray *) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t copyToArray(CudaArray *, const uint16_t *, CudaExtent) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t copyFromArray(uint16_t *, CudaArray *, CudaExtent) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t copyToArraySlice(CudaArray *, const uint16_t *, CudaExtent, size_t, CudaCopyKind) override
    {
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t createTextureObject(CudaTextureHandle *texture, CudaArray *, const CudaTextureDescription &) override
    {
        *texture = 0;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t destroyTextureObject(CudaTextureHandle) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t createSurfaceObject(CudaSurfaceHandle *surface, CudaArray *) override
    {
        *surface = 0;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t destroySurfaceObject(CudaSurfaceHandle) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t launchKernel(const CudaKernel &, dim3, dim3, void **) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t deviceSynchronize() override { return CUDA_ERROR_NO_DEVICE; }
    // Every failure here is returned directly and none is left pending, so there is never a last
    // error to report. CudaLaunchSite's checks therefore rest on the returned codes alone.
    int32_t getLastError() override { return CUDA_SUCCESS; }
    int32_t setCacheConfig(const CudaKernel &, int32_t) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t graphicsRegisterBuffer(CudaGraphicsResource **resource, uint32_t, uint32_t) override
    {
        *resource = nullptr;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t graphicsRegisterImage(CudaGraphicsResource **resource, uint32_t, uint32_t, uint32_t) override
    {
        *resource = nullptr;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t graphicsUnregister(CudaGraphicsResource *) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t graphicsMap(CudaGraphicsResource *) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t graphicsUnmap(CudaGraphicsResource *) override { return CUDA_ERROR_NO_DEVICE; }
    int32_t graphicsMappedPointer(void **pointer, size_t *bytes, CudaGraphicsResource *) override
    {
        *pointer = nullptr;
        *bytes = 0;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t graphicsMappedArray(CudaMappedArray **array, CudaGraphicsResource *) override
    {
        *array = nullptr;
        return CUDA_ERROR_NO_DEVICE;
    }
    int32_t copy2DFromArray(void *, size_t, CudaMappedArray *, size_t, size_t, CudaCopyKind) override
    {
        return CUDA_ERROR_NO_DEVICE;
    }
};

// Null until zqSetCudaRuntime binds a runtime; atomic so that binding on one thread and reading on
// another do not race.
std::atomic<CudaRuntime *> boundRuntime{nullptr};

CudaRuntime *defaultRuntime()
{
#ifdef VISTREL_WITH_CUDA
    return cudartRuntime();
#else
    // Built on first use and then shared by every caller for the life of the program.
    static AbsentCudaRuntime absent;
    return &absent;
#endif
}

} // namespace

CudaRuntime *zqCudaRuntime()
{
    CudaRuntime *const runtime = boundRuntime.load();
    // A null binding falls back to the default, so zqSetCudaRuntime(nullptr) restores it.
    return runtime ? runtime : defaultRuntime();
}

void zqSetCudaRuntime(CudaRuntime *runtime)
{
    boundRuntime.store(runtime);
}
