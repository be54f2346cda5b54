#pragma once

#include "CudaHost/CudaCompat.h"

#include <cstddef>
#include <cstdint>

// What the device table reads of one CUDA device.
struct ZqCudaDeviceProperties
{
    char name[256];
    int64_t totalGlobalMemory;
    int32_t major;
    int32_t minor;
    int32_t clockRateKhz;
    int32_t multiprocessorCount;
};

// The runtime's error codes the host layer tells apart; every other non-zero
// code is just a failure.
enum CudaErrorCode : int32_t {
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_MEMORY_ALLOCATION = 2,
    CUDA_ERROR_INVALID_CONFIGURATION = 9,
    CUDA_ERROR_INSUFFICIENT_DRIVER = 35,
    CUDA_ERROR_NO_DEVICE = 100,
};

enum class CudaCopyKind : int32_t {
    HostToHost = 0,
    HostToDevice = 1,
    DeviceToHost = 2,
    DeviceToDevice = 3,
};

// A 3D array of one 16-bit unsigned channel; its layout is the runtime's.
struct CudaArray;

// Extent of a 3D array or copy in elements.
struct CudaExtent
{
    size_t width;
    size_t height;
    size_t depth;
};

// How a texture object over a 16-bit array is read.
struct CudaTextureDescription
{
    enum class Addressing : int32_t { Border, Clamp };
    enum class Filter : int32_t { Point, Linear };
    enum class Read : int32_t { Element, NormalisedFloat };

    Addressing addressing;
    Filter filter;
    Read read;
    bool normalisedCoordinates;
};

// An OpenGL buffer or image registered with the runtime, and the array a
// mapped image is read through; both are the runtime's.
struct CudaGraphicsResource;
struct CudaMappedArray;

// What the caller's OpenGL code may do to a registered object meanwhile.
constexpr uint32_t cudaGraphicsReadOnly = 1;
// OpenGL image targets.
constexpr uint32_t glRenderbufferTarget = 36161;
constexpr uint32_t glTexture2DTarget = 3553;

typedef uint64_t CudaTextureHandle;
typedef uint64_t CudaSurfaceHandle;

struct CudaKernel;

// Every CUDA runtime call of the engine and the host layer goes through one
// of these, so tests can run the launch sites on the CPU. Results are the
// runtime's error codes, 0 for success. The CUDA build binds the real
// runtime; tests bind a fake.
class CudaRuntime
{
public:
    virtual ~CudaRuntime() = default;

    virtual int32_t deviceCount(int32_t *count) = 0;
    virtual int32_t deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties) = 0;
    virtual int32_t resetDevice() = 0;
    virtual int32_t setDevice(int32_t ordinal) = 0;

    virtual int32_t malloc(void **pointer, size_t bytes) = 0;
    // Accepts null, as the runtime does.
    virtual int32_t free(void *pointer) = 0;
    virtual int32_t memset(void *pointer, int32_t value, size_t bytes) = 0;
    virtual int32_t memcpy(void *destination, const void *source, size_t bytes, CudaCopyKind kind) = 0;

    // With surface load/store, so kernels can write it.
    virtual int32_t malloc3DArray(CudaArray **array, CudaExtent extent) = 0;
    virtual int32_t freeArray(CudaArray *array) = 0;
    // Host rows are tightly packed: pitch 2 x width.
    virtual int32_t copyToArray(CudaArray *array, const uint16_t *host, CudaExtent extent) = 0;
    virtual int32_t copyFromArray(uint16_t *host, CudaArray *array, CudaExtent extent) = 0;
    // One slice of width x height at depth z, from tightly packed rows in
    // host memory or, with DeviceToDevice, in a device buffer.
    virtual int32_t copyToArraySlice(CudaArray *array, const uint16_t *source, CudaExtent slice, size_t z,
                                     CudaCopyKind kind) = 0;

    virtual int32_t createTextureObject(CudaTextureHandle *texture, CudaArray *array,
                                        const CudaTextureDescription &description) = 0;
    virtual int32_t destroyTextureObject(CudaTextureHandle texture) = 0;
    virtual int32_t createSurfaceObject(CudaSurfaceHandle *surface, CudaArray *array) = 0;
    virtual int32_t destroySurfaceObject(CudaSurfaceHandle surface) = 0;

    // Default stream, no dynamic shared memory; arguments as cudaLaunchKernel
    // takes them, one pointer per parameter.
    virtual int32_t launchKernel(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments) = 0;
    virtual int32_t deviceSynchronize() = 0;
    // Returns and clears the calling thread's last error.
    virtual int32_t getLastError() = 0;
    // The kernel's cache preference (2: prefer a larger L1 cache).
    virtual int32_t setCacheConfig(const CudaKernel &kernel, int32_t preference) = 0;

    // OpenGL interop, objects named as OpenGL names them. A registered
    // object is mapped (one resource, default stream) before its memory is
    // read and unmapped after.
    virtual int32_t graphicsRegisterBuffer(CudaGraphicsResource **resource, uint32_t buffer, uint32_t flags) = 0;
    virtual int32_t graphicsRegisterImage(CudaGraphicsResource **resource, uint32_t image, uint32_t target,
                                          uint32_t flags) = 0;
    virtual int32_t graphicsUnregister(CudaGraphicsResource *resource) = 0;
    virtual int32_t graphicsMap(CudaGraphicsResource *resource) = 0;
    virtual int32_t graphicsUnmap(CudaGraphicsResource *resource) = 0;
    virtual int32_t graphicsMappedPointer(void **pointer, size_t *bytes, CudaGraphicsResource *resource) = 0;
    // Array index 0, mip level 0 of a mapped image.
    virtual int32_t graphicsMappedArray(CudaMappedArray **array, CudaGraphicsResource *resource) = 0;
    // height rows of widthBytes from the array's origin into a buffer whose
    // rows lie pitch bytes apart.
    virtual int32_t copy2DFromArray(void *destination, size_t pitch, CudaMappedArray *array, size_t widthBytes,
                                    size_t height, CudaCopyKind kind) = 0;
};

// The runtime in use: the bound one, else the CUDA build's real runtime,
// else one that reports no device.
CudaRuntime *zqCudaRuntime();
// Binds a runtime (null: back to the default); the device table keeps the
// devices it found with the runtime of the first device query.
void zqSetCudaRuntime(CudaRuntime *runtime);
