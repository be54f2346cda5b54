/*
 * Computes the minimum, maximum, mean, standard deviation and count of the voxels that pass a
 * threshold, for a whole volume, a box of it, or one renderer layer's mask. The public entry
 * points pack their output pointers into a StatisticsOutputs. For volumes and boxes, volumeQuery
 * moves the caller's table into stored-value space and gather sends the work to the CUDA or
 * software backend by the volume's device type. layerQuery finds the layer through QueryTarget and
 * uses the mask's own bits and opacities. report turns the gathered sums back into voxel values.
 */
#include "VolumeEngine/Queries/ZqVoxelQueries.h"

#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Measure/ZqMeasure.h"
#include "VolumeEngine/Queries/QueryCudaBackend.h"
#include "VolumeEngine/Queries/QueryTarget.h"
#include "VolumeEngine/Queries/StoredValueTable.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// Each pointer may be null; put skips null outputs, so callers ask only for what they need.
struct StatisticsOutputs
{
    double *minimum;
    double *maximum;
    double *mean;
    double *deviation;
    double *count;
};

void put(double *out, double value)
{
    if (out)
        *out = value;
}

// Stored values back to voxel values. The sums reach 1e26 on large
// volumes: the deviation is computed in long double and rounding below 0
// is clamped.
void report(const ZqVolume *volume, const VoxelsStatistics &s, const StatisticsOutputs &out)
{
    // The count is written before the empty check, so an empty result still reports 0, and the
    // divisions by n below never see zero.
    put(out.count, double(s.count));
    if (s.count == 0) {
        for (double *o : {out.minimum, out.maximum, out.mean, out.deviation})
            put(o, 0.0);
        return;
    }
    // The shift from stored values to voxel values: with lowest -1024 and valueOffset 24, d is
    // -1048, so a stored value of 1048 reports as 0.
    const double d = double(volume->lowest) - volume->valueOffset;
    const long double n = s.count;
    const long double sum = s.sum;
    // This is the population variance, E[x²] minus mean²: values 2 and 4 give (20 - 36/2)/2 = 1,
    // so the deviation is 1. It is not shifted by d, because a shift leaves the spread unchanged.
    const long double radicand = (static_cast<long double>(s.sumOfSquares) - sum * sum / n) / n;
    put(out.minimum, d + s.lowest);
    put(out.maximum, d + s.highest);
    put(out.mean, double(sum / n) + d);
    put(out.deviation, double(std::sqrt(std::max(radicand, 0.0L))));
}

// The statistics on the volume's device; OpenCL and Metal give 4.
ZqResult gather(const uint32_t *cutBitmap, const ZqVolume *volume, const int32_t *box, int64_t pitch,
                const float *opacities, float threshold, VoxelsStatistics *statistics)
{
    int32_t type = 0;
    // A non-zero result means the device type could not be read, and it is passed up unchanged.
    if (const ZqResult dispatchable = volumeDeviceType(volume, &type))
        return dispatchable;
    if (type == ZQ_DEVICE_CUDA)
        return zqCudaVoxelsStatistics(cutBitmap, volume, box, pitch, opacities, threshold, statistics);
    // Any device type other than CUDA takes the software path.
    return zqSoftwareVoxelsStatistics(cutBitmap, volume, box, pitch, opacities, threshold, statistics);
}

// A volume query: the caller's table moved into stored-value space.
ZqResult volumeQuery(const uint32_t *cutBitmap, const int32_t *box, int64_t pitch, const ZqVolume *volume,
                     const float *table, float threshold, const StatisticsOutputs &out)
{
    // No mask is given here, so a null caller table reaches the backend as a null table.
    const StoredValueTable values(volume, table, nullptr);
    VoxelsStatistics s{};
    if (const ZqResult result = gather(cutBitmap, volume, box, pitch, values.table(), threshold, &s))
        return result;
    report(volume, s, out);
    return ZQ_OK;
}

ZqResult layerQuery(ZqRenderer *renderer, int32_t i, int32_t id, float threshold, const StatisticsOutputs &out,
                    bool checked)
{
    QueryTarget target;
    if (const ZqResult found = target.find(renderer, i, id))
        return found;
    const ZqLayerMask *mask = target.mask();
    VoxelsStatistics s{};
    int32_t type = 0;
    if (const ZqResult dispatchable = volumeDeviceType(target.volume, &type))
        return dispatchable;
    // On CUDA the layer is read through its mask bits, with no box, at the volume's full mask row
    // pitch in bits. The software path finds the mask again from the renderer, layer and id.
    const ZqResult result =
        type == ZQ_DEVICE_CUDA ? zqCudaVoxelsStatistics(mask->bits, target.volume, nullptr,
                                                        target.volume->maskWordsPerRow * 32, mask->opacity, threshold,
                                                        &s)
                               : zqSoftwareLayerVoxelsStatistics(renderer, i, id, threshold, &s);
    if (result != ZQ_OK)
        return result;
    report(target.volume, s, out);
    // The checked variant still writes its outputs, all zero, before it returns ZQ_NO_RESULT.
    return checked && s.count == 0 ? ZQ_NO_RESULT : ZQ_OK;
}

} // namespace

ZqResult zqGetVolumeStatistics(const ZqVolume *volume, const float *table, float threshold, double *minimum,
                               double *maximum, double *mean, double *deviation, double *count)
{
    if (!volume)
        return ZQ_BAD_VALUE;
    // A null cut bitmap and a null box, at the mask's row pitch in bits, stand for the whole
    // volume.
    return volumeQuery(nullptr, nullptr, volume->maskWordsPerRow * 32, volume, table, threshold,
                       {minimum, maximum, mean, deviation, count});
}

ZqResult zqGetBoxStatistics(const uint32_t *cutBitmap, const int32_t box[6], int32_t pitch, const ZqVolume *volume,
                            const float *table, float threshold, double *minimum, double *maximum, double *mean,
                            double *deviation, double *count)
{
    // The pitch must cover the box width. For example, x from 10 to 41 needs a pitch of at least
    // 32. The width is taken in 64 bits so that extreme box ends cannot overflow.
    if (!cutBitmap || !box || !volume || pitch < int64_t(box[3]) - box[0] + 1)
        return ZQ_BAD_VALUE;
    return volumeQuery(cutBitmap, box, pitch, volume, table, threshold, {minimum, maximum, mean, deviation, count});
}

ZqResult zqGetLayerMaskStatistics(ZqRenderer *renderer, int32_t i, int32_t id, float threshold, double *minimum,
                                  double *maximum, double *mean, double *deviation, double *count)
{
    return layerQuery(renderer, i, id, threshold, {minimum, maximum, mean, deviation, count}, false);
}

ZqResult zqGetLayerMaskStatisticsChecked(ZqRenderer *renderer, int32_t i, int32_t id, float threshold,
                                         double *minimum, double *maximum, double *mean, double *deviation,
                                         double *count)
{
    // The only difference from the unchecked call is that an empty result is reported as
    // ZQ_NO_RESULT.
    return layerQuery(renderer, i, id, threshold, {minimum, maximum, mean, deviation, count}, true);
}
