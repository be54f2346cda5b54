/*
 * Implements CudaRuntime over the CUDA runtime library, forwarding each call and returning the
 * library's error code unchanged. The opaque CudaArray, CudaGraphicsResource and CudaMappedArray
 * pointers are the library's own handles reinterpreted, and texture and surface handles are its
 * object values. Kernels are launched by name: the constructor merges the name-to-entry tables of
 * all six modules into one map, and launchKernel and setCacheConfig look the descriptor's name up
 * there. cudartRuntime hands out one shared instance.
 */
#include "CudaHost/Runtime/CudartRuntime.h"

#include "CudaHost/Modules/CudaKernelEntries.h"
#include "CudaHost/Runtime/CudaKernel.h"

#include <cuda_runtime.h>
// Declares GL types only; nothing of OpenGL is linked.
#include <cuda_gl_interop.h>

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The opaque CudaArray pointer is the library's cudaArray_t itself, so this is only a cast and
// converting back gives the same handle.
cudaArray_t nativeArray(CudaArray *array)
{
    return reinterpret_cast<cudaArray_t>(array);
}

cudaGraphicsResource_t nativeResource(CudaGraphicsResource *resource)
{
    return reinterpret_cast<cudaGraphicsResource_t>(resource);
}

// Maps each copy kind to the library's own; cudaMemcpyDefault is reached only for a value outside
// the four enumerators.
cudaMemcpyKind nativeKind(CudaCopyKind kind)
{
    switch (kind) {
    case CudaCopyKind::HostToHost: return cudaMemcpyHostToHost;
    case CudaCopyKind::HostToDevice: return cudaMemcpyHostToDevice;
    case CudaCopyKind::DeviceToHost: return cudaMemcpyDeviceToHost;
    case CudaCopyKind::DeviceToDevice: return cudaMemcpyDeviceToDevice;
    }
    return cudaMemcpyDefault;
}

// Copies a whole 3D extent between tightly packed host rows and an array in one cudaMemcpy3D, with
// toArray picking the direction. The host pitch is 2 x width bytes for 16-bit elements, so width
// 512 puts rows 1024 bytes apart.
int32_t copy3D(CudaArray *array, uint16_t *host, CudaExtent extent, bool toArray)
{
    cudaMemcpy3DParms parameters{};
    parameters.extent = make_cudaExtent(extent.width, extent.height, extent.depth);
    const cudaPitchedPtr pitched = make_cudaPitchedPtr(host, extent.width * 2, extent.width, extent.height);
    if (toArray) {
        parameters.srcPtr = pitched;
        parameters.dstArray = nativeArray(array);
        parameters.kind = cudaMemcpyHostToDevice;
    } else {
        parameters.srcArray = nativeArray(array);
        parameters.dstPtr = pitched;
        parameters.kind = cudaMemcpyDeviceToHost;
    }
    return cudaMemcpy3D(&parameters);
}

class Cudart : public CudaRuntime
{
public:
    Cudart()
    {
        // Merges the modules' kernel tables so any launch can find its entry by name. emplace
        // keeps an existing key, so a name listed twice resolves to the module earlier in this
        // order.
        for (auto module : {volumeModuleEntries, rayCastModuleEntries, imageDifferenceModuleEntries,
                            resampleModuleEntries, octreeModuleEntries, cutContourModuleEntries}) {
            int count = 0;
            const CudaKernelEntry *entries = module(&count);
            for (int i = 0; i < count; ++i)
                m_entries.emplace(entries[i].name, entries[i].deviceEntry);
        }
    }

