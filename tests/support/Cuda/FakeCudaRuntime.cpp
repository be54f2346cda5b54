/*
 * Emulates the CUDA runtime in host memory for tests. Device buffers are std::malloc blocks keyed
 * by address in m_buffers, 3D arrays are owned vectors of 16-bit values keyed by their own
 * address, and texture, surface and graphics objects are handles into maps. Armed trips make
 * chosen calls fail, and every failure goes through fail, which leaves the code for getLastError.
 * Each public method takes the recursive mutex before calling the private helpers, which do not
 * lock. Because the mutex is recursive, a kernel run by launchKernel can call texture or surface
 * on the same runtime while the launch still holds the lock.
 */
#include "FakeCudaRuntime.h"

#include <cstdlib>
#include <cstring>

namespace {

typedef std::lock_guard<std::recursive_mutex> Lock;

// Each element is a uint16_t, so an extent of 4 x 3 x 2 is 24 values and 48 bytes; malloc3DArray,
// freeArray and the whole-array copies all size by this.
size_t arrayBytes(CudaExtent extent)
{
    return extent.width * extent.height * extent.depth * 2;
}

bool sameExtent(CudaExtent a, CudaExtent b)
{
    return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

} // namespace

// Starts with 8 GiB of free memory, the same default that addDevice gives a device.
FakeCudaRuntime::FakeCudaRuntime() : m_freeMemory(size_t(8) << 30)
{
}

FakeCudaRuntime::~FakeCudaRuntime()
{
    // Only raw buffers need a manual free here; arrays, textures, surfaces and registrations are
    // released by their unique_ptrs.
    for (const auto &buffer : m_buffers)
        std::free(const_cast<uint8_t *>(buffer.first));
}

void FakeCudaRuntime::addDevice(const char *name, int32_t major, int32_t minor, int64_t memory)
{
    Lock lock(m_mutex);
    // Zero-initialising the properties together with copying at most size - 1 bytes keeps the name
    // null-terminated even when it is truncated.
    ZqCudaDeviceProperties properties{};
    std::strncpy(properties.name, name, sizeof(properties.name) - 1);
    properties.major = major;
    properties.minor = minor;
    properties.totalGlobalMemory = memory;
    properties.clockRateKhz = 1500000;
    properties.multiprocessorCount = 40;
    m_devices.push_back(properties);
}

void FakeCudaRuntime::addTuringDevice()
{
    addDevice("Fake Turing", 7, 5);
}

void FakeCudaRuntime::setDeviceCountError(int32_t error)
{
    Lock lock(m_mutex);
    m_deviceCountError = error;
}

void FakeCudaRuntime::setFreeMemory(size_t bytes)
{
    Lock lock(m_mutex);
    m_freeMemory = bytes;
}

void FakeCudaRuntime::failAllocationAt(int k)
{
    arm(m_allocationTrip, k);
}

void FakeCudaRuntime::failCopyAt(int k)
{
    arm(m_copyTrip, k);
}

void FakeCudaRuntime::failSynchronizeAt(int k)
{
    arm(m_synchronizeTrip, k);
}

void FakeCudaRuntime::failLaunchAt(int k)
{
    arm(m_launchTrip, k);
}

void FakeCudaRuntime::leavePendingError(int32_t error)
{
    Lock lock(m_mutex);
    m_pendingError = error;
}

size_t FakeCudaRuntime::usedMemory() const
{
    Lock lock(m_mutex);
    return m_used;
}

int FakeCudaRuntime::liveAllocations() const
{
    Lock lock(m_mutex);
    return int(m_buffers.size() + m_arrays.size());
}

int FakeCudaRuntime::liveObjects() const
{
    Lock lock(m_mutex);
    return int(m_textures.size() + m_surfaces.size());
}

std::vector<FakeCudaRuntime::Call> FakeCudaRuntime::calls() const
{
    Lock lock(m_mutex);
    return m_calls;
}

int FakeCudaRuntime::launches() const
{
    Lock lock(m_mutex);
    return m_launches;
}

int64_t FakeCudaRuntime::droppedSurfaceWrites() const
{
    Lock lock(m_mutex);
    return m_droppedSurfaceWrites;
}

std::vector<uint16_t> FakeCudaRuntime::arrayValues(const CudaArray *array) const
{
    Lock lock(m_mutex);
    const auto found = m_arrays.find(array);
    return found == m_arrays.end() ? std::vector<uint16_t>() : found->second->values;
}

int32_t FakeCudaRuntime::deviceCount(int32_t *count)
{
    Lock lock(m_mutex);
    log("deviceCount");
    // This error is returned directly rather than through fail, so getLastError does not report it
    // afterwards.
    if (m_deviceCountError)
        return m_deviceCountError;
    *count = int32_t(m_devices.size());
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties)
{
    Lock lock(m_mutex);
    log("deviceProperties");
    // Valid ordinals are 0 to count - 1, in the order the devices were added.
    if (ordinal < 0 || size_t(ordinal) >= m_devices.size())
        return fail(CUDA_ERROR_INVALID_VALUE);
    *properties = m_devices[size_t(ordinal)];
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::resetDevice()
{
    Lock lock(m_mutex);
    log("resetDevice");
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::setDevice(int32_t ordinal)
{
    Lock lock(m_mutex);
    // A failed call is logged with the device that was current before it, because the map has not
    // changed yet.
    if (ordinal < 0 || size_t(ordinal) >= m_devices.size()) {
        log("setDevice");
        return fail(CUDA_ERROR_INVALID_VALUE);
    }
    // The device is tracked per thread, so each test thread logs its calls against its own
    // setDevice.
    m_currentDevice[std::this_thread::get_id()] = ordinal;
    log("setDevice");
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::malloc(void **pointer, size_t bytes)
{
    Lock lock(m_mutex);
    log("malloc");
    *pointer = nullptr;
    // The trip is tested first, so an armed allocation is counted even when the memory check would
    // also refuse it.
    if (trips(m_allocationTrip) || !hasRoom(bytes))
        return fail(CUDA_ERROR_MEMORY_ALLOCATION);
    // A zero-byte request still gets a distinct non-null block, recorded with size 0, so it counts
    // as a live allocation but adds nothing to m_used.
    auto *memory = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (!memory)
        return fail(CUDA_ERROR_MEMORY_ALLOCATION);
    m_buffers[memory] = bytes;
    m_used += bytes;
    *pointer = memory;
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::free(void *pointer)
{
    Lock lock(m_mutex);
    log("free");
    // Freeing null succeeds, as it does for std::free.
    if (!pointer)
        return CUDA_SUCCESS;
    // Only a pointer exactly as malloc returned it is found; an interior pointer is refused.
    const auto found = m_buffers.find(static_cast<const uint8_t *>(pointer));
    if (found == m_buffers.end())
        return fail(CUDA_ERROR_INVALID_VALUE);
    m_used -= found->second;
    m_buffers.erase(found);
    std::free(pointer);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::memset(void *pointer, int32_t value, size_t bytes)
{
    Lock lock(m_mutex);
    log("memset");
    if (!insideBuffer(pointer, bytes))
        return fail(CUDA_ERROR_INVALID_VALUE);
    std::memset(pointer, value, bytes);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::memcpy(void *destination, const void *source, size_t bytes, CudaCopyKind kind)
{
    Lock lock(m_mutex);
    log("memcpy");
    if (trips(m_copyTrip))
        return fail(CUDA_ERROR_INVALID_VALUE);
    // Only the device sides of a copy are range-checked; a host pointer is used as given.
    const bool deviceSource = kind == CudaCopyKind::DeviceToHost || kind == CudaCopyKind::DeviceToDevice;
    const bool deviceDestination = kind == CudaCopyKind::HostToDevice || kind == CudaCopyKind::DeviceToDevice;
    if ((deviceSource && !insideBuffer(source, bytes)) || (deviceDestination && !insideBuffer(destination, bytes)))
        return fail(CUDA_ERROR_INVALID_VALUE);
    // memmove allows a device-to-device copy whose source and destination overlap.
    std::memmove(destination, source, bytes);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::malloc3DArray(CudaArray **array, CudaExtent extent)
{
    Lock lock(m_mutex);
    log("malloc3DArray");
    *array = nullptr;
    const size_t bytes = arrayBytes(extent);
    if (trips(m_allocationTrip) || !hasRoom(bytes))
        return fail(CUDA_ERROR_MEMORY_ALLOCATION);
    auto stored = std::make_unique<Array>();
    // A fresh device array holds whatever was there before.
    stored->values.assign(bytes / 2, 0xBEEF);
    stored->extent = extent;
    *array = reinterpret_cast<CudaArray *>(stored.get());
    m_arrays[*array] = std::move(stored);
    m_used += bytes;
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::freeArray(CudaArray *array)
{
    Lock lock(m_mutex);
    log("freeArray");
    const auto found = m_arrays.find(array);
    if (found == m_arrays.end())
        return fail(CUDA_ERROR_INVALID_VALUE);
    m_used -= arrayBytes(found->second->extent);
    m_arrays.erase(found);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::copyToArray(CudaArray *array, const uint16_t *host, CudaExtent extent)
{
    Lock lock(m_mutex);
    log("copyToArray");
    Array *stored = findArray(array);
    if (trips(m_copyTrip) || !stored || !sameExtent(stored->extent, extent))
        return fail(CUDA_ERROR_INVALID_VALUE);
    // The extent must match the array's exactly, so the copy always covers the whole array.
    std::memcpy(stored->values.data(), host, arrayBytes(extent));
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::copyToArraySlice(CudaArray *array, const uint16_t *source, CudaExtent slice, size_t z,
                                          CudaCopyKind kind)
{
    Lock lock(m_mutex);
    log("copyToArraySlice");
    Array *stored = findArray(array);
    const size_t area = slice.width * slice.height;
    // The slice must be one layer with the array's width and height. For example, on a 4 x 3 x 5
    // array, z = 2 writes values 24 to 35, which is 24 bytes.
    if (trips(m_copyTrip) || !stored || slice.depth != 1 || slice.width != stored->extent.width
        || slice.height != stored->extent.height || z >= stored->extent.depth
        || (kind == CudaCopyKind::DeviceToDevice && !insideBuffer(source, area * 2)))
        return fail(CUDA_ERROR_INVALID_VALUE);
    std::memcpy(stored->values.data() + z * area, source, area * 2);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::copyFromArray(uint16_t *host, CudaArray *array, CudaExtent extent)
{
    Lock lock(m_mutex);
    log("copyFromArray");
    Array *stored = findArray(array);
    if (trips(m_copyTrip) || !stored || !sameExtent(stored->extent, extent))
        return fail(CUDA_ERROR_INVALID_VALUE);
    std::memcpy(host, stored->values.data(), arrayBytes(extent));
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::createTextureObject(CudaTextureHandle *texture, CudaArray *array,
                                             const CudaTextureDescription &description)
{
    Lock lock(m_mutex);
    log("createTextureObject");
    *texture = 0;
    Array *stored = findArray(array);
    if (!stored)
        return fail(CUDA_ERROR_INVALID_VALUE);
    *texture = m_nextHandle++;
    // The texture reads the array's values in place, so later copies into the array show up
    // through it.
    m_textures[*texture] = std::make_unique<EmulatedTexture3D>(stored->values.data(), stored->extent, description);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::destroyTextureObject(CudaTextureHandle texture)
{
    Lock lock(m_mutex);
    log("destroyTextureObject");
    return m_textures.erase(texture) ? CUDA_SUCCESS : fail(CUDA_ERROR_INVALID_VALUE);
}

int32_t FakeCudaRuntime::createSurfaceObject(CudaSurfaceHandle *surface, CudaArray *array)
{
    Lock lock(m_mutex);
    log("createSurfaceObject");
    *surface = 0;
    Array *stored = findArray(array);
    if (!stored)
        return fail(CUDA_ERROR_INVALID_VALUE);
    *surface = m_nextHandle++;
    m_surfaces[*surface] = std::make_unique<EmulatedSurface3D>(stored->values.data(), stored->extent);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::destroySurfaceObject(CudaSurfaceHandle surface)
{
    Lock lock(m_mutex);
    log("destroySurfaceObject");
    const auto found = m_surfaces.find(surface);
    if (found == m_surfaces.end())
        return fail(CUDA_ERROR_INVALID_VALUE);
    // Writes outside the surface are added up here before it is destroyed, so droppedSurfaceWrites
    // still reports them afterwards.
    m_droppedSurfaceWrites += found->second->outOfBoundsCount();
    m_surfaces.erase(found);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::launchKernel(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments)
{
    Lock lock(m_mutex);
    // The kernel is logged before it is checked, so a refused launch still appears in calls().
    log(kernel.name);
    // The thread count is computed in 64 bits so that large block sizes cannot wrap before the
    // 1024 limit is tested.
    const uint64_t threads = uint64_t(block.x) * block.y * block.z;
    const bool badShape = grid.x == 0 || grid.y == 0 || grid.z == 0 || threads == 0 || threads > 1024;
    if (trips(m_launchTrip) || badShape)
        return fail(CUDA_ERROR_INVALID_CONFIGURATION);
    // Only launches that pass the checks are counted.
    ++m_launches;
    CudaThreadPosition position{};
    position.blockDim = block;
    position.gridDim = grid;
    // Blocks run one after another, and inside each block the threads run with x fastest. A grid
    // of (2,1,1) with blocks of (8,4,1) makes 64 cpuThread calls, all on this thread.
    for (unsigned bz = 0; bz < grid.z; ++bz)
        for (unsigned by = 0; by < grid.y; ++by)
            for (unsigned bx = 0; bx < grid.x; ++bx)
                for (unsigned tz = 0; tz < block.z; ++tz)
                    for (unsigned ty = 0; ty < block.y; ++ty)
                        for (unsigned tx = 0; tx < block.x; ++tx) {
                            position.blockIdx = make_uint3(bx, by, bz);
                            position.threadIdx = make_uint3(tx, ty, tz);
                            kernel.cpuThread(position, arguments, *this);
                        }
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::deviceSynchronize()
{
    Lock lock(m_mutex);
    log("deviceSynchronize");
    // The only way this call fails is an armed trip.
    if (trips(m_synchronizeTrip))
        return fail(CUDA_ERROR_INVALID_VALUE);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::setCacheConfig(const CudaKernel &kernel, int32_t preference)
{
    Lock lock(m_mutex);
    log(std::string("setCacheConfig ") + kernel.name + " " + std::to_string(preference));
    return CUDA_SUCCESS;
}

uint32_t FakeCudaRuntime::addGLBuffer(std::vector<uint8_t> bytes)
{
    Lock lock(m_mutex);
    // Buffers and images share one name counter starting at 1.
    const uint32_t name = m_nextGLName++;
    // A target of 0 marks a buffer object, which is why graphicsRegisterBuffer passes 0.
    m_glObjects[name] = GLObject{0, 0, 0, 0, std::move(bytes)};
    return name;
}

uint32_t FakeCudaRuntime::addGLImage(uint32_t target, int32_t width, int32_t height, int32_t bytesPerPixel,
                                     std::vector<uint8_t> pixels)
{
    Lock lock(m_mutex);
    const uint32_t name = m_nextGLName++;
    // The pixels are resized to width x height x bytesPerPixel, padding with zeros or cutting off
    // the excess.
    pixels.resize(size_t(width) * height * bytesPerPixel);
    m_glObjects[name] = GLObject{target, width, height, bytesPerPixel, std::move(pixels)};
    return name;
}

std::vector<uint8_t> &FakeCudaRuntime::glObject(uint32_t name)
{
    Lock lock(m_mutex);
    // at throws std::out_of_range for a name that was never added.
    return m_glObjects.at(name).bytes;
}

int FakeCudaRuntime::liveGraphicsResources() const
{
    Lock lock(m_mutex);
    return int(m_registrations.size());
}

int FakeCudaRuntime::mappedGraphicsResources() const
{
    Lock lock(m_mutex);
    int mapped = 0;
    for (const auto &r : m_registrations)
        mapped += r.second->mapped ? 1 : 0;
    return mapped;
}

void FakeCudaRuntime::failRegistrationAt(int k)
{
    arm(m_registrationTrip, k);
}

int32_t FakeCudaRuntime::graphicsRegisterBuffer(CudaGraphicsResource **resource, uint32_t buffer, uint32_t)
{
    Lock lock(m_mutex);
    // The flags argument is not used, so registration does not depend on it.
    log("graphicsRegisterBuffer " + std::to_string(buffer));
    return registerObject(resource, buffer, 0);
}

int32_t FakeCudaRuntime::graphicsRegisterImage(CudaGraphicsResource **resource, uint32_t image, uint32_t target,
                                               uint32_t)
{
    Lock lock(m_mutex);
    log("graphicsRegisterImage " + std::to_string(image) + " " + std::to_string(target));
    return registerObject(resource, image, target);
}

int32_t FakeCudaRuntime::graphicsUnregister(CudaGraphicsResource *resource)
{
    Lock lock(m_mutex);
    log("graphicsUnregister");
    // A mapped resource stays registered: the caller must unmap it first.
    const Registration *registration = findRegistration(resource);
    if (!registration || registration->mapped)
        return fail(CUDA_ERROR_INVALID_VALUE);
    m_registrations.erase(resource);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::graphicsMap(CudaGraphicsResource *resource)
{
    Lock lock(m_mutex);
    log("graphicsMap");
    return setMapped(resource, true);
}

int32_t FakeCudaRuntime::graphicsUnmap(CudaGraphicsResource *resource)
{
    Lock lock(m_mutex);
    log("graphicsUnmap");
    return setMapped(resource, false);
}

// Outputs are cleared first so that a failed call leaves a null pointer and zero bytes.
int32_t FakeCudaRuntime::graphicsMappedPointer(void **pointer, size_t *bytes, CudaGraphicsResource *resource)
{
    Lock lock(m_mutex);
    log("graphicsMappedPointer");
    constexpr int32_t notMappedAsPointer = 213;
    *pointer = nullptr;
    *bytes = 0;
    const Registration *registration = findRegistration(resource);
    if (!registration || !registration->mapped)
        return fail(CUDA_ERROR_INVALID_VALUE);
    if (registration->image)
        return fail(notMappedAsPointer);
    // The pointer is the object's own byte vector, so kernel writes land in the bytes that
    // glObject returns.
    std::vector<uint8_t> &storage = m_glObjects.at(registration->name).bytes;
    *pointer = storage.data();
    *bytes = storage.size();
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::graphicsMappedArray(CudaMappedArray **array, CudaGraphicsResource *resource)
{
    Lock lock(m_mutex);
    log("graphicsMappedArray");
    constexpr int32_t notMappedAsArray = 212;
    *array = nullptr;
    const Registration *registration = findRegistration(resource);
    if (!registration || !registration->mapped)
        return fail(CUDA_ERROR_INVALID_VALUE);
    if (!registration->image)
        return fail(notMappedAsArray);
    *array = reinterpret_cast<CudaMappedArray *>(&m_glObjects.at(registration->name));
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::copy2DFromArray(void *destination, size_t pitch, CudaMappedArray *array,
                                         size_t widthBytes, size_t height, CudaCopyKind kind)
{
    Lock lock(m_mutex);
    log("copy2DFromArray");
    const auto *image = reinterpret_cast<const GLObject *>(array);
    bool known = false;
    // The handle is accepted only when it is the address of some GL object, found by a linear
    // scan.
    for (const auto &object : m_glObjects)
        known = known || &object.second == image;
    // Refusing height 0 here keeps height - 1 below from wrapping.
    if (trips(m_copyTrip) || !known || height == 0)
        return fail(CUDA_ERROR_INVALID_VALUE);
    // row is the image's own row stride, while pitch is the destination's stride.
    const size_t row = size_t(image->width) * image->bytesPerPixel;
    const bool deviceDestination = kind == CudaCopyKind::DeviceToDevice;
    // For a device destination the last byte touched is pitch * (height - 1) + widthBytes; with
    // pitch 256, widthBytes 200 and height 3, that is 712 bytes.
    if (widthBytes > row || widthBytes > pitch || height > size_t(image->height)
        || (deviceDestination && !insideBuffer(destination, pitch * (height - 1) + widthBytes)))
        return fail(CUDA_ERROR_INVALID_VALUE);
    for (size_t y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t *>(destination) + pitch * y, image->bytes.data() + row * y, widthBytes);
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::getLastError()
{
    Lock lock(m_mutex);
    log("getLastError");
    // The error is read and then cleared, so a second call answers success until something fails
    // again.
    const int32_t error = m_pendingError;
    m_pendingError = CUDA_SUCCESS;
    return error;
}

const EmulatedTexture3D *FakeCudaRuntime::texture(CudaTextureHandle handle) const
{
    Lock lock(m_mutex);
    const auto found = m_textures.find(handle);
    return found == m_textures.end() ? nullptr : found->second.get();
}

EmulatedSurface3D *FakeCudaRuntime::surface(CudaSurfaceHandle handle)
{
    Lock lock(m_mutex);
    const auto found = m_surfaces.find(handle);
    return found == m_surfaces.end() ? nullptr : found->second.get();
}

void FakeCudaRuntime::arm(Trip &trip, int k)
{
    Lock lock(m_mutex);
    // Re-arming also resets the count, so k counts from this call; k of 0 or less disarms.
    trip.at = k;
    trip.seen = 0;
}

bool FakeCudaRuntime::trips(Trip &trip)
{
    // Calls are counted only while the trip is armed. With failCopyAt(2), the first copy sees 1
    // and passes; the second sees 2, fails and disarms.
    if (trip.at <= 0 || ++trip.seen != trip.at)
        return false;
    trip.at = 0;
    return true;
}

void FakeCudaRuntime::log(const std::string &name)
{
    // A thread that never called setDevice is logged as device 0.
    const auto current = m_currentDevice.find(std::this_thread::get_id());
    m_calls.push_back({name, current == m_currentDevice.end() ? 0 : current->second});
}

bool FakeCudaRuntime::hasRoom(size_t bytes) const
{
    // Written this way to avoid an unsigned wrap. With 8 GiB free and 7 GiB used, a 2 GiB request
    // fails because 7 > 8 - 2.
    return bytes <= m_freeMemory && m_used <= m_freeMemory - bytes;
}

bool FakeCudaRuntime::insideBuffer(const void *pointer, size_t bytes) const
{
    // A mapped graphics buffer counts as device memory, so copies into or out of it pass the
    // checks.
    if (insideMappedBuffer(pointer, bytes))
        return true;
    const auto *p = static_cast<const uint8_t *>(pointer);
    // upper_bound finds the first buffer that starts after p, and stepping back gives the one
    // starting at or before it. A buffer at 1000 of 256 bytes holds p = 1100 for up to 156 bytes.
    auto found = m_buffers.upper_bound(p);
    if (found == m_buffers.begin())
        return false;
    --found;
    return p >= found->first && p + bytes <= found->first + found->second;
}

int32_t FakeCudaRuntime::setMapped(CudaGraphicsResource *resource, bool mapped)
{
    constexpr int32_t alreadyMapped = 208, notMapped = 211;
    Registration *registration = findRegistration(resource);
    if (!registration)
        return fail(CUDA_ERROR_INVALID_VALUE);
    // Mapping twice or unmapping twice is refused with its own code, and the state is left
    // unchanged.
    if (registration->mapped == mapped)
        return fail(mapped ? alreadyMapped : notMapped);
    registration->mapped = mapped;
    return CUDA_SUCCESS;
}

int32_t FakeCudaRuntime::registerObject(CudaGraphicsResource **resource, uint32_t name, uint32_t target)
{
    *resource = nullptr;
    const auto found = m_glObjects.find(name);
    // The target must equal the object's own, so a buffer cannot be registered as an image or an
    // image as a buffer, and a wrong image target is refused as well.
    if (trips(m_registrationTrip) || found == m_glObjects.end() || found->second.target != target)
        return fail(CUDA_ERROR_INVALID_VALUE);
    // A registration starts unmapped; image is set from the target being nonzero.
    auto registration = std::make_unique<Registration>(Registration{name, target != 0, false});
    *resource = reinterpret_cast<CudaGraphicsResource *>(registration.get());
    m_registrations[*resource] = std::move(registration);
    return CUDA_SUCCESS;
}

bool FakeCudaRuntime::insideMappedBuffer(const void *pointer, size_t bytes) const
{
    const auto *p = static_cast<const uint8_t *>(pointer);
    for (const auto &r : m_registrations) {
        // Image registrations and unmapped buffers are skipped, so only a currently mapped buffer
        // widens the device range.
        if (!r.second->mapped || r.second->image)
            continue;
        const std::vector<uint8_t> &storage = m_glObjects.at(r.second->name).bytes;
        if (p >= storage.data() && p + bytes <= storage.data() + storage.size())
            return true;
    }
    return false;
}

FakeCudaRuntime::Registration *FakeCudaRuntime::findRegistration(CudaGraphicsResource *resource)
{
    const auto found = m_registrations.find(resource);
    return found == m_registrations.end() ? nullptr : found->second.get();
}

FakeCudaRuntime::Array *FakeCudaRuntime::findArray(const CudaArray *array)
{
    const auto found = m_arrays.find(array);
    return found == m_arrays.end() ? nullptr : found->second.get();
}

int32_t FakeCudaRuntime::fail(int32_t error)
{
    // Like the runtime, a failed call also leaves its error as the last one.
    m_pendingError = error;
    return error;
}
