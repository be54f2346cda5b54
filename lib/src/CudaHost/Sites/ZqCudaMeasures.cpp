/*
 * Computes measures of volumes on their CUDA device: value histograms, voxel statistics over a
 * box, the pick point along a segment for maximum or minimum rendering, and the Pearson
 * correlation of two layers. Each entry selects the device of the volume's storage through a
 * CudaLaunchSite and takes its device buffers from that site. It then launches kernels that write
 * counts or per-block partial records, copies them back and finishes the result on the host. The
 * two statistics entries share box defaulting, checking and launching through launchStatistics,
 * and differ only in where the bitmap lives.
 */
#include "CudaHost/Sites/ZqCudaMeasures.h"

#include "CudaHost/Kernels/MeasureKernelCores.h"
#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/CorrelationKernelCores.h"
#include "CudaHost/Kernels/MeasureKernels.h"
#include "CudaHost/Kernels/SliceKernelCores.h"
#include "CudaHost/Kernels/SliceKernels.h"
#include "CudaHost/Sites/ZqCudaLayerParts.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace {

// This is the cache preference passed to setCacheConfig for both histogram kernels.
constexpr int32_t preferL1 = 2;

unsigned blocksFor(int64_t n, unsigned block)
{
    // Gives the number of blocks of the given size needed to cover n items, for positive n. For
    // example, n = 100 with block 32 gives 99 / 32 + 1 = 4.
    return unsigned((uint64_t(n) - 1) / block + 1);
}

// The box of a statistics call: the given one or the whole volume.
void statisticsBox(const ZqVolume *volume, const int32_t *box, int32_t out[6])
{
    const int32_t whole[6] = {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1};
    // A null box becomes the whole volume as an inclusive box.
    std::copy(box ? box : whole, (box ? box : whole) + 6, out);
}

bool emptyBox(const int32_t b[6])
{
    return b[3] < b[0] || b[4] < b[1] || b[5] < b[2];
}

