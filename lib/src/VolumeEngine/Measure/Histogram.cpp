/*
 * Counts voxel values of a software volume into the caller's histogram, optionally only where a
 * whole-volume bitmap has its bit set. The slices are split into chunks run by the volume's thread
 * pool. Each chunk fills its own full table of 65536 stored values, so no two chunks write the
 * same counter. The tables are then summed into the caller's range. CUDA volumes take the device
 * path, and OpenCL and Metal are refused.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Measure/ZqMeasure.h"

#include "VolumeEngine/Measure/RowRunScan.h"
#include "VolumeEngine/Volumes/VolumeCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t storedValueCount = 65536;

struct HistogramJob
{
    const ZqVolume *volume;
    const uint32_t *bitmap;
    uint32_t *tables;
};

int32_t countSlices(ZqParallelJob *job)
{
    const auto *h = static_cast<const HistogramJob *>(job->userData);
    const ZqVolume *v = h->volume;
    uint32_t *table = h->tables + job->chunkIndex * storedValueCount;
    const int64_t *xOffsets = v->offsets[0];
    RowRunScan runs(v->size[0]);
    for (int64_t z = job->first; z <= job->last; ++z) {
        for (int32_t y = 0; y < v->size[1]; ++y) {
            const uint8_t *row = v->voxels + v->offsets[1][y] + v->offsets[2][z];
            auto countRange = [&](int32_t from, int32_t to) {
                for (int32_t x = from; x <= to; ++x)
                    ++table[*reinterpret_cast<const uint16_t *>(row + xOffsets[x])];
            };
            if (!h->bitmap) {
                countRange(0, v->size[0] - 1);
                continue;
            }
            // The histogram's bitmap selects: set bits are counted.
            const int64_t rowIndex = z * v->size[1] + y;
            // The bitmap covers the whole volume, with maskWordsPerRow words per row and rows
            // ordered by slice, then by row.
            runs.scan(h->bitmap + rowIndex * v->maskWordsPerRow, 0, v->size[0]);
            runs.forEachRun(true, countRange);
        }
    }
    return 0;
}

} // namespace

ZqResult zqGetVolumeHistogram(const ZqVolume *volume, uint32_t *counts, int32_t lowest, int32_t highest)
{
    return zqGetVolumeHistogramMasked(volume, counts, lowest, highest, nullptr);
}

ZqResult zqGetVolumeHistogramMasked(const ZqVolume *volume, uint32_t *counts, int32_t lowest, int32_t highest,
                                    const uint32_t *bitmap)
{
    if (!volume || !counts || lowest > highest)
        return ZQ_BAD_VALUE;
    // The requested values are mapped to stored values. For example, lowest -10, highest 10,
    // valueOffset 100 and volume lowest 0 give from 90 and to 110, so counts[0] receives stored
    // value 90.
    const int64_t from = int64_t(lowest) + volume->valueOffset - volume->lowest;
    const int64_t to = int64_t(highest) + volume->valueOffset - volume->lowest;
    const int32_t type = zqGetRenderDeviceType(volume->device);
    if (type == ZQ_DEVICE_CUDA)
        return zqCudaVolumeHistogram(volume, counts, from, to, bitmap);
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    if (type != ZQ_DEVICE_SOFTWARE || !volume->voxels)
        return ZQ_BAD_VALUE;

    const int32_t chunks = zqGetParallelChunkCount(volume->pool, 0, volume->size[2] - 1, 1, nullptr);
    // One zeroed table per chunk, which countSlices selects by job->chunkIndex.
    auto *tables = static_cast<uint32_t *>(std::calloc(size_t(chunks) * storedValueCount, sizeof(uint32_t)));
    if (!tables)
        return ZQ_OUT_OF_MEMORY;
    const int64_t entries = int64_t(highest) - lowest + 1;
    std::memset(counts, 0, size_t(entries) * sizeof(uint32_t));
    HistogramJob job{volume, bitmap, tables};
    const ZqResult result = zqParallelFor(volume->pool, countSlices, 0, volume->size[2] - 1, &job, 1);
    // Stored values outside 0 to 65535 have no table entry, so their counts stay at the zero set
    // by the memset.
    const int64_t first = std::max<int64_t>(from, 0);
    const int64_t last = std::min<int64_t>(to, storedValueCount - 1);
    // If the parallel run failed, nothing is summed and the counts remain zero.
    for (int32_t c = 0; c < chunks && result == ZQ_OK; ++c) {
        const uint32_t *table = tables + c * storedValueCount;
        for (int64_t s = first; s <= last; ++s)
            counts[s - from] += table[s];
    }
    std::free(tables);
    return result;
}
