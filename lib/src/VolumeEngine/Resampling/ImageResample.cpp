/*
 * Resamples a small RGBA grid image into an output frame in two separable passes and composites
 * the result over the frame's existing pixels. zqCreateImageResampleData builds one Mitchell
 * weight table per axis from the grid-to-output factor. zqResampleImage then runs resampleColumns
 * over every grid row into a zero-filled intermediate image of output width, and resampleRows over
 * every output row from that image. Both passes only read the shared ImageResampleData, and each
 * stops its chunk of rows once the progress function returns non-zero.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Resampling/ZqResampling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Everything one parallel pass needs, handed over as the job's user data: the tables, the progress
// callback, and the source and target images with their row strides in bytes.
struct ResampleJob
{
    const ImageResampleData *data;
    ZqProgressFunction progress;
    void *progressData;
    const uint8_t *source;
    int32_t sourceRowBytes;
    uint8_t *target;
    int32_t targetRowBytes;
};

// A weighted sum of premultiplied RGBA composited over the destination pixel.
void compositeOver(const float sum[4], uint8_t *destination)
{
    // Alpha is clamped to 0..255 and each colour to 0..alpha, so premultiplied colour never
    // exceeds its coverage. keep is the share of the destination left visible: for alpha 255, 255
    // x 0.003921569 rounds to 1 and keep is about 0, so the sum replaces the pixel; for alpha 0
    // the pixel is unchanged.
    const float alpha = std::min(255.0f, std::max(sum[3], 0.0f));
    const float keep = 1.0f - alpha * 0.003921569f;
    for (int c = 0; c < 3; ++c)
        destination[c] = uint8_t(int(std::min(alpha, std::max(sum[c], 0.0f)) + float(destination[c]) * keep + 0.5f));
    // Alpha accumulates the same way as colour: a pixel of alpha 128 under a sum of alpha 128
    // becomes 128 x 0.498 + 128 + 0.5, truncated to 192.
    destination[3] = uint8_t(int(float(destination[3]) * keep + alpha + 0.5f));
}

// Polls the callback after each row; with no callback a job never stops early.
bool stopAsked(const ResampleJob *job)
{
    return job->progress && job->progress(job->progressData) != 0;
}

// One grid row into one intermediate row: output columns from grid columns.
int32_t resampleColumns(ZqParallelJob *parallelJob)
{
    const auto *job = static_cast<const ResampleJob *>(parallelJob->userData);
    const ImageResampleData *data = job->data;
    // The float weights sit right after the outputWidth entries of xTable, in the same block.
    const float *weights = zqWeightTableWeights(data->xTable, data->outputWidth);
    // first..last are grid rows, and each writes the intermediate row of the same index; that
    // image has gridHeight rows.
    for (int64_t y = parallelJob->first; y <= parallelJob->last; ++y) {
        const uint8_t *row = job->source + y * job->sourceRowBytes;
        uint8_t *out = job->target + y * job->targetRowBytes;
        for (int32_t i = 0; i < data->outputWidth; ++i) {
            const SampleData &s = data->xTable[i];
            float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            const float *w = weights + s.offset;
            // Entry i's weights start at its offset and run one per grid column from s.first to
            // s.last, so w advances together with k.
            for (int32_t k = s.first; k <= s.last; ++k, ++w)
                for (int c = 0; c < 4; ++c)
                    sum[c] += *w * float(row[4 * k + c]);
            // The intermediate image starts zeroed, so compositing over it stores the clamped
            // premultiplied sum unchanged.
            compositeOver(sum, out + 4 * i);
        }
        // A stop ends only this job's chunk of rows; zqResampleImage asks the callback again to
        // choose its result.
        if (stopAsked(job))
            break;
    }
    return 0;
}

// One output row from the intermediate rows of its window.
int32_t resampleRows(ZqParallelJob *parallelJob)
{
    const auto *job = static_cast<const ResampleJob *>(parallelJob->userData);
    const ImageResampleData *data = job->data;
    // Here the table is yTable, whose weights follow its outputHeight entries.
    const float *weights = zqWeightTableWeights(data->yTable, data->outputHeight);
    for (int64_t y = parallelJob->first; y <= parallelJob->last; ++y) {
        // y is an output row, and its window names rows of the intermediate image, so the table is
        // indexed by y.
        const SampleData &s = data->yTable[y];
        uint8_t *out = job->target + y * job->targetRowBytes;
        for (int32_t i = 0; i < data->outputWidth; ++i) {
            float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            const float *w = weights + s.offset;
            for (int32_t k = s.first; k <= s.last; ++k, ++w) {
                // Pixel i of intermediate row k; the same column i is read from every row of the
                // window.
                const uint8_t *p = job->source + int64_t(k) * job->sourceRowBytes + 4 * i;
                for (int c = 0; c < 4; ++c)
                    sum[c] += *w * float(p[c]);
            }
            // This pass composites over the caller's frame, so existing pixels show through
            // wherever the summed alpha is below 255.
            compositeOver(sum, out + 4 * i);
        }
        if (stopAsked(job))
            break;
    }
    return 0;
}

} // namespace

ZqResult zqCreateImageResampleData(ImageResampleData *data, int32_t outputWidth, int32_t outputHeight,
                                   int32_t outputRowBytes, int32_t gridWidth, int32_t gridHeight, float factor)
{
    // Counts above 32767 would not fit the tables' 16-bit first and last fields.
    const int32_t maxCount = 32767;
    // outputRowBytes must hold at least four bytes per output pixel; !(factor > 0.0f) also rejects
    // NaN.
    if (!data || outputWidth < 1 || outputWidth > maxCount || outputHeight < 1 || outputHeight > maxCount
        || gridWidth < 1 || gridWidth > maxCount || gridHeight < 1 || gridHeight > maxCount
        || outputRowBytes < outputWidth * 4 || !(factor > 0.0f) || !std::isfinite(factor))
        return ZQ_BAD_VALUE;
    const float offset = 0.0f;
    int64_t xBytes = 0;
    int64_t yBytes = 0;
    // Output pixel i is centred at grid position i x factor + factor / 2, with grid pixel k
    // covering [k, k + 1). For factor 0.5 and the Mitchell width of 4, pixel 3 centres on 1.75 and
    // takes grid columns 0 to 3.
    SampleData *xTable = zqCreateWeightTable(gridWidth, outputWidth, factor / 2.0 + offset, 1.0, factor,
                                             ZQ_FILTER_MITCHELL, &xBytes);
    if (!xTable)
        return ZQ_OUT_OF_MEMORY;
    SampleData *yTable = zqCreateWeightTable(gridHeight, outputHeight, factor / 2.0 + offset, 1.0, factor,
                                             ZQ_FILTER_MITCHELL, &yBytes);
    // On failure the first table is released and data is left as it was.
    if (!yTable) {
        zqFree(xTable);
        return ZQ_OUT_OF_MEMORY;
    }
    // Old tables are released only once both new ones exist, so data must already hold null or
    // earlier tables here.
    zqFreeImageResampleData(data);
    data->gridWidth = gridWidth;
    data->gridHeight = gridHeight;
    // The grid is read as tightly packed: four bytes per pixel and no row padding.
    data->gridRowBytes = gridWidth * 4;
    data->outputWidth = outputWidth;
    data->outputHeight = outputHeight;
    data->outputRowBytes = outputRowBytes;
    data->offsetX = offset;
    data->offsetY = offset;
    data->xTableBytes = int32_t(xBytes);
    data->yTableBytes = int32_t(yBytes);
    data->xTable = xTable;
    data->yTable = yTable;
    data->factor = factor;
    return ZQ_OK;
}

void zqFreeImageResampleData(ImageResampleData *data)
{
    if (!data)
        return;
    // Pointers are nulled so that a second free, or a later create, does not release them again.
    zqFree(data->xTable);
    zqFree(data->yTable);
    data->xTable = nullptr;
    data->yTable = nullptr;
}

ZqResult zqResampleImage(ZqThreadPool *pool, ZqProgressFunction progress, void *progressData,
                         const ImageResampleData *data, const uint8_t *gridPixels, uint8_t *outputPixels)
{
    // Both tables must exist, so data needs a successful create first.
    if (!data || !data->xTable || !data->yTable || !gridPixels || !outputPixels)
        return ZQ_BAD_VALUE;
    const int64_t intermediateRowBytes = int64_t(data->outputWidth) * 4;
    // One intermediate row per grid row, at output width, zero-filled for the first pass's
    // compositing.
    auto *intermediate = static_cast<uint8_t *>(std::calloc(size_t(intermediateRowBytes * data->gridHeight), 1));
    if (!intermediate)
        return ZQ_OUT_OF_MEMORY;
    ResampleJob columns{data, progress, progressData, gridPixels, data->gridRowBytes, intermediate,
                        int32_t(intermediateRowBytes)};
    zqParallelFor(pool, resampleColumns, 0, data->gridHeight - 1, &columns, 1);
    ResampleJob rows{data, progress, progressData, intermediate, int32_t(intermediateRowBytes), outputPixels,
                     data->outputRowBytes};
    // The rows pass reads every intermediate row, so it runs only after the columns pass has
    // covered all grid rows.
    zqParallelFor(pool, resampleRows, 0, data->outputHeight - 1, &rows, 1);
    std::free(intermediate);
    // Cancellation is decided by one more call to the callback after both passes, not by whether a
    // pass broke off.
    return progress && progress(progressData) != 0 ? ZQ_CANCELED : ZQ_OK;
}
