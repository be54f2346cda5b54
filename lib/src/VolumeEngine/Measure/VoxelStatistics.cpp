/*
 * Gathers the count, sum, sum of squares and value range of a software volume's voxels inside an
 * inclusive box. Voxels whose cut-bitmap bit is set, or whose opacity falls below a threshold, can
 * be skipped. Each pool chunk of box slices writes its own record, and the records are merged
 * after the parallel run.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Measure/ZqMeasure.h"

#include "VolumeEngine/Measure/RowRunScan.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>

namespace {

constexpr int32_t maxChunks = 256;

struct StatisticsJob
{
    const ZqVolume *volume;
    const uint32_t *bitmap;
    int32_t box[6];
    int64_t pitch;
    const float *opacities;
    float threshold;
    VoxelsStatistics *records;
};

VoxelsStatistics emptyStatistics()
{
    // Lowest 65536 and highest -1 lie outside every 16-bit value, so the first counted voxel
    // replaces both.
    return VoxelsStatistics{0, 0, 65536, -1, 0};
}

int32_t gatherStatistics(ZqParallelJob *job)
{
    const auto *s = static_cast<const StatisticsJob *>(job->userData);
    const ZqVolume *v = s->volume;
    const int32_t *box = s->box;
    const int32_t width = box[3] - box[0] + 1;
    const int32_t height = box[4] - box[1] + 1;
    VoxelsStatistics r = emptyStatistics();
    RowRunScan runs(width);
    for (int64_t z = job->first; z <= job->last; ++z) {
        for (int32_t y = box[1]; y <= box[4]; ++y) {
            const uint8_t *row = v->voxels + v->offsets[1][y] + v->offsets[2][z];
            auto countRange = [&](int32_t from, int32_t to) {
                for (int32_t x = box[0] + from; x <= box[0] + to; ++x) {
                    const int32_t value = *reinterpret_cast<const uint16_t *>(row + v->offsets[0][x]);
                    // Without an opacity table every voxel is counted; with one, the stored value
                    // indexes it.
                    if (s->opacities && s->opacities[value] < s->threshold)
                        continue;
                    ++r.count;
                    r.sum += value;
                    r.sumOfSquares += int64_t(value) * value;
                    r.lowest = std::min(r.lowest, value);
                    r.highest = std::max(r.highest, value);
                }
            };
            if (!s->bitmap) {
                countRange(0, width - 1);
                continue;
            }
            // The statistics' bitmap cuts away: clear bits are counted.
            const int64_t rowIndex = (z - box[2]) * height + (y - box[1]);
            runs.scan(s->bitmap, rowIndex * s->pitch, width);
            runs.forEachRun(false, countRange);
        }
    }
    s->records[job->chunkIndex] = r;
    return 0;
}

} // namespace

ZqResult zqSoftwareVoxelsStatistics(const uint32_t *cutBitmap, const ZqVolume *volume, const int32_t *box,
                                    int64_t bitmapPitch, const float *opacities, float opacityThreshold,
                                    VoxelsStatistics *statistics)
{
    if (!volume || !volume->voxels || !statistics)
        return ZQ_BAD_VALUE;
    // The default box is the whole volume, given as x0, y0, z0, x1, y1, z1, all inclusive.
    StatisticsJob job{volume, cutBitmap, {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1},
                      bitmapPitch, opacities, opacityThreshold, nullptr};
    if (box)
        std::copy(box, box + 6, job.box);
    VoxelsStatistics result = emptyStatistics();
    // An empty box yields the empty statistics and ZQ_OK without reading any voxels.
    const bool empty = job.box[3] < job.box[0] || job.box[4] < job.box[1] || job.box[5] < job.box[2];
    if (!empty) {
        // Reads beyond the edge would leave the storage.
        for (int axis = 0; axis < 3; ++axis)
            if (job.box[axis] < 0 || job.box[axis + 3] >= volume->size[axis])
                return ZQ_BAD_VALUE;
        // The pitch is in bits and must hold a full box row.
        if (cutBitmap && bitmapPitch < job.box[3] - job.box[0] + 1)
            return ZQ_BAD_VALUE;
        // Partial results live on the stack, one per chunk index, and are merged below.
        VoxelsStatistics records[maxChunks];
        job.records = records;
        const int32_t chunks = zqGetParallelChunkCount(volume->pool, job.box[2], job.box[5], 1, nullptr);
        zqParallelFor(volume->pool, gatherStatistics, job.box[2], job.box[5], &job, 1);
        for (int32_t c = 0; c < chunks; ++c) {
            result.sum += records[c].sum;
            result.sumOfSquares += records[c].sumOfSquares;
            result.count += records[c].count;
            result.lowest = std::min(result.lowest, records[c].lowest);
            result.highest = std::max(result.highest, records[c].highest);
        }
    }
    *statistics = result;
    return ZQ_OK;
}
