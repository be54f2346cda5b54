/*
 * Finds, for each point, the visible voxel of layer 0's first mask nearest to that point. The
 * octree gives each point a list of candidate level-0 cells. On the software device searchPoints
 * then scans those cells' voxels itself, while on CUDA the lists are handed to the device after
 * the parallel loop. Each chunk of the loop works in its own block of a per-layer scratch, which
 * outlives the call and is made anew when the pool has more workers.
 */
#include "VolumeEngine/Queries/ZqRayQueries.h"

#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Pool/ZqThreadPoolRecord.h"
#include "VolumeEngine/Queries/QueryCudaBackend.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// The scratch of a layer: the worker count it was sized for, then one
// block of level-0 node entries per worker.
struct ScratchHeader
{
    int64_t workers;
    int64_t nodes;
};

// The blocks follow the header back to back, nodes entries each; chunk 2 with nodes 512 starts
// 1024 entries in.
ZqNearestEntry *scratchBlock(void *scratch, int32_t chunk)
{
    auto *header = static_cast<ScratchHeader *>(scratch);
    return reinterpret_cast<ZqNearestEntry *>(header + 1) + chunk * header->nodes;
}

struct NearestSearch
{
    ZqRenderer *renderer;
    const ZqLayer *layer;
    const ZqOctree *octree;
    const float *points;
    ZqNearestCell **cells;
    int32_t *cellCounts;
    int32_t *voxels;
    float *distances;
    bool scan;
};

// The visible voxel of the cells whose centre lies nearest to the point;
// the first of equal distances wins.
void nearestVoxelInCells(const NearestSearch &s, const ZqNearestCell *cells, int32_t count, const float *p,
                         int32_t *voxel, float *distance)
{
    const ZqVolume *volume = s.layer->volume;
    const ZqLayerMask *mask = s.layer->masks[0];
    const float visible = float(s.renderer->visibleOpacity);
    const int32_t nx = s.octree->levelSizes[0][0], ny = s.octree->levelSizes[0][1];
    const int32_t m = s.octree->margin;
    float best = -1.0f;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t n = cells[k].node;
        // The node index unpacks x first. With nx = ny = 8, node 75 is cell (3, 1, 1), which
        // covers voxels 12 to 15 on x, widened by the margin on each side and clipped to the
        // volume.
        const int32_t c[3] = {n % nx, (n / nx) % ny, n / (nx * ny)};
        int32_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max(0, 4 * c[a] - m);
            hi[a] = std::min(volume->size[a], 4 * c[a] + 4 + m);
        }
        for (int32_t z = lo[2]; z < hi[2]; ++z)
            for (int32_t y = lo[1]; y < hi[1]; ++y)
                for (int32_t x = lo[0]; x < hi[0]; ++x) {
                    const uint16_t stored =
                        *reinterpret_cast<const uint16_t *>(volume->voxels + volumeVoxelOffset(volume, x, y, z));
                    // A voxel counts as visible when the mask opacity of its stored value exceeds
                    // the renderer's visibleOpacity; a NaN opacity never does.
                    if (!(mask->opacity[stored] > visible))
                        continue;
                    const float dx = float(x) + 0.5f - p[0], dy = float(y) + 0.5f - p[1], dz = float(z) + 0.5f - p[2];
                    const float d = dx * dx + dy * dy + dz * dz;
                    // Squared distances to voxel centres are compared and only the winner's root
                    // is taken. best stays -1 while nothing visible has been found; in that case
                    // the distance written is sqrt(-1), a NaN, and voxel is left untouched.
                    if (best < 0.0f || d < best) {
                        best = d;
                        voxel[0] = x;
                        voxel[1] = y;
                        voxel[2] = z;
                    }
                }
    }
    *distance = std::sqrt(best);
}

