#pragma once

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

// The part of the CUDA runtime that device enumeration uses. Results are the
// runtime's error codes, 0 for success. The CUDA build binds the real runtime;
// tests install fakes.
class ZqCudaRuntime
{
public:
    virtual ~ZqCudaRuntime() = default;
    virtual int32_t deviceCount(int32_t *count) = 0;
    virtual int32_t deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties) = 0;
    virtual int32_t resetDevice() = 0;
};

// The runtime in use; without a CUDA build one that reports no device.
ZqCudaRuntime *zqCudaRuntime();
// Binds a runtime; only before the first device query counts.
void zqSetCudaRuntime(ZqCudaRuntime *runtime);
