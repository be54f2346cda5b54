/*
 * For each query point, finds the nearest visible voxel among that query's candidate octree
 * leaves, using layer 0's device. The candidates of all queries are flattened into one leaf array,
 * and each leaf is paired with a result record tagged with its query's index. One kernel thread
 * per leaf fills its record with a distance and a voxel. The host then keeps, per query, the
 * smallest non-negative distance. Layer 0 must have device storage, a device slot, an octree on
 * its first mask and tablesA in its context.
 */
#include "CudaHost/Sites/ZqCudaNearestVoxels.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/NearestKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <new>
#include <vector>

ZqResult zqCudaNearestVisibleVoxels(ZqRenderer *renderer, int32_t queryCount,
                                    const OctreeLeafDistanceInfo *const *candidates, const int32_t *counts,
                                    const float *points, int32_t *voxels, float *distances)
{
    // queryCount 0 is accepted even with null arrays, and returns ZQ_OK without touching anything.
    if (!renderer || queryCount < 0 || (queryCount > 0 && (!candidates || !counts || !points || !voxels || !distances)))
        return ZQ_BAD_VALUE;
    ZqLayer *layer = zqRendererLayer(renderer, 0);
    const ZqVolume *volume = layer ? layer->volume : nullptr;
    const ZqCudaVolumeStorage *storage = volume ? zqCudaVolumeStorage(volume) : nullptr;
    const ZqCudaLayerSlot *slot = zqCudaLayerSlot(renderer, 0);
    const auto *octree = layer && layer->maskCount > 0 ? static_cast<const ZqOctree *>(layer->masks[0]->octree) : nullptr;
    if (!storage || !slot || !octree || !slot->context.tablesA)
        return ZQ_INVALID_STATE;
    int64_t total = 0;
    // All counts are checked before any output is written, so bad input leaves distances as they
    // were.
    for (int32_t q = 0; q < queryCount; ++q) {
        if (counts[q] < 0 || (counts[q] > 0 && !candidates[q]))
            return ZQ_BAD_VALUE;
        total += counts[q];
    }
    // -1 marks a query with no visible voxel found. It is set before the early return, so queries
    // without candidates also read -1.
    for (int32_t q = 0; q < queryCount; ++q)
        distances[q] = -1.0f;
    if (total == 0)
        return ZQ_OK;

    std::vector<OctreeLeafDistanceInfo> leaves;
    std::vector<LeafDistanceInfo> results;
    try {
        // Both host arrays are sized inside try, so a failed allocation gives ZQ_OUT_OF_MEMORY.
        leaves.reserve(size_t(total));
        results.assign(size_t(total), LeafDistanceInfo{});
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    // Result k belongs to leaf k. For example, counts {2, 0, 1} give leaves from queries 0, 0 and
    // 2, and result points 0, 0 and 2.
    for (int32_t q = 0; q < queryCount; ++q)
        for (int32_t k = 0; k < counts[q]; ++k) {
            results[leaves.size()].point = uint32_t(q);
            leaves.push_back(candidates[q][k]);
        }

    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    const size_t pointBytes = size_t(queryCount) * 3 * sizeof(float);
    const size_t leafBytes = size_t(total) * sizeof(OctreeLeafDistanceInfo);
    const size_t resultBytes = size_t(total) * sizeof(LeafDistanceInfo);
    void *devicePoints = site.allocate(pointBytes);
    // Each allocation is only tried if the one before it succeeded, so the single null test covers
    // all three.
    void *deviceLeaves = devicePoints ? site.allocate(leafBytes) : nullptr;
    void *deviceResults = deviceLeaves ? site.allocate(resultBytes) : nullptr;
    if (!deviceResults)
        return ZQ_OUT_OF_MEMORY;
    // The results go up as well because each one carries the query index that the host reads back.
    if (cuda->memcpy(deviceLeaves, leaves.data(), leafBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS
        || cuda->memcpy(devicePoints, points, pointBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS
        || cuda->memcpy(deviceResults, results.data(), resultBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    CudaTextureHandle texture = storage->textureB;
    dim3 size(unsigned(volume->size[0]), unsigned(volume->size[1]), unsigned(volume->size[2]));
    const int32_t *n = octree->levelSizes[0];
    // These are the leaf counts per axis of the octree's level 0.
    dim3 leafCounts{unsigned(n[0]), unsigned(n[1]), unsigned(n[2])};
    CudaLayerContext context = slot->context;
    float threshold = float(zqLayerOwner(renderer)->visibleOpacity);
    int32_t count = int32_t(total);
    void *arguments[] = {&texture, &size, &leafCounts, &context, &threshold,
                         &devicePoints, &deviceLeaves, &deviceResults, &count};
    // 256 threads per block cover all the leaves, and count gives the real number of them. For
    // example, 300 leaves run in 2 blocks of 256 threads.
    if (const ZqResult launched = site.launch(nearestVisibleVoxelKernelDescriptor,
                                              dim3(unsigned((total - 1) / 256 + 1)), dim3(256), arguments))
        return launched;
    if (cuda->memcpy(results.data(), deviceResults, resultBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // In result order: a strictly nearer voxel replaces, so the first of equals stays.
    for (const LeafDistanceInfo &r : results) {
        float &best = distances[r.point];
        // Records with a negative distance are ignored.
        if (r.distance >= 0.0f && (best < 0.0f || r.distance < best)) {
            best = r.distance;
            // Each query's voxel is an int triple at index point * 3.
            int32_t *voxel = voxels + size_t(r.point) * 3;
            voxel[0] = r.x;
            voxel[1] = r.y;
            voxel[2] = r.z;
        }
    }
    return ZQ_OK;
}