// Statistics through the site that already holds the device bitmap.
ZqResult launchStatistics(CudaLaunchSite &site, const ZqCudaVolumeStorage *storage, const int32_t b[6],
                          const uint32_t *deviceBitmap, const float *table, float level,
                          VoxelsStatistics *statistics)
{
    CudaRuntime *cuda = zqCudaRuntime();
    const int64_t width = int64_t(b[3]) - b[0] + 1, height = int64_t(b[4]) - b[1] + 1,
                  depth = int64_t(b[5]) - b[2] + 1;
    // Each grid block covers 32x8x8 voxels of the box with 4x8x8 threads and writes one partial
    // record. For example, a 100x20x9 box gives a 4x3x2 grid, so 24 records.
    const dim3 grid(blocksFor(width, 32), blocksFor(height, 8), blocksFor(depth, 8));
    const size_t blocks = size_t(grid.x) * grid.y * grid.z;
    void *partials = site.allocate(blocks * sizeof(CudaVoxelsStatistics));
    void *deviceTable = nullptr;
    // The table buffer is only requested once the partials buffer exists, so a single test below
    // covers both failures.
    if (partials && table)
        deviceTable = site.allocate(65536 * sizeof(float));
    if (!partials || (table && !deviceTable))
        return ZQ_OUT_OF_MEMORY;
    if (table && cuda->memcpy(deviceTable, table, 65536 * sizeof(float), CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;

    CudaTextureHandle texture = storage->textureB;
    int3 start = make_int3(b[0], b[1], b[2]), end = make_int3(b[3], b[4], b[5]);
    int perThread = cudaStatisticsVoxelsPerThread;
    void *arguments[] = {&texture, &start, &end, &perThread, &deviceBitmap, &deviceTable, &level, &partials};
    if (const ZqResult launched = site.launch(computeVoxelsStatisticsKernelDescriptor, grid, dim3(4, 8, 8), arguments))
        return launched;
    std::vector<CudaVoxelsStatistics> records(blocks);
    if (cuda->memcpy(records.data(), partials, blocks * sizeof(CudaVoxelsStatistics), CudaCopyKind::DeviceToHost)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // The per-block records are folded on the host, starting from the empty record.
    CudaVoxelsStatistics total = cudaEmptyStatistics();
    for (const CudaVoxelsStatistics &r : records)
        cudaAddStatistics(total, r);
    *statistics = VoxelsStatistics{int64_t(total.sum), int64_t(total.sumOfSquares), total.lowest, total.highest,
                                   int64_t(total.count)};
    return ZQ_OK;
}

// The checks shared by both statistics entries; 0 when the call may go on.
ZqResult checkStatistics(const ZqVolume *volume, const int32_t b[6], bool bitmap, int64_t rowBits,
                         const VoxelsStatistics *statistics)
{
    if (!statistics)
        return ZQ_BAD_VALUE;
    if (!zqCudaVolumeStorage(volume))
        return ZQ_INVALID_STATE;
    // An empty box passes before the bounds test, so it may lie anywhere. Both callers then answer
    // it without any device work.
    if (emptyBox(b))
        return ZQ_OK;
    // Clamped reads outside would count the edge voxels again.
    for (int axis = 0; axis < 3; ++axis)
        if (b[axis] < 0 || b[axis + 3] >= volume->size[axis])
            return ZQ_BAD_VALUE;
    // A bitmap's rows must be the box width rounded up to whole 32-bit words. For x from 0 to 99
    // that is 99 / 32 * 32 + 32 = 128 bits. Any other row length is refused.
    if (bitmap && rowBits != (int64_t(b[3]) - b[0]) / 32 * 32 + 32)
        return ZQ_NOT_IMPLEMENTED;
    return ZQ_OK;
}

} // namespace

ZqResult zqCudaGetHistogram(const ZqVolume *volume, uint32_t *counts, int32_t first, int32_t last,
                            const uint32_t *bitmap)
{
    if (!volume || !counts || last < first)
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // The bin count is worked out in 64 bits so that a range spanning all int32 values does not
    // overflow.
    const int64_t bins = int64_t(last) - first + 1;
    const size_t countBytes = size_t(bins) * sizeof(uint32_t);
    void *deviceCounts = site.allocate(countBytes);
    if (!deviceCounts)
        return ZQ_OUT_OF_MEMORY;
    // The counts start at zero because the kernels add to them.
    if (cuda->memset(deviceCounts, 0, countBytes) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    void *deviceBitmap = nullptr;
    if (bitmap) {
        // The host bitmap uses the whole-volume layout: ceil(size[0] / 32) words per row, for
        // every row of every slice. For example, 100 voxels across gives 4 words per row.
        const size_t words = size_t((volume->size[0] - 1) / 32 + 1) * size_t(volume->size[1]) * size_t(volume->size[2]);
        deviceBitmap = site.allocate(words * 4);
        if (!deviceBitmap)
            return ZQ_OUT_OF_MEMORY;
        if (cuda->memcpy(deviceBitmap, bitmap, words * 4, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    }

    CudaTextureHandle texture = storage->textureB;
    dim3 size(unsigned(volume->size[0]), unsigned(volume->size[1]), unsigned(volume->size[2]));
    // Wide ranges take the global-memory kernel in a single launch. Its grid spans only y and z,
    // with 8x8 threads per block.
    if (bins > cudaSharedHistogramLimit) {
        cuda->setCacheConfig(getHistogramKernelDescriptor, preferL1);
        void *arguments[] = {&texture, &size, &deviceCounts, &first, &last, &deviceBitmap};
        const dim3 grid(blocksFor(size.y, 8), blocksFor(size.z, 8));
        if (const ZqResult launched = site.launch(getHistogramKernelDescriptor, grid, dim3(8, 8), arguments))
            return launched;
    } else {
        cuda->setCacheConfig(getHistogramKernelSharedDescriptor, preferL1);
        const dim3 grid(blocksFor(size.y, 32), blocksFor(size.z, 32));
        int32_t from = first;
        for (;;) {
            // Narrower ranges are counted in chunks of at most cudaSharedHistogramBins values,
            // each written at its offset from first. For example, with a chunk size of 4, the
            // range 0..9 runs as 0..3, 4..7 and 8..9.
            int32_t to = last - from + 1 > cudaSharedHistogramBins ? from + cudaSharedHistogramBins - 1 : last;
            void *chunk = static_cast<uint32_t *>(deviceCounts) + (from - first);
            void *arguments[] = {&texture, &size, &chunk, &from, &to, &deviceBitmap};
            if (const ZqResult launched = site.launch(getHistogramKernelSharedDescriptor, grid, dim3(32, 32), arguments))
                return launched;
            if (to == last)
                break;
            from = to + 1;
        }
    }
    // The counts are copied back before the closing synchronize, whose result becomes the return
    // value.
    if (cuda->memcpy(counts, deviceCounts, countBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return site.synchronize();
}

ZqResult zqCudaVoxelsStatistics(const uint32_t *deviceBitmap, const ZqVolume *volume, const int32_t *box,
                                int64_t rowBits, const float *table, float level, VoxelsStatistics *statistics)
{
    if (!volume)
        return ZQ_BAD_VALUE;
    int32_t b[6];
    statisticsBox(volume, box, b);
    if (const ZqResult checked = checkStatistics(volume, b, deviceBitmap != nullptr, rowBits, statistics))
        return checked;
    if (emptyBox(b)) {
        *statistics = VoxelsStatistics{0, 0, 65536, -1, 0};
        return ZQ_OK;
    }
    // checkStatistics has already made sure this storage exists.
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    CudaLaunchSite site(zqCudaRuntime(), storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    return launchStatistics(site, storage, b, deviceBitmap, table, level, statistics);
}

ZqResult zqCudaVoxelsStatisticsFromHost(const uint32_t *bitmap, const ZqVolume *volume, const int32_t *box,
                                        int64_t rowBits, const float *table, float level,
                                        VoxelsStatistics *statistics)
{
    if (!volume)
        return ZQ_BAD_VALUE;
    int32_t b[6];
    statisticsBox(volume, box, b);
    if (const ZqResult checked = checkStatistics(volume, b, bitmap != nullptr, rowBits, statistics))
        return checked;
    if (emptyBox(b)) {
        *statistics = VoxelsStatistics{0, 0, 65536, -1, 0};
        return ZQ_OK;
    }
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    void *deviceBitmap = nullptr;
    if (bitmap) {
        // The host bitmap is box-relative: height * depth rows of rowBits bits, rounded up to
        // whole words. For example, a 100x20x9 box at 128 bits per row gives 180 * 128 bits, so
        // 2880 bytes.
        const int64_t rows = (int64_t(b[4]) - b[1] + 1) * (int64_t(b[5]) - b[2] + 1);
        const size_t bytes = size_t((rows * rowBits - 1) / 32 + 1) * 4;
        deviceBitmap = site.allocate(bytes);
        if (!deviceBitmap)
            return ZQ_OUT_OF_MEMORY;
        if (cuda->memcpy(deviceBitmap, bitmap, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    }
    return launchStatistics(site, storage, b, static_cast<const uint32_t *>(deviceBitmap), table, level, statistics);
}

ZqResult zqCudaGetMIPVoxel(ZqRenderer *renderer, int32_t mode, int32_t i, int32_t m, const float start[3],
                           const float segment[3], float *result)
{
    if (!start || !segment || !result)
        return ZQ_BAD_VALUE;
    ZqCudaLayerParts parts{};
    // Returns the code from zqCudaLayerParts when the layer, its device storage or its slot is
    // missing.
    if (const ZqResult found = zqCudaLayerParts(renderer, i, &parts))
        return found;
    const ZqLayer *layer = parts.layer;
    const ZqCudaVolumeStorage *storage = parts.storage;
    const ZqCudaLayerSlot *slot = parts.slot;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    void *deviceResult = site.allocate(sizeof(float));
    if (!deviceResult)
        return ZQ_OUT_OF_MEMORY;
    // Set before the launch: modes without a pick answer the middle.
    const float middle = 0.5f;
    if (cuda->memcpy(deviceResult, &middle, sizeof(float), CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // Only the maximum and minimum modes launch, with a single thread. In every other mode the
    // preset 0.5 is read back.
    if (mode == ZQ_RENDER_MAXIMUM || mode == ZQ_RENDER_MINIMUM) {
        CudaTextureHandle texture = storage->textureA;
        CudaLayerContext context = slot->context;
        float3 size = make_float3(float(layer->volume->size[0]), float(layer->volume->size[1]),
                                  float(layer->volume->size[2]));
        float3 from = make_float3(start[0], start[1], start[2]);
        float3 along = make_float3(segment[0], segment[1], segment[2]);
        void *arguments[] = {&texture, &context, &m, &mode, &size, &from, &along, &deviceResult};
        if (const ZqResult launched = site.launch(getMIPVoxelKernelDescriptor, dim3(1), dim3(1), arguments))
            return launched;
    }
    // The kernel must finish before its single float is copied back.
    if (const ZqResult waited = site.synchronize())
        return waited;
    if (cuda->memcpy(result, deviceResult, sizeof(float), CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult zqCudaLayersCorrelation(ZqRenderer *renderer, int32_t kind, double stepFactor, int32_t a, int32_t b,
                                 int32_t maskA, int32_t maskB, const int32_t rangeA[2], const int32_t rangeB[2],
                                 double *result)
{
    // Writing !(stepFactor > 0.0) also rejects NaN.
    if (!renderer || !rangeA || !rangeB || !result || !(stepFactor > 0.0)
        || (kind != ZQ_CORRELATION_VALUES && kind != ZQ_CORRELATION_GRADIENTS))
        return ZQ_BAD_VALUE;
    const ZqLayer *layerA = zqRendererLayer(renderer, a), *layerB = zqRendererLayer(renderer, b);
    if (!layerA || !layerB)
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storageA = layerA->volume ? zqCudaVolumeStorage(layerA->volume) : nullptr;
    const ZqCudaVolumeStorage *storageB = layerB->volume ? zqCudaVolumeStorage(layerB->volume) : nullptr;
    const ZqCudaLayerSlot *slotA = zqCudaLayerSlot(renderer, a), *slotB = zqCudaLayerSlot(renderer, b);
    if (!storageA || !storageB || !slotA || !slotB)
        return ZQ_INVALID_STATE;
    double viewA[16], viewB[16], bFromA[16];
    // bFromA combines a's view matrix with the inverse of b's, so that points of a's grid are
    // taken into b. It is narrowed to float for the kernel.
    if (zqGetLayerViewMatrix(renderer, a, viewA) != ZQ_OK || zqGetLayerViewMatrix(renderer, b, viewB) != ZQ_OK
        || zqInvertMatrix4(viewB) != ZQ_OK)
        return ZQ_BAD_VALUE;
    zqMultiplyMatrix4(bFromA, viewB, viewA);
    CudaMatrix4x4 T{};
    for (int k = 0; k < 16; ++k)
        T.m[k] = float(bFromA[k]);

    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storageA->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    const ZqVolume *volumeA = layerA->volume, *volumeB = layerB->volume;
    // Points lie every 1 / stepFactor voxels, ceil(size / step) per axis. For example, 100 voxels
    // at factor 2 gives step 0.5 and 200 points, so 199 / 8 + 1 = 25 blocks along x.
    float step = float(1.0 / stepFactor);
    auto points = [step](int32_t size) { return unsigned(std::ceil(double(size) / double(step))); };
    const dim3 grid((points(volumeA->size[0]) - 1) / 8 + 1, (points(volumeA->size[1]) - 1) / 8 + 1,
                    (points(volumeA->size[2]) - 1) / 4 + 1);
    const size_t blocks = size_t(grid.x) * grid.y * grid.z;
    void *partials = site.allocate(blocks * sizeof(CudaPartialCorrelation));
    if (!partials)
        return ZQ_OUT_OF_MEMORY;
    CudaTextureHandle textureA = storageA->textureC, textureB = storageB->textureC;
    int3 sizeA = make_int3(volumeA->size[0], volumeA->size[1], volumeA->size[2]);
    int3 sizeB = make_int3(volumeB->size[0], volumeB->size[1], volumeB->size[2]);
    int2 rangeOfA = make_int2(rangeA[0], rangeA[1]), rangeOfB = make_int2(rangeB[0], rangeB[1]);
    // Each mask slot resolves to a device bitmap through its own layer's context.
    const uint32_t *bitmapA = cudaLayerMaskBitmap(slotA->context, maskA);
    const uint32_t *bitmapB = cudaLayerMaskBitmap(slotB->context, maskB);
    void *arguments[] = {&textureA, &textureB, &sizeA, &sizeB, &rangeOfA, &rangeOfB,
                         &bitmapA, &bitmapB, &T, &step, &partials};
    const CudaKernel &kernel = computeLayersCorrelationKernelDescriptors[kind == ZQ_CORRELATION_VALUES ? 0 : 1];
    if (const ZqResult launched = site.launch(kernel, grid, dim3(8, 8, 4), arguments))
        return launched;
    std::vector<CudaPartialCorrelation> records;
    try {
        // The host copy is sized inside try, so a failed allocation gives ZQ_OUT_OF_MEMORY rather
        // than an exception.
        records.resize(blocks);
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    if (cuda->memcpy(records.data(), partials, blocks * sizeof(CudaPartialCorrelation), CudaCopyKind::DeviceToHost)
        != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    CudaPartialCorrelation total{0, 0, 0, 0, 0, 0};
    for (const CudaPartialCorrelation &r : records)
        cudaAddCorrelation(total, r);
    *result = -std::numeric_limits<double>::infinity();
    const double n = double(total.count);
    const double sa = double(total.sumA), sb = double(total.sumB);
    // This is Pearson's r from the sums: (sumAB - sa * sb / n) / sqrt((sumA2 - sa^2 / n) * (sumB2
    // - sb^2 / n)). The count test keeps the n = 0 case from being used.
    const double d = (double(total.sumA2) - sa * sa / n) * (double(total.sumB2) - sb * sb / n);
    if (total.count > 0 && d != 0.0)
        *result = (double(total.sumAB) - sb / n * sa) / std::sqrt(d);
    return ZQ_OK;
}