    int32_t deviceCount(int32_t *count) override
    {
        int n = 0;
        const cudaError_t error = cudaGetDeviceCount(&n);
        *count = error == cudaSuccess ? n : 0;
        return error;
    }
    int32_t deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties) override
    {
        cudaDeviceProp native{};
        if (const cudaError_t error = cudaGetDeviceProperties(&native, ordinal))
            return error;
        // Zeroed first so the name ends in NUL and the unused bytes are defined. At most 255
        // characters are copied, so a name filling all 256 bytes of the native field loses its
        // last one.
        std::memset(properties, 0, sizeof(*properties));
        const size_t length = strnlen(native.name, sizeof(native.name));
        std::memcpy(properties->name, native.name, std::min(length, sizeof(properties->name) - 1));
        properties->totalGlobalMemory = int64_t(native.totalGlobalMem);
        properties->major = native.major;
        properties->minor = native.minor;
        int clockKhz = 0;
        // Its result is not checked, so a failed query leaves the clock rate at 0.
        cudaDeviceGetAttribute(&clockKhz, cudaDevAttrClockRate, ordinal);
        properties->clockRateKhz = clockKhz;
        properties->multiprocessorCount = native.multiProcessorCount;
        return cudaSuccess;
    }
    int32_t resetDevice() override { return cudaDeviceReset(); }
    int32_t setDevice(int32_t ordinal) override { return cudaSetDevice(ordinal); }

    int32_t malloc(void **pointer, size_t bytes) override { return cudaMalloc(pointer, bytes); }
    int32_t free(void *pointer) override { return cudaFree(pointer); }
    int32_t memset(void *pointer, int32_t value, size_t bytes) override
    {
        return cudaMemset(pointer, value, bytes);
    }
    int32_t memcpy(void *destination, const void *source, size_t bytes, CudaCopyKind kind) override
    {
        return cudaMemcpy(destination, source, bytes, nativeKind(kind));
    }

    int32_t malloc3DArray(CudaArray **array, CudaExtent extent) override
    {
        // One 16-bit unsigned channel, matching what CudaArray promises. cudaArraySurfaceLoadStore
        // lets kernels write the array through a surface object.
        const cudaChannelFormatDesc channel = cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindUnsigned);
        cudaArray_t native = nullptr;
        const cudaError_t error = cudaMalloc3DArray(
            &native, &channel, make_cudaExtent(extent.width, extent.height, extent.depth), cudaArraySurfaceLoadStore);
        *array = error == cudaSuccess ? reinterpret_cast<CudaArray *>(native) : nullptr;
        return error;
    }
    int32_t freeArray(CudaArray *array) override { return cudaFreeArray(nativeArray(array)); }
    int32_t copyToArray(CudaArray *array, const uint16_t *host, CudaExtent extent) override
    {
        // The const is cast away only because cudaPitchedPtr holds a non-const pointer; a
        // host-to-array copy only reads from it.
        return copy3D(array, const_cast<uint16_t *>(host), extent, true);
    }
    int32_t copyFromArray(uint16_t *host, CudaArray *array, CudaExtent extent) override
    {
        return copy3D(array, host, extent, false);
    }

    int32_t createTextureObject(CudaTextureHandle *texture, CudaArray *array,
                                const CudaTextureDescription &description) override
    {
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = nativeArray(array);
        cudaTextureDesc native{};
        const cudaTextureAddressMode mode =
            description.addressing == CudaTextureDescription::Addressing::Border ? cudaAddressModeBorder
                                                                                  : cudaAddressModeClamp;
        // All three axes share one addressing mode. Border reads zero outside the array, and Clamp
        // repeats the edge voxel.
        native.addressMode[0] = native.addressMode[1] = native.addressMode[2] = mode;
        native.filterMode = description.filter == CudaTextureDescription::Filter::Linear ? cudaFilterModeLinear
                                                                                         : cudaFilterModePoint;
        // NormalisedFloat turns the 16-bit values into floats in [0, 1], the way
        // DeviceTexture::sample reads them. Element returns the stored value as it is.
        native.readMode = description.read == CudaTextureDescription::Read::NormalisedFloat
            ? cudaReadModeNormalizedFloat
            : cudaReadModeElementType;
        native.normalizedCoords = description.normalisedCoordinates ? 1 : 0;
        cudaTextureObject_t object = 0;
        const cudaError_t error = cudaCreateTextureObject(&object, &resource, &native, nullptr);
        *texture = error == cudaSuccess ? object : 0;
        return error;
    }
    int32_t destroyTextureObject(CudaTextureHandle texture) override { return cudaDestroyTextureObject(texture); }
    int32_t createSurfaceObject(CudaSurfaceHandle *surface, CudaArray *array) override
    {
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = nativeArray(array);
        cudaSurfaceObject_t object = 0;
        const cudaError_t error = cudaCreateSurfaceObject(&object, &resource);
        *surface = error == cudaSuccess ? object : 0;
        return error;
    }
    int32_t destroySurfaceObject(CudaSurfaceHandle surface) override { return cudaDestroySurfaceObject(surface); }

    int32_t launchKernel(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments) override
    {
        // Looked up by the descriptor's name. A kernel that no module listed fails as an invalid
        // device function, without any launch.
        const auto entry = m_entries.find(kernel.name);
        if (entry == m_entries.end())
            return cudaErrorInvalidDeviceFunction;
        // Default stream and no dynamic shared memory, as the CudaRuntime contract states.
        return cudaLaunchKernel(entry->second, grid, block, arguments, 0, nullptr);
    }
    int32_t copyToArraySlice(CudaArray *array, const uint16_t *source, CudaExtent slice, size_t z,
                             CudaCopyKind kind) override
    {
        cudaMemcpy3DParms parameters{};
        // One slice deep, written at depth z. The source rows lie 2 x width bytes apart, whether
        // they are on the host or in a device buffer, as kind says.
        parameters.extent = make_cudaExtent(slice.width, slice.height, 1);
        parameters.srcPtr = make_cudaPitchedPtr(const_cast<uint16_t *>(source), slice.width * 2, slice.width,
                                                slice.height);
        parameters.dstArray = nativeArray(array);
        parameters.dstPos = make_cudaPos(0, 0, z);
        parameters.kind = nativeKind(kind);
        return cudaMemcpy3D(&parameters);
    }
    int32_t deviceSynchronize() override { return cudaDeviceSynchronize(); }
    int32_t getLastError() override { return cudaGetLastError(); }
    int32_t setCacheConfig(const CudaKernel &kernel, int32_t preference) override
    {
        const auto entry = m_entries.find(kernel.name);
        if (entry == m_entries.end())
            return cudaErrorInvalidDeviceFunction;
        // The integer is passed straight through as cudaFuncCache, so preference 2 is
        // cudaFuncCachePreferL1.
        return cudaFuncSetCacheConfig(entry->second, static_cast<cudaFuncCache>(preference));
    }

    int32_t graphicsRegisterBuffer(CudaGraphicsResource **resource, uint32_t buffer, uint32_t flags) override
    {
        cudaGraphicsResource_t native = nullptr;
        const cudaError_t error = cudaGraphicsGLRegisterBuffer(&native, buffer, flags);
        *resource = error == cudaSuccess ? reinterpret_cast<CudaGraphicsResource *>(native) : nullptr;
        return error;
    }
    int32_t graphicsRegisterImage(CudaGraphicsResource **resource, uint32_t image, uint32_t target,
                                  uint32_t flags) override
    {
        cudaGraphicsResource_t native = nullptr;
        const cudaError_t error = cudaGraphicsGLRegisterImage(&native, image, target, flags);
        *resource = error == cudaSuccess ? reinterpret_cast<CudaGraphicsResource *>(native) : nullptr;
        return error;
    }
    int32_t graphicsUnregister(CudaGraphicsResource *resource) override
    {
        return cudaGraphicsUnregisterResource(nativeResource(resource));
    }
    int32_t graphicsMap(CudaGraphicsResource *resource) override
    {
        cudaGraphicsResource_t native = nativeResource(resource);
        // Maps one resource on the default stream. graphicsMappedPointer and graphicsMappedArray
        // are only valid between this call and graphicsUnmap.
        return cudaGraphicsMapResources(1, &native, nullptr);
    }
    int32_t graphicsUnmap(CudaGraphicsResource *resource) override
    {
        cudaGraphicsResource_t native = nativeResource(resource);
        return cudaGraphicsUnmapResources(1, &native, nullptr);
    }
    int32_t graphicsMappedPointer(void **pointer, size_t *bytes, CudaGraphicsResource *resource) override
    {
        return cudaGraphicsResourceGetMappedPointer(pointer, bytes, nativeResource(resource));
    }
    int32_t graphicsMappedArray(CudaMappedArray **array, CudaGraphicsResource *resource) override
    {
        cudaArray_t native = nullptr;
        const cudaError_t error = cudaGraphicsSubResourceGetMappedArray(&native, nativeResource(resource), 0, 0);
        *array = error == cudaSuccess ? reinterpret_cast<CudaMappedArray *>(native) : nullptr;
        return error;
    }
    int32_t copy2DFromArray(void *destination, size_t pitch, CudaMappedArray *array, size_t widthBytes,
                            size_t height, CudaCopyKind kind) override
    {
        // Reads from offset (0, 0) of the array. widthBytes counts bytes, not pixels, so a row of
        // 640 four-byte pixels needs 2560.
        return cudaMemcpy2DFromArray(destination, pitch, reinterpret_cast<cudaArray_const_t>(array), 0, 0,
                                     widthBytes, height, nativeKind(kind));
    }

private:
    // Kernel name to device entry, filled once in the constructor and only read afterwards.
    std::unordered_map<std::string, const void *> m_entries;
};

} // namespace

CudaRuntime *cudartRuntime()
{
    // Built on the first call, so the module tables are gathered once and every caller shares this
    // instance.
    static Cudart runtime;
    return &runtime;
}
