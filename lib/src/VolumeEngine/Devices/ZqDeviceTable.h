#pragma once

#include "CudaHost/Runtime/CudaRuntime.h"

#include <string>
#include <vector>

// The render devices found through one CUDA runtime. The process builds one
// on its first device query.
class ZqDeviceTable
{
public:
    // Oldest compute capability the built kernels run on.
    static constexpr int32_t minimumMajor = 7;
    static constexpr int32_t minimumMinor = 5;

    explicit ZqDeviceTable(CudaRuntime *runtime);

    int32_t count() const;
    int32_t cudaCount() const;
    int32_t type(int32_t device) const;
    int64_t memory(int32_t device) const;
    int32_t name(int32_t device, char *buffer, int32_t length) const;
    int32_t description(int32_t device, char *buffer, int32_t length) const;
    double performance(int32_t device) const;
    int32_t cudaOrdinal(int32_t k) const;
    int32_t renderDeviceCudaOrdinal(int32_t device) const;

    static int32_t coresPerMultiprocessor(int32_t major, int32_t minor);
    static double power(const ZqCudaDeviceProperties &properties);

private:
    struct CudaDevice
    {
        int32_t ordinal;
        std::string name;
        int64_t memory;
        double power;
    };

    const CudaDevice *cudaDevice(int32_t device) const;

    std::vector<CudaDevice> m_cuda;
};
