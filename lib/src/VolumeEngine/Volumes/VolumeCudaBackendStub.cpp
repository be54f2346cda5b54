#include "VolumeEngine/Volumes/VolumeCudaBackend.h"

ZqResult zqCudaVolumeHistogram(const ZqVolume *, uint32_t *, int64_t, int64_t, const uint32_t *)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaIsosurfaceVertices(const ZqVolume *, const float *, int32_t, float *, const int32_t *, int64_t,
                                  const uint32_t *, int32_t, float)
{
    return ZQ_DEVICE_ERROR;
}
void *zqCudaCopyBitmapToDevice(const ZqVolume *, const uint32_t *) { return nullptr; }
void zqCudaFreeDeviceBitmap(void *) {}
