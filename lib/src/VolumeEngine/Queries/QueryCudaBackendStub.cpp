/*
 * Gives each of these CUDA query entry points a body that ignores its arguments, writes no output
 * and answers ZQ_DEVICE_ERROR, which the dispatching queries pass on to their callers.
 */
#include "VolumeEngine/Queries/QueryCudaBackend.h"

ZqResult zqCudaReadVisibleVoxels(ZqRenderer *, int32_t, int32_t, const float *, float, uint32_t *, const int32_t *,
                                 int64_t, bool)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaIntersectSection(ZqRenderer *, int32_t, int32_t, float, int32_t, const float *, float *)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaMipVoxel(ZqRenderer *, int32_t, int32_t, int32_t, const float *, const float *, float *)
{
    return ZQ_DEVICE_ERROR;
}

ZqResult zqCudaPointsOpacity(ZqRenderer *, int32_t, const float *, uint8_t *, int32_t, float)
{
    return ZQ_DEVICE_ERROR;
}

// zqFindNearestVisibleVoxels still frees its cell lists before it returns this.
ZqResult zqCudaNearestVisibleVoxels(ZqRenderer *, int32_t, ZqNearestCell *const *, const int32_t *, const float *,
                                    int32_t *, float *)
{
    return ZQ_DEVICE_ERROR;
}