int32_t searchPoints(ZqParallelJob *job)
{
    const NearestSearch &s = *static_cast<const NearestSearch *>(job->userData);
    // zqParallelFor with minChunks 1 makes at most max(threadCount, 1) chunks, the worker count
    // the scratch was sized for, so each chunk index names a block that no other chunk uses.
    ZqNearestEntry *scratch = scratchBlock(s.layer->nearestScratch, job->chunkIndex);
    for (int64_t i = job->first; i <= job->last; ++i) {
        const float *p = s.points + 3 * i;
        int32_t count = 0;
        s.cells[i] = zqNearestVisibleCells(s.renderer, scratch, p[0], p[1], p[2], &count);
        // A null cell list counts as zero cells.
        s.cellCounts[i] = s.cells[i] ? count : 0;
        if (s.scan)
            nearestVoxelInCells(s, s.cells[i], s.cellCounts[i], p, s.voxels + 3 * i, s.distances + i);
    }
    return 0;
}

} // namespace

ZqResult zqFindNearestVisibleVoxels(ZqRenderer *renderer, int32_t count, const float *points, int32_t *voxels,
                                    float *distances)
{
    ZqLayer *layer = renderer ? zqRendererLayer(renderer, 0) : nullptr;
    if (!layer || count < 0 || (count > 0 && (!points || !voxels || !distances)))
        return ZQ_BAD_VALUE;
    if (!layer->volume || layer->maskCount == 0 || !layer->masks[0]->octree)
        return ZQ_INVALID_STATE;
    const auto *octree = static_cast<const ZqOctree *>(layer->masks[0]->octree);
    ZqThreadPool *pool = zqLayerOwner(renderer)->pool;
    const int64_t workers = pool ? std::max(pool->threadCount, 1) : 1;
    const int64_t nodes =
        int64_t(octree->levelSizes[0][0]) * octree->levelSizes[0][1] * octree->levelSizes[0][2];
    // A scratch sized for fewer workers than the pool has now is made anew.
    if (layer->nearestScratch && static_cast<ScratchHeader *>(layer->nearestScratch)->workers < workers) {
        std::free(layer->nearestScratch);
        layer->nearestScratch = nullptr;
    }
    // A scratch sized for at least as many workers is reused as it is.
    if (!layer->nearestScratch) {
        layer->nearestScratch = std::malloc(sizeof(ScratchHeader) + size_t(nodes * workers) * sizeof(ZqNearestEntry));
        if (!layer->nearestScratch)
            return ZQ_OUT_OF_MEMORY;
        *static_cast<ScratchHeader *>(layer->nearestScratch) = {workers, nodes};
    }

    ZqLayerMask *mask = layer->masks[0];
    // Stale visibility flags are rebuilt before the octree is queried, and stale integrated tables
    // before any scan reads them; a CUDA layer is then synchronised so the device sees the new
    // tables.
    if (!mask->flagsCurrent) {
        if (const ZqResult result = zqUpdateOctreeFlags(renderer, 0, 0, nullptr))
            return result;
        zqCombineLayerLinkTrees(renderer, 0);
    }
    const int32_t type = zqGetRenderDeviceType(layer->volume->device);
    if (!mask->integratedCurrent) {
        zqIntegrateLayerMaskTables(renderer, 0, 0);
        if (type == ZQ_DEVICE_CUDA)
            if (const ZqResult result = zqCudaSynchronize(renderer, 0))
                return result;
    }
    // OpenCL and Metal are turned away only after that preparation, and an empty request returns
    // success once it is done.
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    if (count == 0)
        return ZQ_OK;

    // The trailing () zero both arrays, so every cell pointer starts null.
    std::unique_ptr<ZqNearestCell *[]> cells(new (std::nothrow) ZqNearestCell *[size_t(count)]());
    std::unique_ptr<int32_t[]> cellCounts(new (std::nothrow) int32_t[size_t(count)]());
    if (!cells || !cellCounts)
        return ZQ_OUT_OF_MEMORY;
    NearestSearch search {renderer, layer, octree, points, cells.get(), cellCounts.get(), voxels, distances,
                                type == ZQ_DEVICE_SOFTWARE};
    // The loop's result is not read, since searchPoints always returns 0.
    zqParallelFor(pool, searchPoints, 0, count - 1, &search, 1);
    ZqResult result = ZQ_OK;
    if (type == ZQ_DEVICE_CUDA)
        result = zqCudaNearestVisibleVoxels(renderer, count, cells.get(), cellCounts.get(), points, voxels, distances);
    // The cell lists are freed only after the CUDA scan has read them.
    for (int32_t i = 0; i < count; ++i)
        zqFree(cells[i]);
    return result;
}
