#include "VolumeEngine/Queries/QueryCudaBackend.h"

ZqResult zqCudaReadVisibleVoxels(ZqRenderer *, int32_t, int32_t, const float *, float, uint32_t *, const int32_t *,
                                 int64_t, bool)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaVoxelsStatistics(const uint32_t *, const ZqVolume *, const int32_t *, int64_t, const float *, float,
                                VoxelsStatistics *)
{
    return ZQ_DEVICE_ERROR;
}
