/*
 * Adapts the volume engine's CUDA backend entry points to the CUDA site functions, forwarding each
 * call and reordering arguments where the site's signature differs.
 */
#include "VolumeEngine/Volumes/VolumeCudaBackend.h"

#include "CudaHost/Sites/ZqCudaMeasures.h"
#include "CudaHost/Sites/ZqCudaQueries.h"

#include <limits>

ZqResult zqCudaVolumeHistogram(const ZqVolume *volume, uint32_t *counts, int64_t from, int64_t to,
                               const uint32_t *bitmap)
{
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    // The bounds are 64-bit here but 32-bit at the site. A range reaching outside int32 is refused
    // rather than truncated by the casts below.
    if (from < lowest || to > highest)
        return ZQ_BAD_VALUE;
    return zqCudaGetHistogram(volume, counts, int32_t(from), int32_t(to), bitmap);
}

ZqResult zqCudaIsosurfaceVertices(const ZqVolume *volume, const float *storedLevels, int32_t levelCount,
                                  float *vertices, const int32_t *box, int64_t pitch, const uint32_t *bitmap,
                                  int32_t vertexCount, float margin)
{
    // bitmap moves ahead of box, and vertices moves after pitch, in the site's argument order.
    return zqCudaGetIsosurfaceVertices(volume, storedLevels, levelCount, bitmap, box, pitch, vertices, vertexCount,
                                       margin);
}

void *zqCudaCopyBitmapToDevice(const ZqVolume *volume, const uint32_t *words)
{
    return zqCudaCopyWordsToDevice(volume, words);
}

void zqCudaFreeDeviceBitmap(void *address)
{
    zqCudaFree(address);
}
