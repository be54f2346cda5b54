#pragma once

#include "CudaHost/Emulation/EmulatedSurface3D.h"
#include "CudaHost/Emulation/EmulatedTexture3D.h"
#include "CudaHost/Runtime/CudaKernel.h"
#include "CudaHost/Runtime/CudaRuntime.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A CUDA runtime in host memory for tests: device buffers and arrays are
// host allocations that are counted, chosen calls fail on request, and
// kernels run on the CPU block by block, thread by thread.
class FakeCudaRuntime : public CudaRuntime, public CudaCpuResources
{
public:
    // One call as the fake saw it, with the device current on the calling thread.
    struct Call
    {
        std::string name;
        int32_t device;
    };

    FakeCudaRuntime();
    ~FakeCudaRuntime() override;

    void addDevice(const char *name, int32_t major, int32_t minor, int64_t memory = int64_t(8) << 30);
    // A compute capability 7.5 device, the oldest the kernels run on.
    void addTuringDevice();
    // deviceCount answers this error (35: no driver) instead of the devices.
    void setDeviceCountError(int32_t error);
    // Allocations fail once they would use more than this.
    void setFreeMemory(size_t bytes);
    // The k-th allocation (buffers and arrays), copy or synchronisation from
    // now on fails; 0 disarms.
    void failAllocationAt(int k);
    void failCopyAt(int k);
    void failSynchronizeAt(int k);
    // The k-th launch from now on is refused as a bad configuration.
    void failLaunchAt(int k);
    // Leaves an error pending, as an earlier unchecked failure would.
    void leavePendingError(int32_t error);

    // Buffers and arrays not freed.
    int liveAllocations() const;
    // Bytes held by those buffers and arrays.
    size_t usedMemory() const;
    // Texture and surface objects not destroyed.
    int liveObjects() const;
    std::vector<Call> calls() const;
    int launches() const;
    // Surface writes outside their array, of surfaces already destroyed; a
    // device would have trapped on them.
    int64_t droppedSurfaceWrites() const;
    // The stored values of an array, x fastest.
    std::vector<uint16_t> arrayValues(const CudaArray *array) const;

    // OpenGL objects of a context the test draws into, held as host bytes:
    // a buffer object, or an image (target 36161 renderbuffer, 3553 2D
    // texture) of width x height pixels of bytesPerPixel. Answers its name.
    uint32_t addGLBuffer(std::vector<uint8_t> bytes);
    uint32_t addGLImage(uint32_t target, int32_t width, int32_t height, int32_t bytesPerPixel,
                        std::vector<uint8_t> pixels);
    // An object's bytes, for the test to draw into between frames.
    std::vector<uint8_t> &glObject(uint32_t name);
    // Registrations not undone, and of those the ones mapped.
    int liveGraphicsResources() const;
    int mappedGraphicsResources() const;
    // The k-th registration from now on fails.
    void failRegistrationAt(int k);

