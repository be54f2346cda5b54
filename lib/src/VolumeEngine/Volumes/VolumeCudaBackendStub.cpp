#include "VolumeEngine/Volumes/VolumeCudaBackend.h"

ZqResult zqCudaAddVolumeSlice(ZqVolume *, const void *, int32_t)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaIsosurfaceVertices(const ZqVolume *, const float *, int32_t, float *, const int32_t *, int64_t,
                                  const uint32_t *, int32_t, float)
{
    return ZQ_DEVICE_ERROR;
}
