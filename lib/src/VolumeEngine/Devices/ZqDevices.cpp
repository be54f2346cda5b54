#include "VolumeEngine/Devices/ZqDevices.h"

#include "VolumeEngine/Devices/ZqCudaRuntime.h"
#include "VolumeEngine/Devices/ZqDeviceTable.h"

#include <atomic>

namespace {

// Reports no device: the runtime until the CUDA build binds the real one.
class AbsentCudaRuntime : public ZqCudaRuntime
{
public:
    int32_t deviceCount(int32_t *count) override
    {
        *count = 0;
        return 0;
    }
    int32_t deviceProperties(int32_t, ZqCudaDeviceProperties *) override { return 1; }
    int32_t resetDevice() override { return 0; }
};

std::atomic<ZqCudaRuntime *> boundRuntime{nullptr};

// Built once, by whichever thread asks first.
const ZqDeviceTable &table()
{
    static const ZqDeviceTable devices(zqCudaRuntime());
    return devices;
}

} // namespace

ZqCudaRuntime *zqCudaRuntime()
{
    static AbsentCudaRuntime absent;
    ZqCudaRuntime *const runtime = boundRuntime.load();
    return runtime ? runtime : &absent;
}

void zqSetCudaRuntime(ZqCudaRuntime *runtime)
{
    boundRuntime.store(runtime);
}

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
    ZqCudaDeviceProperties properties{};
    if (zqCudaRuntime()->deviceProperties(ordinal, &properties) != 0)
        return 0.0;
    return ZqDeviceTable::power(properties);
}
