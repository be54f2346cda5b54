/*
 * Fills a volume's target grid one source slice at a time. Each slice is converted to stored
 * values and resampled along x, then y, with the volume's weight tables. When z is resampled, the
 * slice is kept in a ring of recent source slices, and target slices are blended from the ring
 * once all their source slices have arrived. Finished rows go into brick storage through
 * storeVolumeRow; on a CUDA volume the same steps run as device calls, and storeDeviceSlice hands
 * each output slice over. All passes share the volume's buffers (converted, intermediate, ring,
 * output) and its counters slicesReceived, nextTargetSlice and ringBase, so each call is taken as
 * the next source slice. After the last target slice the tables and buffers are released and
 * further slices are refused.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Volumes/ZqVolumes.h"

#include "CudaHost/Sites/ZqCudaVoxelWrites.h"
#include "VolumeEngine/Volumes/VolumeCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each input is clamped to [lowest, highest] and shifted so lowest lands on offset; e.g. lowest
// -1024, highest 3071, offset 0 maps -2000 to 0 and 100 to 1124.
template <typename T>
void convertRow(const T *in, uint16_t *out, int64_t length, int32_t lowest, int32_t highest, int32_t offset)
{
    for (int64_t x = 0; x < length; ++x) {
        const int32_t v = std::min(std::max(int32_t(in[x]), lowest), highest);
        out[x] = uint16_t(v - lowest + offset);
    }
}


// One step of a slice: rows of out computed from in (or from the caller's
// pixels for the conversion); with storeZ >= 0 each finished row is also
// stored into target slice storeZ.
struct FillStep
{
    ZqVolume *volume;
    const void *pixels;
    int32_t voxelType;
    // The previous pass's buffer and its row length, read only by the resampling passes.
    const uint16_t *in;
    int32_t inRowLength;
    uint16_t *out;
    int32_t outRowLength;
    // Weight table of the axis this pass resamples, one entry per output position, each naming its
    // input range and weight offset.
    const SampleData *table;
    // z: the window's ring rows, in tap order.
    const uint16_t *const *taps;
    // The current target slice's z weights, already advanced to its entry's offset.
    const float *zWeights;
    int32_t tapCount;
    // Negative whenever another pass follows, so each row is stored once, by the last pass.
    int32_t storeZ;
};

// Adding 0.5 before truncation rounds half up; the clamp to [lowest, highest], lowest being the
// value offset and so never negative, keeps the truncation a floor and the result in the stored
// range.
inline uint16_t storedFromSum(float sum, float lowest, float highest)
{
    return uint16_t(int32_t(std::min(std::max(0.5f + sum, lowest), highest)));
}

int32_t convertRows(ZqParallelJob *job)
{
    // Converts source rows first..last, each sourceSize[0] values wide, row y landing at out + y
    // times width.
    const auto *step = static_cast<const FillStep *>(job->userData);
    const ZqVolume *v = step->volume;
    const int32_t width = v->sourceSize[0];
    for (int64_t y = job->first; y <= job->last; ++y) {
        uint16_t *out = step->out + y * width;
        convertToStoredValues(v, step->pixels, y * width, width, out, step->voxelType);
        // Set only when neither in-plane axis is resampled, so the converted source row is stored
        // as target row y.
        if (step->storeZ >= 0)
            storeVolumeRow(v, out, y, step->storeZ);
    }
    return 0;
}

// Each output column from the window's columns of the same row.
int32_t resampleColumns(ZqParallelJob *job)
{
    const auto *step = static_cast<const FillStep *>(job->userData);
    const ZqVolume *v = step->volume;
    const float lowest = float(v->valueOffset);
    const float highest = float(volumeHighestStored(v));
    // All output columns' weights sit in one array; each entry's offset locates the weights of its
    // taps.
    const float *weights = zqWeightTableWeights(step->table, step->outRowLength);
    for (int64_t y = job->first; y <= job->last; ++y) {
        const uint16_t *in = step->in + y * step->inRowLength;
        uint16_t *out = step->out + y * step->outRowLength;
        // Output column i sums input columns s.first..s.last, reading weights in the same order.
        for (int32_t i = 0; i < step->outRowLength; ++i) {
            const SampleData &s = step->table[i];
            const float *w = weights + s.offset;
            float sum = 0.0f;
            for (int32_t k = s.first; k <= s.last; ++k)
                sum += float(in[k]) * *w++;
            out[i] = storedFromSum(sum, lowest, highest);
        }
        // Set only when y is not resampled, so the row index y is both a source and a target row.
        if (step->storeZ >= 0)
            storeVolumeRow(v, out, y, step->storeZ);
    }
    return 0;
}

// Sums of float taps over whole rows, in tap order for every voxel.
void weightedRows(const uint16_t *const *rows, const float *weights, int32_t tapCount, int32_t length,
                  float *sums)
{
    // The first tap sets the sums, so the buffer needs no clearing between rows.
    for (int32_t x = 0; x < length; ++x)
        sums[x] = float(rows[0][x]) * weights[0];
    for (int32_t k = 1; k < tapCount; ++k) {
        const uint16_t *row = rows[k];
        const float w = weights[k];
        for (int32_t x = 0; x < length; ++x)
            sums[x] += float(row[x]) * w;
    }
}

void finishRow(const float *sums, int32_t length, float lowest, float highest, uint16_t *out)
{
    for (int32_t x = 0; x < length; ++x)
        out[x] = storedFromSum(sums[x], lowest, highest);
}

// Each output row from the window's rows of the input.
int32_t resampleRows(ZqParallelJob *job)
{
    const auto *step = static_cast<const FillStep *>(job->userData);
    const ZqVolume *v = step->volume;
    const float lowest = float(v->valueOffset);
    const float highest = float(volumeHighestStored(v));
    const int32_t length = step->outRowLength;
    // The row table has one entry per target row, so its weights are fetched for size[1] entries.
    const float *weights = zqWeightTableWeights(step->table, v->size[1]);
    // Scratch is sized once per job and reused for every row the job handles.
    std::vector<float> sums(static_cast<size_t>(length));
    std::vector<const uint16_t *> rows;
    for (int64_t y = job->first; y <= job->last; ++y) {
        // Output row y blends input rows s.first..s.last; each input row is inRowLength values
        // long, the target width.
        const SampleData &s = step->table[y];
        rows.clear();
        for (int32_t k = s.first; k <= s.last; ++k)
            rows.push_back(step->in + int64_t(k) * step->inRowLength);
        uint16_t *out = step->out + y * length;
        weightedRows(rows.data(), weights + s.offset, s.last - s.first + 1, length, sums.data());
        finishRow(sums.data(), length, lowest, highest, out);
        if (step->storeZ >= 0)
            storeVolumeRow(v, out, y, step->storeZ);
    }
    return 0;
}

// Rows of the output slice from the ring rows of the target's window.
int32_t resampleSlices(ZqParallelJob *job)
{
    const auto *step = static_cast<const FillStep *>(job->userData);
    const ZqVolume *v = step->volume;
    const int32_t lowest = v->valueOffset;
    const int32_t highest = volumeHighestStored(v);
    const int32_t length = v->size[0];
    std::vector<const uint16_t *> rows(static_cast<size_t>(step->tapCount));
    // Each weight is truncated to 30 fraction bits, products sum exactly in int64, and adding 2^29
    // before the shift rounds half up. E.g. weights 0.25 over 100, 200, 300, 400: the sum is 1000
    // times 2^28, plus 2^29, shifted right by 30 gives 250.
    if (step->tapCount == 4) {
        // Four-slice windows sum in 64-bit fixed point with 30 fraction bits.
        int64_t w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = int64_t(double(step->zWeights[k]) * 1073741824.0);
        for (int64_t y = job->first; y <= job->last; ++y) {
            for (int k = 0; k < 4; ++k)
                rows[size_t(k)] = step->taps[k] + y * length;
            uint16_t *out = step->out + y * length;
            for (int32_t x = 0; x < length; ++x) {
                const int64_t sum = w[0] * rows[0][x] + w[1] * rows[1][x] + w[2] * rows[2][x] + w[3] * rows[3][x];
                out[x] = uint16_t(std::min<int64_t>(std::max<int64_t>((sum + (int64_t(1) << 29)) >> 30, lowest),
                                                    highest));
            }
            // storeZ is the target slice being made, so this pass always stores.
            storeVolumeRow(v, out, y, step->storeZ);
        }
        return 0;
    }
    // Any other tap count sums in float, as the row pass does.
    std::vector<float> sums(static_cast<size_t>(length));
    for (int64_t y = job->first; y <= job->last; ++y) {
        for (int32_t k = 0; k < step->tapCount; ++k)
            rows[size_t(k)] = step->taps[k] + y * length;
        uint16_t *out = step->out + y * length;
        weightedRows(rows.data(), step->zWeights, step->tapCount, length, sums.data());
        finishRow(sums.data(), length, float(lowest), float(highest), out);
        storeVolumeRow(v, out, y, step->storeZ);
    }
    return 0;
}

uint16_t *ringRow(const ZqVolume *v, int32_t row)
{
    // Ring position row: each position holds a whole target-sized slice of size[0] times size[1]
    // values.
    return v->ring + int64_t(row) * v->size[0] * v->size[1];
}

// Converts and resamples one source slice in-plane into destination; with
// storeZ >= 0 the last step also stores it as that target slice.
ZqResult resampleInPlane(ZqVolume *v, const void *pixels, int32_t voxelType, uint16_t *destination, int32_t storeZ)
{
    // A null table means that axis keeps its source spacing and gets no pass.
    const bool x = v->weights[0];
    const bool y = v->weights[1];
    FillStep convert{};
    convert.volume = v;
    convert.pixels = pixels;
    convert.voxelType = voxelType;
    // The conversion writes straight to destination, and stores, only when it is the last pass.
    convert.out = x || y ? v->converted : destination;
    convert.storeZ = x || y ? -1 : storeZ;
    if (const ZqResult result = zqParallelFor(v->pool, convertRows, 0, v->sourceSize[1] - 1, &convert, 1))
        return result;
    // The x pass covers every source row, since y is not yet resampled, and writes rows size[0]
    // wide.
    if (x) {
        FillStep columns{};
        columns.volume = v;
        columns.in = v->converted;
        columns.inRowLength = v->sourceSize[0];
        // With y to follow, the x result goes to intermediate, which holds size[0] times
        // sourceSize[1] values.
        columns.out = y ? v->intermediate : destination;
        columns.outRowLength = v->size[0];
        columns.table = v->weights[0];
        columns.storeZ = y ? -1 : storeZ;
        if (const ZqResult result = zqParallelFor(v->pool, resampleColumns, 0, v->sourceSize[1] - 1, &columns, 1))
            return result;
    }
    // The y pass makes size[1] target rows from whichever buffer holds the x-resampled or
    // converted slice.
    if (y) {
        FillStep rows{};
        rows.volume = v;
        rows.in = x ? v->intermediate : v->converted;
        rows.inRowLength = v->size[0];
        rows.out = destination;
        rows.outRowLength = v->size[0];
        rows.table = v->weights[1];
        rows.storeZ = storeZ;
        if (const ZqResult result = zqParallelFor(v->pool, resampleRows, 0, v->size[1] - 1, &rows, 1))
            return result;
    }
    return ZQ_OK;
}

ZqResult addSlice(ZqVolume *v, const void *pixels, int32_t voxelType)
{
    // The caller has already raised slicesReceived, so s is this slice's source index.
    const int32_t s = v->slicesReceived - 1;
    const SampleData *zTable = v->weights[2];
    // Without a z table each source slice becomes the next target slice directly.
    if (!zTable) {
        if (const ZqResult result = resampleInPlane(v, pixels, voxelType, v->output, v->nextTargetSlice))
            return result;
        // The last target slice frees the tables and buffers; zqAddVolumeSlice then refuses
        // further slices.
        if (++v->nextTargetSlice == v->size[2])
            releaseVolumeFillingBuffers(v);
        return ZQ_OK;
    }
    // The ring holds source slices ringBase through ringBase + ringSliceCount - 1; a slice past
    // that has no slot.
    if (s - v->ringBase >= v->ringSliceCount)
        return ZQ_INVALID_STATE;
    // In-plane output goes to the slice's ring slot without storing; target slices are made from
    // the ring below.
    if (const ZqResult result = resampleInPlane(v, pixels, voxelType, ringRow(v, s - v->ringBase), -1))
        return result;
    const float *zWeights = zqWeightTableWeights(zTable, v->size[2]);
    std::vector<const uint16_t *> taps;
    // Every target slice whose last source slice has now arrived is made here, so one source slice
    // may finish several target slices or none.
    while (s >= zTable[v->nextTargetSlice].last) {
        const SampleData &entry = zTable[v->nextTargetSlice];
        taps.clear();
        // Taps are the ring slots of source slices entry.first..entry.last in order, matching the
        // weights at entry.offset.
        for (int32_t k = entry.first; k <= entry.last; ++k)
            taps.push_back(ringRow(v, k - v->ringBase));
        FillStep slices{};
        slices.volume = v;
        slices.out = v->output;
        slices.taps = taps.data();
        slices.zWeights = zWeights + entry.offset;
        slices.tapCount = entry.last - entry.first + 1;
        slices.storeZ = v->nextTargetSlice;
        if (const ZqResult result = zqParallelFor(v->pool, resampleSlices, 0, v->size[1] - 1, &slices, 1))
            return result;
        // The return is needed: the release frees zTable, which the loop condition reads.
        if (++v->nextTargetSlice == v->size[2]) {
            releaseVolumeFillingBuffers(v);
            return ZQ_OK;
        }
        const SampleData &next = zTable[v->nextTargetSlice];
        // k is how many slices the next target needs beyond the ring's end; the k oldest are
        // dropped, and as no window is wider than ringSliceCount they lie below next.first. E.g.
        // ringSliceCount 2, ringBase 0, next.last 2: k is 1, slice 1 moves to slot 0, ringBase
        // becomes 1 and slice 2 later fills slot 1.
        const int32_t k = next.last - v->ringSliceCount - v->ringBase + 1;
        if (k > 0) {
            const int64_t area = int64_t(v->size[0]) * v->size[1];
            // memmove because the kept slices and their new place overlap; the count is in bytes,
            // 2 per value.
            std::memmove(v->ring, ringRow(v, k), size_t((v->ringSliceCount - k) * area) * 2);
            v->ringBase += k;
        }
    }
    return ZQ_OK;
}

// The device's share of one source slice: density shift into the
// converted buffer (or straight into destination when nothing is resampled
// in-plane), then x and y resampling on the device.
ZqResult deviceInPlane(ZqVolume *v, const ZqCudaFillingBuffers *b, const void *pixels, int32_t voxelType,
                       uint16_t *destination)
{
    // Same pass order as resampleInPlane, with the filling buffers' tables; nothing is stored
    // here.
    const SampleData *x = b->tables[0];
    const SampleData *y = b->tables[1];
    const int32_t lowest = v->valueOffset;
    const int32_t highest = volumeHighestStored(v);
    // The conversion targets destination directly only when neither in-plane axis is resampled.
    if (const ZqResult result = zqCudaShiftDensity(v, x || y ? b->converted : destination, pixels, voxelType))
        return result;
    if (x) {
        if (const ZqResult result = zqCudaResampleSliceAxis(
                b->converted, v->sourceSize[0], 0, 1, y ? b->intermediate : destination, v->size[0],
                v->sourceSize[1], lowest, highest, zqWeightTableWeights(x, v->size[0]), x, ZQ_AXIS_X))
            return result;
    }
    if (y) {
        if (const ZqResult result = zqCudaResampleSliceAxis(
                x ? b->intermediate : b->converted, v->size[0], 0, v->size[0], destination, v->size[0], v->size[1],
                lowest, highest, zqWeightTableWeights(y, v->size[1]), y, ZQ_AXIS_Y))
            return result;
    }
    return ZQ_OK;
}

// Stores the device's output buffer as the next target slice; after the
// last one waits for the device and lets the filling buffers go.
ZqResult storeDeviceSlice(ZqVolume *v)
{
    // The output slice becomes target slice nextTargetSlice; the counter is raised only if storing
    // succeeds.
    if (const ZqResult stored = zqCudaStoreBuilderSlice(v))
        return stored;
    if (++v->nextTargetSlice < v->size[2])
        return ZQ_OK;
    // The buffers are released even when finishing fails, and that failure is what the caller
    // gets.
    const ZqResult finished = zqCudaFinishFilling(v);
    releaseVolumeFillingBuffers(v);
    return finished;
}

// addSlice on a CUDA volume: the same steps as kernel launches on the
// volume's device buffers; the host keeps only the weight tables' entries.
ZqResult addDeviceSlice(ZqVolume *v, const void *pixels, int32_t voxelType)
{
    // Null once the filling buffers are gone, as after the last target slice, so later slices are
    // refused.
    const ZqCudaFillingBuffers *b = zqCudaFillingBuffers(v);
    if (!b)
        return ZQ_INVALID_STATE;
    // Selects the volume's device before any launch or copy below.
    zqCudaSetDevice(v);
    const int32_t s = v->slicesReceived - 1;
    const SampleData *zTable = v->weights[2];
    if (!zTable) {
        if (const ZqResult result = deviceInPlane(v, b, pixels, voxelType, b->output))
            return result;
        return storeDeviceSlice(v);
    }
    // Device ring slots are whole target slices of area values, as on the host.
    const int64_t area = int64_t(v->size[0]) * v->size[1];
    if (s - v->ringBase >= v->ringSliceCount)
        return ZQ_INVALID_STATE;
    if (const ZqResult result = deviceInPlane(v, b, pixels, voxelType, b->ring + (s - v->ringBase) * area))
        return result;
    // The filling buffers' z table supplies the kernel's weights, while the host zTable's entries
    // decide which target slices are ready and how the ring moves.
    const float *zWeights = zqWeightTableWeights(b->tables[2], v->size[2]);
    while (s >= zTable[v->nextTargetSlice].last) {
        const SampleData &entry = zTable[v->nextTargetSlice];
        // One z pass blends ring slots from entry.first on, a slot being area values, into the
        // output buffer.
        if (const ZqResult result = zqCudaResampleSliceAxis(
                b->ring + (entry.first - v->ringBase) * area, v->size[0], 0, int32_t(area), b->output, v->size[0],
                v->size[1], v->valueOffset, volumeHighestStored(v), zWeights, b->tables[2] + v->nextTargetSlice,
                ZQ_AXIS_Z))
            return result;
        if (const ZqResult stored = storeDeviceSlice(v))
            return stored;
        // storeDeviceSlice has already released the buffers after the last slice, so the loop must
        // stop here.
        if (v->nextTargetSlice == v->size[2])
            return ZQ_OK;
        const SampleData &next = zTable[v->nextTargetSlice];
        const int32_t k = next.last - v->ringSliceCount - v->ringBase + 1;
        // As on the host, the k oldest slots are dropped; copying slots in ascending order reads
        // slot r + k before step r + k overwrites it.
        if (k > 0) {
            // Row by row, so no copy overlaps its source.
            for (int32_t r = 0; r + k < v->ringSliceCount; ++r)
                if (const ZqResult result = zqCudaCopyDeviceValues(b->ring + r * area, b->ring + (r + k) * area, area))
                    return result;
            v->ringBase += k;
        }
    }
    return ZQ_OK;
}

} // namespace

// Bricks are 5 voxels along x with a 2-byte step, so from x = 0 each group of five is one brick's
// contiguous 10 bytes, and the tail copies values singly. E.g. width 12: 10-byte copies at x 0 and
// 5, then x 10 and 11 one by one.
void storeVolumeRow(const ZqVolume *v, const uint16_t *row, int64_t y, int32_t z)
{
    uint8_t *base = v->voxels + v->offsets[1][y] + v->offsets[2][z];
    const int64_t *xOffsets = v->offsets[0];
    const int32_t width = v->size[0];
    int32_t x = 0;
    // A brick row holds five neighbours along x.
    for (; x + 5 <= width; x += 5)
        std::memcpy(base + xOffsets[x], row + x, 10);
    for (; x < width; ++x)
        std::memcpy(base + xOffsets[x], row + x, 2);
}

void convertToStoredValues(const ZqVolume *v, const void *source, int64_t first, int64_t count, uint16_t *out,
                           int32_t voxelType)
{
    // Any type other than the three named, the 16-bit unsigned one included, is read as uint16_t.
    switch (voxelType) {
    case ZQ_VOXEL_INT8:
        convertRow(static_cast<const int8_t *>(source) + first, out, count, v->lowest, v->highest, v->valueOffset);
        break;
    case ZQ_VOXEL_UINT8:
        convertRow(static_cast<const uint8_t *>(source) + first, out, count, v->lowest, v->highest, v->valueOffset);
        break;
    case ZQ_VOXEL_INT16:
        convertRow(static_cast<const int16_t *>(source) + first, out, count, v->lowest, v->highest, v->valueOffset);
        break;
    default:
        convertRow(static_cast<const uint16_t *>(source) + first, out, count, v->lowest, v->highest, v->valueOffset);
        break;
    }
}

ZqResult zqAddVolumeSlice(ZqVolumeBuilder *volume, const void *pixels, int32_t voxelType)
{
    // Validates the input, asks whether the volume's device may be used, then hands the slice to
    // the host or CUDA path.
    if (!volume || !pixels || zqSliceVoxelTypeSize(voxelType) == 0)
        return ZQ_BAD_VALUE;
    int32_t type = 0;
    if (const ZqResult result = volumeDeviceType(volume, &type))
        return result;
    // nextTargetSlice reaches size[2] once every target slice is stored, and by then the buffers
    // are gone.
    if (volume->nextTargetSlice == volume->size[2])
        return ZQ_INVALID_STATE;
    // Counted before the path runs, so each call advances the source index even when the step
    // after it fails.
    ++volume->slicesReceived;
    if (type == ZQ_DEVICE_CUDA)
        return addDeviceSlice(volume, pixels, voxelType);
    return addSlice(volume, pixels, voxelType);
}