    int32_t deviceCount(int32_t *count) override;
    int32_t deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties) override;
    int32_t resetDevice() override;
    int32_t setDevice(int32_t ordinal) override;
    int32_t malloc(void **pointer, size_t bytes) override;
    int32_t free(void *pointer) override;
    int32_t memset(void *pointer, int32_t value, size_t bytes) override;
    int32_t memcpy(void *destination, const void *source, size_t bytes, CudaCopyKind kind) override;
    int32_t malloc3DArray(CudaArray **array, CudaExtent extent) override;
    int32_t freeArray(CudaArray *array) override;
    int32_t copyToArray(CudaArray *array, const uint16_t *host, CudaExtent extent) override;
    int32_t copyFromArray(uint16_t *host, CudaArray *array, CudaExtent extent) override;
    int32_t copyToArraySlice(CudaArray *array, const uint16_t *source, CudaExtent slice, size_t z,
                             CudaCopyKind kind) override;
    int32_t createTextureObject(CudaTextureHandle *texture, CudaArray *array,
                                const CudaTextureDescription &description) override;
    int32_t destroyTextureObject(CudaTextureHandle texture) override;
    int32_t createSurfaceObject(CudaSurfaceHandle *surface, CudaArray *array) override;
    int32_t destroySurfaceObject(CudaSurfaceHandle surface) override;
    int32_t launchKernel(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments) override;
    int32_t deviceSynchronize() override;
    int32_t getLastError() override;
    // Logged as "setCacheConfig <kernel> <preference>".
    int32_t setCacheConfig(const CudaKernel &kernel, int32_t preference) override;
    // Logged as "graphicsRegisterBuffer <name>" and "graphicsRegisterImage <name> <target>".
    int32_t graphicsRegisterBuffer(CudaGraphicsResource **resource, uint32_t buffer, uint32_t flags) override;
    int32_t graphicsRegisterImage(CudaGraphicsResource **resource, uint32_t image, uint32_t target,
                                  uint32_t flags) override;
    int32_t graphicsUnregister(CudaGraphicsResource *resource) override;
    int32_t graphicsMap(CudaGraphicsResource *resource) override;
    int32_t graphicsUnmap(CudaGraphicsResource *resource) override;
    int32_t graphicsMappedPointer(void **pointer, size_t *bytes, CudaGraphicsResource *resource) override;
    int32_t graphicsMappedArray(CudaMappedArray **array, CudaGraphicsResource *resource) override;
    int32_t copy2DFromArray(void *destination, size_t pitch, CudaMappedArray *array, size_t widthBytes,
                            size_t height, CudaCopyKind kind) override;

    const EmulatedTexture3D *texture(CudaTextureHandle handle) const override;
    EmulatedSurface3D *surface(CudaSurfaceHandle handle) override;

private:
    struct Array
    {
        std::vector<uint16_t> values;
        CudaExtent extent;
    };

    struct GLObject
    {
        uint32_t target; // 0 for a buffer object
        int32_t width;
        int32_t height;
        int32_t bytesPerPixel;
        std::vector<uint8_t> bytes;
    };

    struct Registration
    {
        uint32_t name;
        bool image;
        bool mapped;
    };

    // The k-th call of one kind, counted from arming, fails.
    struct Trip
    {
        int at = 0;
        int seen = 0;
    };

    void arm(Trip &trip, int k);
    // Counts a call of the trip's kind; true when this one fails.
    static bool trips(Trip &trip);
    void log(const std::string &name);
    bool hasRoom(size_t bytes) const;
    // Whether [pointer, pointer + bytes) lies inside one live buffer.
    bool insideBuffer(const void *pointer, size_t bytes) const;
    Array *findArray(const CudaArray *array);
    Registration *findRegistration(CudaGraphicsResource *resource);
    // A registration of the object named name with the given target (0 for
    // a buffer object), refused for an unknown name or another target.
    int32_t registerObject(CudaGraphicsResource **resource, uint32_t name, uint32_t target);
    // Maps or unmaps; refused when it already is so.
    int32_t setMapped(CudaGraphicsResource *resource, bool mapped);
    // Whether [pointer, pointer + bytes) lies inside a mapped buffer object.
    bool insideMappedBuffer(const void *pointer, size_t bytes) const;
    int32_t fail(int32_t error);

    mutable std::recursive_mutex m_mutex;
    std::vector<ZqCudaDeviceProperties> m_devices;
    int32_t m_deviceCountError = 0;
    size_t m_freeMemory;
    size_t m_used = 0;
    std::map<const uint8_t *, size_t> m_buffers;
    std::map<const CudaArray *, std::unique_ptr<Array>> m_arrays;
    std::map<CudaTextureHandle, std::unique_ptr<EmulatedTexture3D>> m_textures;
    std::map<CudaSurfaceHandle, std::unique_ptr<EmulatedSurface3D>> m_surfaces;
    CudaTextureHandle m_nextHandle = 1;
    Trip m_allocationTrip;
    Trip m_copyTrip;
    Trip m_synchronizeTrip;
    Trip m_launchTrip;
    Trip m_registrationTrip;
    std::map<uint32_t, GLObject> m_glObjects;
    uint32_t m_nextGLName = 1;
    std::map<CudaGraphicsResource *, std::unique_ptr<Registration>> m_registrations;
    int m_launches = 0;
    int64_t m_droppedSurfaceWrites = 0;
    int32_t m_pendingError = 0;
    std::map<std::thread::id, int32_t> m_currentDevice;
    std::vector<Call> m_calls;
};
