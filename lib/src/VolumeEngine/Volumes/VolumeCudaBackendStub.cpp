/*
 * Adding a slice to a CUDA volume here only returns ZQ_DEVICE_ERROR.
 */
#include "VolumeEngine/Volumes/VolumeCudaBackend.h"

ZqResult zqCudaAddVolumeSlice(ZqVolume *, const void *, int32_t)
{
    return ZQ_DEVICE_ERROR;
}
