/*
 * Process-wide C entry points for device queries. Most of them forward to one lazily built
 * ZqDeviceTable. The table reads the runtime that zqCudaRuntime returns at the first query, so a
 * runtime bound later is not seen by it. zqShutdown and zqCudaDevicePower call the current runtime
 * directly instead.
 */
#include "VolumeEngine/Devices/ZqDevices.h"

#include "CudaHost/Runtime/CudaRuntime.h"
#include "VolumeEngine/Devices/ZqDeviceTable.h"

namespace {

// Built once, by whichever thread asks first.
const ZqDeviceTable &table()
{
    // A function-local static is initialised exactly once by C++, even when first calls run
    // concurrently.
    static const ZqDeviceTable devices(zqCudaRuntime());
    return devices;
}

} // namespace

int32_t zqGetRenderDeviceCount()
{
    return table().count();
}

int32_t zqGetRenderDeviceType(int32_t device)
{
    return table().type(device);
}

int64_t zqGetRenderDeviceMemory(int32_t device)
{
    return table().memory(device);
}

int32_t zqGetRenderDeviceName(int32_t device, char *buffer, int32_t length)
{
    return table().name(device, buffer, length);
}

int32_t zqGetRenderDeviceDescription(int32_t device, char *buffer, int32_t length)
{
    return table().description(device, buffer, length);
}

int32_t zqGetRenderDeviceDriverVersion(int32_t, char *)
{
    return 0;
}

double zqGetRenderDevicePerformance(int32_t device)
{
    return table().performance(device);
}

void zqShutdown()
{
    // The table stays: a late query still gets the answers it got before.
    zqCudaRuntime()->resetDevice();
}

int32_t zqGetCudaDeviceCount()
{
    return table().cudaCount();
}

int32_t zqGetCudaDeviceOrdinal(int32_t k)
{
    return table().cudaOrdinal(k);
}

int32_t zqGetRenderDeviceCudaOrdinal(int32_t device)
{
    return table().renderDeviceCudaOrdinal(device);
}

ZqResult zqDispatchableDevice(int32_t device)
{
    // type() returns 0 for an index that names no device, which lands in the default branch.
    switch (zqGetRenderDeviceType(device)) {
    case ZQ_DEVICE_SOFTWARE:
    case ZQ_DEVICE_CUDA:
        return ZQ_OK;
    case ZQ_DEVICE_OPENCL:
    case ZQ_DEVICE_METAL:
        return ZQ_NOT_IMPLEMENTED;
    default:
        return ZQ_BAD_VALUE;
    }
}

int32_t zqCudaCoresPerMultiprocessor(int32_t major, int32_t minor)
{
    return ZqDeviceTable::coresPerMultiprocessor(major, minor);
}

double zqCudaDevicePower(int32_t ordinal)
{
    // This reads the runtime directly, so it also reports devices that the table dropped for low
    // compute capability.
    ZqCudaDeviceProperties properties{};
    if (zqCudaRuntime()->deviceProperties(ordinal, &properties) != 0)
        return 0.0;
    return ZqDeviceTable::power(properties);
}
