/*
 * Builds and manages the volume record. Setters fix the source grid, value range and target
 * spacing; zqCreateVolumeStorage then places the volume on a software or CUDA device, making the
 * storage, offset tables, weight tables and filling buffers. Software storage keeps 2-byte values
 * in bricks of 5 by 9 by 17 voxels, and a voxel's address is the sum of one entry from each axis's
 * offset table. Stored values are voxel values shifted by lowest and the value offset;
 * zqReadVolume and zqWriteVolume convert whole volumes between that form and a caller's voxel type
 * in a linear, x-fastest buffer. releaseStorage undoes a placement and runs before every new one.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Volumes/ZqVolumes.h"

#include "VolumeEngine/Volumes/VolumeCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace {

// Largest count accepted along any axis, for both source and target grids.
constexpr int32_t maxAxisCount = 32767;
// One brick: 5 times 9 times 17 voxels of 2 bytes each.
constexpr int32_t brickBytes = 1530;
const int32_t brickSizes[3] = {5, 9, 17};

bool validCount(int64_t n)
{
    return n >= 1 && n <= maxAxisCount;
}

bool validSpacing(double s)
{
    return std::isfinite(s) && s > 0.0;
}

int32_t axisIndex(int32_t axis)
{
    switch (axis) {
    case ZQ_AXIS_X: return 0;
    case ZQ_AXIS_Y: return 1;
    case ZQ_AXIS_Z: return 2;
    default: return -1;
    }
}

// A relative test: spacings equal within a millionth of the larger one count as equal, and that
// axis is not resampled.
bool spacingsAgree(double a, double b)
{
    return std::abs(a - b) <= std::max(a, b) * 1e-6;
}

bool hasUnevenSlices(const ZqVolume *volume)
{
    // Gaps are set only by zqSetVolumeSlices and cleared by zqSetVolumeGrid.
    return volume->sliceGaps != nullptr;
}

void releaseStorage(ZqVolume *volume)
{
    // Every pointer is nulled, so this can run again, before each placement and when the volume is
    // freed.
    if (volume->cudaStorage)
        zqCudaFreeVolumeStorage(volume);
    releaseVolumeFillingBuffers(volume);
    std::free(volume->voxels);
    volume->voxels = nullptr;
    volume->storageBytes = 0;
    // Offset tables point past their guards, so each freed block starts volumeOffsetGuard entries
    // earlier.
    for (int64_t *&table : volume->offsets) {
        if (table)
            std::free(table - volumeOffsetGuard);
        table = nullptr;
    }
    volume->cudaStorage = nullptr;
}

// 2 MiB, the huge-page size asked for in allocateStorage.
constexpr int64_t hugePage = int64_t(2) << 20;

int64_t bricksAlong(int32_t size, int axis)
{
    // Ceiling division: a partial brick at the far edge counts as a whole one.
    return (int64_t(size) + brickSizes[axis] - 1) / brickSizes[axis];
}

// The bytes of whole bricks.
int64_t brickStorageBytes(const int32_t size[3])
{
    // E.g. 512 by 512 by 300: 103 times 57 times 18 gives 105678 bricks, 161687340 bytes.
    return brickBytes * bricksAlong(size[0], 0) * bricksAlong(size[1], 1) * bricksAlong(size[2], 2);
}

int64_t wholeHugePages(int64_t bytes)
{
    // aligned_alloc wants a size that is a multiple of its alignment, so storage is rounded up to
    // whole 2 MiB units.
    return (bytes + hugePage - 1) / hugePage * hugePage;
}

// Brick storage on 2 MiB boundaries with huge pages asked for: filling a
// fresh volume otherwise takes a page fault every 4 KiB. Contents undefined.
uint8_t *allocateStorage(int64_t bytes)
{
    const size_t rounded = size_t(wholeHugePages(bytes));
    void *memory = std::aligned_alloc(size_t(hugePage), rounded);
    if (memory)
        madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t *>(memory);
}

int64_t bricksAlong(const ZqVolume *volume, int axis)
{
    return bricksAlong(volume->size[axis], axis);
}

ZqResult createOffsetTables(ZqVolume *volume)
{
    // Byte steps inside a brick: 2 per x, 10 (5 voxels) per y, 90 (5 times 9) per z; the brick
    // strides step one brick, one row of bricks and one layer of bricks.
    const int64_t elementStrides[3] = {2, 10, 90};
    const int64_t brickStrides[3] = {brickBytes, brickBytes * bricksAlong(volume, 0),
                                     brickBytes * bricksAlong(volume, 0) * bricksAlong(volume, 1)};
    for (int axis = 0; axis < 3; ++axis) {
        const int32_t n = volume->size[axis];
        auto *table = static_cast<int64_t *>(std::malloc(sizeof(int64_t) * size_t(n + 2 * volumeOffsetGuard)));
        // Tables made before a failure stay set; releaseStorage frees them when placement fails.
        if (!table)
            return ZQ_OUT_OF_MEMORY;
        volume->offsets[axis] = table + volumeOffsetGuard;
        const int32_t b = volume->brickSize[axis];
        for (int32_t i = 0; i < n; ++i)
            volume->offsets[axis][i] = (i / b) * brickStrides[axis] + (i % b) * elementStrides[axis];
        // Guards repeat the edge offsets, so reads up to three voxels outside an edge land on the
        // edge voxel.
        for (int32_t g = 1; g <= volumeOffsetGuard; ++g) {
            volume->offsets[axis][-g] = volume->offsets[axis][0];
            volume->offsets[axis][n - 1 + g] = volume->offsets[axis][n - 1];
        }
    }
    return ZQ_OK;
}

// The linear tables of the resampled axes and the ring's slice count.
ZqResult createWeightTables(ZqVolume *volume)
{
    for (int axis = 0; axis < 3; ++axis) {
        const int32_t n = volume->sourceSize[axis];
        const int32_t m = volume->size[axis];
        // Uneven slices always get a z table, whatever spacing is asked for.
        if (axis == 2 && hasUnevenSlices(volume)) {
            volume->weights[2] = zqCreateUnevenWeightTable(n, m, volume->sliceGaps, volume->targetSpacing[2],
                                                           ZQ_FILTER_LINEAR, nullptr);
        } else {
            const double a = volume->sourceSpacing[axis];
            const double b = volume->targetSpacing[axis];
            // No table: the axis is filled without resampling along it.
            if (spacingsAgree(a, b))
                continue;
            // The start centres the target grid on the source, in source-sample units: n 100,
            // spacing 1 to 2, m 50 gives (100 - 98) / 2 = 1.
            const double start = (n - (m - 1) * b / a) / 2.0;
            volume->weights[axis] = zqCreateWeightTable(n, m, start, a, b, ZQ_FILTER_LINEAR, nullptr);
        }
        if (!volume->weights[axis])
            return ZQ_OUT_OF_MEMORY;
    }
    // The ring must hold the widest window of source slices that any target slice needs.
    if (const SampleData *z = volume->weights[2]) {
        volume->ringSliceCount = 0;
        for (int32_t j = 0; j < volume->size[2]; ++j)
            volume->ringSliceCount = std::max(volume->ringSliceCount, z[j].last - z[j].first + 1);
    }
    return ZQ_OK;
}

// The weight tables, then the filling buffers in host memory.
ZqResult createFillingBuffers(ZqVolume *volume)
{
    if (const ZqResult result = createWeightTables(volume))
        return result;
    const int64_t sourceArea = int64_t(volume->sourceSize[0]) * volume->sourceSize[1];
    const int64_t targetArea = int64_t(volume->size[0]) * volume->size[1];
    const bool x = volume->weights[0], y = volume->weights[1], z = volume->weights[2];
    // output always exists; converted once any axis is resampled; intermediate only for the
    // x-then-y pass; the ring holds ringSliceCount target-area slices. On failure, buffers made so
    // far are left for releaseStorage.
    volume->output = static_cast<uint16_t *>(std::malloc(size_t(targetArea) * 2));
    if (!volume->output)
        return ZQ_OUT_OF_MEMORY;
    if (x || y || z) {
        volume->converted = static_cast<uint16_t *>(std::malloc(size_t(sourceArea) * 2));
        if (!volume->converted)
            return ZQ_OUT_OF_MEMORY;
    }
    if (x && y) {
        volume->intermediate =
            static_cast<uint16_t *>(std::malloc(size_t(volume->size[0]) * size_t(volume->sourceSize[1]) * 2));
        if (!volume->intermediate)
            return ZQ_OUT_OF_MEMORY;
    }
    if (z) {
        volume->ring = static_cast<uint16_t *>(std::malloc(size_t(volume->ringSliceCount) * size_t(targetArea) * 2));
        if (!volume->ring)
            return ZQ_OUT_OF_MEMORY;
    }
    return ZQ_OK;
}

// One placement attempt; 2 ends the whole placement.
ZqResult placeOn(ZqVolume *volume, int32_t device)
{
    // A bad device index is the only failure that returns before the old storage is released.
    if (device < 0 || device >= zqGetRenderDeviceCount())
        return ZQ_BAD_VALUE;
    // The old placement goes first, so a failed attempt leaves no storage behind.
    volume->device = -1;
    releaseStorage(volume);
    // Axes below 2 give ZQ_INVALID_STATE, which zqCreateVolumeStorage does not retry on the
    // fallback device.
    for (int axis = 0; axis < 3; ++axis)
        if (volume->size[axis] < 2)
            return ZQ_INVALID_STATE;
    const int32_t type = zqGetRenderDeviceType(device);
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    if (type != ZQ_DEVICE_SOFTWARE && type != ZQ_DEVICE_CUDA)
        return ZQ_BAD_VALUE;

    // extent becomes the longest axis's length in spacing units; smallestSpacing the finest target
    // spacing.
    volume->extent = 0.0;
    volume->smallestSpacing = volume->targetSpacing[0];
    for (int axis = 0; axis < 3; ++axis) {
        volume->brickSize[axis] = brickSizes[axis];
        volume->extent = std::max(volume->extent, (volume->size[axis] - 1) * volume->targetSpacing[axis]);
        volume->smallestSpacing = std::min(volume->smallestSpacing, volume->targetSpacing[axis]);
    }
    volume->device = device;
    // One bit per voxel, with rows padded to 32-bit words: width 100 takes 4 words.
    volume->maskWordsPerRow = (int64_t(volume->size[0]) + 31) / 32;
    volume->maskWordsPerVolume = volume->maskWordsPerRow * volume->size[1] * volume->size[2];

    // CUDA keeps the voxels on the device; the host builds the weight tables, whose entries drive
    // addDeviceSlice.
    if (type == ZQ_DEVICE_CUDA) {
        if (const ZqResult result = zqCudaCreateVolumeStorage(volume, zqGetRenderDeviceCudaOrdinal(device)))
            return result;
        // Slices are shifted, resampled and stored on the device.
        if (const ZqResult result = createWeightTables(volume))
            return result;
        return zqCudaCreateFillingBuffers(volume);
    }
    // Software: offset tables first, since storeVolumeRow needs them, then brick storage and host
    // filling buffers.
    if (const ZqResult result = createOffsetTables(volume))
        return result;
    const int64_t bytes = brickStorageBytes(volume->size);
    volume->voxels = allocateStorage(bytes);
    if (!volume->voxels)
        return ZQ_OUT_OF_MEMORY;
    volume->storageBytes = bytes;
    return createFillingBuffers(volume);
}

struct ReadJob
{
    const ZqVolume *volume;
    uint16_t *stored;
};

// Copies slices first..last from bricks into the linear x-fastest array, one uint16_t per voxel.
int32_t gatherSlices(ZqParallelJob *job)
{
    const auto *read = static_cast<const ReadJob *>(job->userData);
    const ZqVolume *v = read->volume;
    for (int64_t z = job->first; z <= job->last; ++z) {
        uint16_t *out = read->stored + z * v->size[0] * v->size[1];
        for (int32_t y = 0; y < v->size[1]; ++y) {
            const uint8_t *row = v->voxels + v->offsets[1][y] + v->offsets[2][z];
            for (int32_t x = 0; x < v->size[0]; ++x)
                *out++ = *reinterpret_cast<const uint16_t *>(row + v->offsets[0][x]);
        }
    }
    return 0;
}

struct WriteJob
{
    ZqVolume *volume;
    const void *source;
    int32_t voxelType;
    uint16_t *stored;
    bool store;
};

int32_t scatterSlices(ZqParallelJob *job)
{
    // Converts slices from the caller's linear array; with store set they also go into bricks,
    // otherwise the stored array is kept for the CUDA upload.
    const auto *write = static_cast<const WriteJob *>(job->userData);
    ZqVolume *v = write->volume;
    const int64_t width = v->size[0];
    for (int64_t z = job->first; z <= job->last; ++z)
        for (int32_t y = 0; y < v->size[1]; ++y) {
            const int64_t first = (z * v->size[1] + y) * width;
            uint16_t *row = write->stored + first;
            convertToStoredValues(v, write->source, first, width, row, write->voxelType);
            if (write->store)
                storeVolumeRow(v, row, y, int32_t(z));
        }
    return 0;
}

template <typename T>
void writeValues(const ZqVolume *volume, const uint16_t *stored, int64_t count, void *destination)
{
    auto *out = static_cast<T *>(destination);
    for (int64_t i = 0; i < count; ++i) {
        // The inverse of convertToStoredValues: stored values below the offset read as lowest;
        // with lowest -1024 and offset 0, stored 1124 gives 100. T(value) narrows to the requested
        // type.
        const int32_t s = stored[i];
        const int32_t value = s < volume->valueOffset ? volume->lowest : volume->lowest + s - volume->valueOffset;
        out[i] = T(value);
    }
}

} // namespace

void convertStoredValues(const ZqVolume *volume, const uint16_t *stored, int64_t count, void *destination,
                         int32_t voxelType)
{
    switch (voxelType) {
    case ZQ_VOXEL_INT8: writeValues<int8_t>(volume, stored, count, destination); break;
    case ZQ_VOXEL_UINT8: writeValues<uint8_t>(volume, stored, count, destination); break;
    case ZQ_VOXEL_INT16: writeValues<int16_t>(volume, stored, count, destination); break;
    default: writeValues<uint16_t>(volume, stored, count, destination); break;
    }
}

void releaseVolumeFillingBuffers(ZqVolume *volume)
{
    // Runs after the last target slice and again from releaseStorage; each pointer is nulled so a
    // later release does not free it again.
    zqCudaFreeFillingBuffers(volume);
    for (SampleData *&table : volume->weights) {
        zqFree(table);
        table = nullptr;
    }
    for (uint16_t **buffer : {&volume->ring, &volume->converted, &volume->intermediate, &volume->output}) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}

ZqVolumeBuilder *zqCreateVolumeBuilder()
{
    // calloc zeroes everything: lowest 0, offset 0, no tables and no storage. highest defaults to
    // 32767, and device -1 marks a volume not placed.
    auto *volume = static_cast<ZqVolume *>(std::calloc(1, sizeof(ZqVolume)));
    if (!volume)
        return nullptr;
    volume->highest = 32767;
    volume->device = -1;
    return volume;
}

void zqFreeVolume(ZqVolume *volume)
{
    if (!volume)
        return;
    // An owned pool is destroyed before the storage is released.
    if (volume->ownsPool)
        zqDestroyThreadPool(volume->pool);
    std::free(volume->sliceGaps);
    releaseStorage(volume);
    std::free(volume);
}

ZqResult zqSetVolumeValueOffset(ZqVolume *volume, uint16_t offset)
{
    if (!volume)
        return ZQ_BAD_VALUE;
    volume->valueOffset = offset;
    // Caps highest so the highest stored value, highest - lowest + offset, fits 16 bits: lowest 0,
    // highest 65535 and offset 100 give highest 65435.
    if (int64_t(offset) + volume->highest - volume->lowest > 65535)
        volume->highest = int32_t(int64_t(volume->lowest) - offset + 65535);
    return ZQ_OK;
}

ZqResult zqSetVolumeValueRange(ZqVolume *volume, int32_t lowest, int32_t highest)
{
    if (!volume || lowest >= highest)
        return ZQ_BAD_VALUE;
    volume->lowest = lowest;
    volume->highest = highest;
    // The same 16-bit cap as zqSetVolumeValueOffset, applied to the new range.
    if (int64_t(volume->valueOffset) + highest - lowest > 65535)
        volume->highest = int32_t(int64_t(lowest) - volume->valueOffset + 65535);
    return ZQ_OK;
}

ZqResult zqSetVolumeGrid(ZqVolume *volume, int32_t width, int32_t height, int32_t sliceCount, double spacingX,
                         double spacingY, double spacingZ)
{
    if (!volume || !validCount(width) || !validCount(height) || !validCount(sliceCount) || !validSpacing(spacingX)
        || !validSpacing(spacingY) || !validSpacing(spacingZ))
        return ZQ_BAD_VALUE;
    // An even grid drops any gap list; source and target start equal, so nothing is resampled
    // until zqSetVolumeSpacing changes a target.
    std::free(volume->sliceGaps);
    volume->sliceGaps = nullptr;
    volume->sliceGapCapacity = 0;
    const int32_t counts[3] = {width, height, sliceCount};
    const double spacings[3] = {spacingX, spacingY, spacingZ};
    for (int axis = 0; axis < 3; ++axis) {
        volume->sourceSize[axis] = volume->size[axis] = counts[axis];
        volume->sourceSpacing[axis] = volume->targetSpacing[axis] = spacings[axis];
    }
    return ZQ_OK;
}

ZqResult zqSetVolumeSlices(ZqVolume *volume, int32_t width, int32_t height, int32_t sliceCount, double spacingX,
                           double spacingY, const double *gaps)
{
    if (!volume || !validCount(width) || !validCount(height) || !validCount(sliceCount) || !validSpacing(spacingX)
        || !validSpacing(spacingY) || (sliceCount > 1 && !gaps))
        return ZQ_BAD_VALUE;
    // A list of n slices has n - 1 gaps, all checked before the record changes, so a rejected call
    // leaves it as it was.
    for (int32_t k = 0; k + 1 < sliceCount; ++k)
        if (!validSpacing(gaps[k]))
            return ZQ_BAD_VALUE;
    // The gap array is reused when it is large enough; at least one entry is allocated even for a
    // single slice.
    if (!volume->sliceGaps || volume->sliceGapCapacity < sliceCount) {
        auto *copy = static_cast<double *>(std::malloc(sizeof(double) * size_t(std::max(sliceCount - 1, 1))));
        if (!copy)
            return ZQ_OUT_OF_MEMORY;
        std::free(volume->sliceGaps);
        volume->sliceGaps = copy;
        volume->sliceGapCapacity = sliceCount;
    }
    if (sliceCount > 1)
        std::memcpy(volume->sliceGaps, gaps, sizeof(double) * size_t(sliceCount - 1));
    const int32_t counts[3] = {width, height, sliceCount};
    // A z spacing of -1 marks uneven slices: zqCreateVolumeStorage rejects it until
    // zqSetVolumeSpacing gives a target z spacing.
    const double spacings[3] = {spacingX, spacingY, -1.0};
    for (int axis = 0; axis < 3; ++axis) {
        volume->sourceSize[axis] = volume->size[axis] = counts[axis];
        volume->sourceSpacing[axis] = volume->targetSpacing[axis] = spacings[axis];
    }
    return ZQ_OK;
}

ZqResult zqSetVolumeSpacing(ZqVolume *volume, int32_t axis, double spacing)
{
    const int32_t a = axisIndex(axis);
    // Checking the source count makes sure a grid was set first.
    if (!volume || a < 0 || !validSpacing(spacing) || !validCount(volume->sourceSize[a]))
        return ZQ_BAD_VALUE;
    const int32_t n = volume->sourceSize[a];
    // Counted in 64 bits: a tiny spacing must not wrap into a valid count.
    const int64_t count = a == 2 && hasUnevenSlices(volume)
        ? zqResampledVoxelCountVariable(n, volume->sliceGaps, spacing)
        : zqResampledVoxelCount(n, volume->sourceSpacing[a], spacing);
    if (!validCount(count))
        return ZQ_BAD_VALUE;
    // Only the target changes; the source grid stays as set.
    volume->targetSpacing[a] = spacing;
    volume->size[a] = int32_t(count);
    return ZQ_OK;
}

void zqSetVolumeThreadPool(ZqVolume *volume, ZqThreadPool *pool)
{
    if (!volume)
        return;
    // A pool this volume owned is destroyed unless it is the one being set again; the new pool
    // starts out not owned.
    if (volume->ownsPool && volume->pool != pool)
        zqDestroyThreadPool(volume->pool);
    volume->pool = pool;
    volume->ownsPool = 0;
}

void zqSetVolumeOwnedThreadPool(ZqVolume *volume, ZqThreadPool *pool)
{
    if (!volume)
        return;
    zqSetVolumeThreadPool(volume, pool);
    // Ownership is taken after the swap, so the call above never destroys the new pool.
    volume->ownsPool = pool ? 1 : 0;
}

ZqThreadPool *zqGetVolumeThreadPool(const ZqVolume *volume)
{
    return volume ? volume->pool : nullptr;
}

ZqResult zqCreateVolumeStorage(ZqVolume *volume, int32_t device, int32_t fallbackDevice)
{
    if (!volume)
        return ZQ_BAD_VALUE;
    // Every axis is checked, which also rejects an uneven z grid that has no target z spacing yet.
    for (int axis = 0; axis < 3; ++axis)
        if (!validCount(volume->size[axis]) || !validCount(volume->sourceSize[axis])
            || !validSpacing(volume->targetSpacing[axis]))
            return ZQ_BAD_VALUE;
    ZqResult result = placeOn(volume, device);
    // The fallback is tried for any other failure when it names a different device;
    // ZQ_INVALID_STATE means the grid is too small on any device.
    if (result != ZQ_OK && result != ZQ_INVALID_STATE && fallbackDevice != device)
        result = placeOn(volume, fallbackDevice);
    // A failed placement leaves no storage and device -1.
    if (result != ZQ_OK) {
        releaseStorage(volume);
        volume->device = -1;
    }
    return result;
}

int64_t zqVolumeStorageBytes(int32_t sizeX, int32_t sizeY, int32_t sizeZ, int32_t device)
{
    const int32_t size[3] = {sizeX, sizeY, sizeZ};
    // Sizes below 2 are rejected here, as placement rejects them.
    for (int32_t n : size)
        if (n < 2 || n > maxAxisCount)
            return -1;
    if (device < 0 || device >= zqGetRenderDeviceCount())
        return -1;
    switch (zqGetRenderDeviceType(device)) {
    // Matches allocateStorage's rounded size; offset tables and filling buffers are not counted.
    case ZQ_DEVICE_SOFTWARE: return wholeHugePages(brickStorageBytes(size));
    // CUDA: 2 bytes per voxel.
    case ZQ_DEVICE_CUDA: return int64_t(sizeX) * sizeY * sizeZ * 2;
    default: return -1;
    }
}

int32_t zqGetVolumeSize(const ZqVolume *volume, int32_t axis)
{
    const int32_t a = axisIndex(axis);
    return volume && a >= 0 ? volume->size[a] : -1;
}

double zqGetVolumeSpacing(const ZqVolume *volume, int32_t axis)
{
    const int32_t a = axisIndex(axis);
    return volume && a >= 0 ? volume->targetSpacing[a] : -1.0;
}

double zqGetVolumeExtent(const ZqVolume *volume)
{
    return volume ? volume->extent : 0.0;
}

int32_t zqGetVolumeMinValue(const ZqVolume *volume)
{
    return volume ? volume->lowest : 0;
}

int32_t zqGetVolumeMaxValue(const ZqVolume *volume)
{
    return volume ? volume->highest : 0;
}

int32_t zqGetVolumeDevice(const ZqVolume *volume)
{
    return volume ? volume->device : -1;
}

void zqGetVolumeMatrix(const ZqVolume *volume, double matrix[16])
{
    // The matrix is left untouched until placement sets a positive extent; the negated test also
    // rejects NaN.
    if (!volume || !matrix || !(volume->extent > 0.0))
        return;
    std::fill(matrix, matrix + 16, 0.0);
    for (int r = 0; r < 3; ++r) {
        // The scale maps the longest axis to length 1, and the translation centres each axis: size
        // 101, spacing 0.5 and extent 50 give scale 0.01, with index 0 at -0.5 and index 100 at
        // 0.5.
        const double scale = volume->targetSpacing[r] / volume->extent;
        matrix[5 * r] = scale;
        matrix[4 * r + 3] = (1 - volume->size[r]) * scale * 0.5;
    }
    matrix[15] = 1.0;
}

ZqResult zqReadVolume(const ZqVolume *volume, void *destination, int32_t voxelType)
{
    if (!volume || !destination || zqSliceVoxelTypeSize(voxelType) == 0)
        return ZQ_BAD_VALUE;
    int32_t type = 0;
    if (const ZqResult result = volumeDeviceType(volume, &type))
        return result;
    const int64_t count = int64_t(volume->size[0]) * volume->size[1] * volume->size[2];
    // The whole volume is staged as 2-byte stored values, count times 2 bytes, before conversion.
    auto *stored = static_cast<uint16_t *>(std::malloc(size_t(count) * 2));
    if (!stored)
        return ZQ_OUT_OF_MEMORY;
    ZqResult result = ZQ_OK;
    if (type == ZQ_DEVICE_CUDA) {
        result = zqCudaReadVolume(volume, stored);
    } else if (!volume->voxels) {
        result = ZQ_INVALID_STATE;
    } else {
        ReadJob job{volume, stored};
        result = zqParallelFor(volume->pool, gatherSlices, 0, volume->size[2] - 1, &job, 1);
    }
    if (result == ZQ_OK)
        convertStoredValues(volume, stored, count, destination, voxelType);
    std::free(stored);
    return result;
}

ZqResult zqWriteVolume(ZqVolume *volume, const void *source, int32_t voxelType)
{
    // Only the slice voxel types from ZQ_VOXEL_INT8 through ZQ_VOXEL_UINT16 are accepted.
    if (!volume || !source || voxelType < ZQ_VOXEL_INT8 || voxelType > ZQ_VOXEL_UINT16
        || zqSliceVoxelTypeSize(voxelType) == 0)
        return ZQ_BAD_VALUE;
    int32_t type = 0;
    if (const ZqResult result = volumeDeviceType(volume, &type))
        return result;
    if (type != ZQ_DEVICE_CUDA && !volume->voxels)
        return ZQ_INVALID_STATE;
    const int64_t count = int64_t(volume->size[0]) * volume->size[1] * volume->size[2];
    auto *stored = static_cast<uint16_t *>(std::malloc(size_t(count) * 2));
    if (!stored)
        return ZQ_OUT_OF_MEMORY;
    // Software volumes store rows during the scatter; CUDA volumes upload the whole converted
    // array afterwards.
    WriteJob job{volume, source, voxelType, stored, type != ZQ_DEVICE_CUDA};
    ZqResult result = zqParallelFor(volume->pool, scatterSlices, 0, volume->size[2] - 1, &job, 1);
    if (result == ZQ_OK && type == ZQ_DEVICE_CUDA)
        result = zqCudaWriteVolume(volume, stored);
    std::free(stored);
    return result;
}
