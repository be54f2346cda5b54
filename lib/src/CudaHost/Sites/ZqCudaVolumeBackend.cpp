#include "VolumeEngine/Volumes/VolumeCudaBackend.h"

#include "CudaHost/Sites/ZqCudaMeasures.h"

#include <limits>

ZqResult zqCudaVolumeHistogram(const ZqVolume *volume, uint32_t *counts, int64_t from, int64_t to,
                               const uint32_t *bitmap)
{
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    if (from < lowest || to > highest)
        return ZQ_BAD_VALUE;
    return zqCudaGetHistogram(volume, counts, int32_t(from), int32_t(to), bitmap);
}

void *zqCudaCopyBitmapToDevice(const ZqVolume *volume, const uint32_t *words)
{
    return zqCudaCopyWordsToDevice(volume, words);
}

void zqCudaFreeDeviceBitmap(void *address)
{
    zqCudaFree(address);
}
