/*
 * Both CUDA slice entry points ignore every argument and return ZQ_DEVICE_ERROR, which cutPlane
 * and zqGetCurvedSlice return unchanged without converting any output.
 */
#include "VolumeEngine/Slices/SliceBackend.h"

ZqResult zqCudaGetSlice(const ZqVolume *, const ZqMaskBricks *, const double *, const double *, const double *,
                        int32_t, int32_t, int32_t, float, int32_t, float, uint16_t *)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaGetCurvedSlice(const ZqVolume *, const ZqMaskBricks *, const float *, float, float, float, int32_t,
                              int32_t, int32_t, float, uint16_t *)
{
    return ZQ_DEVICE_ERROR;
}
