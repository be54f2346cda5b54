/*
 * Builds and maintains a min/max octree of stored voxel values for a layer mask. Each level-0 node
 * covers 4 by 4 by 4 voxels grown by the margin and records their lowest and highest value,
 * reading voxels whose mask bit is set as 0. Each higher node combines its up to eight children. A
 * rebuild converts a voxel box to a node box, fills level 0 over it in parallel or on the CUDA
 * device, then recomputes the upper levels. The mask's flags, changed box and link trees track
 * when data derived from the octree is out of date.
 */
#include "VolumeEngine/Octree/ZqOctree.h"

#include "VolumeEngine/Masks/ZqMasks.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int32_t cellsOver(int32_t size, int32_t edge)
{
    // Ceiling division: 10 voxels at edge 4 give 3 cells.
    return (size + edge - 1) / edge;
}

struct Level0Work
{
    OctreeNode *nodes;
    int32_t sizes[3];
    const ZqVolume *volume;
    const uint32_t *bits;
    int32_t margin;
    int32_t box[6];
};

inline bool cutAt(const uint32_t *bits, int64_t rowBit, int32_t x)
{
    const int64_t bit = rowBit + x;
    return (bits[bit >> 5] >> (bit & 31)) & 1u;
}

// The grown, clipped cell of level-0 node (x, y, z).
void scanCell(const Level0Work &w, int32_t nx, int32_t ny, int32_t nz, OctreeNode &node)
{
    const ZqVolume *volume = w.volume;
    const int32_t m = w.margin;
    // The cell of node nx spans voxels 4 nx - m to 4 nx + 3 + m, clipped to the volume.
    const int32_t x0 = std::max(4 * nx - m, 0), x1 = std::min(4 * nx + 3 + m, volume->size[0] - 1);
    const int32_t y0 = std::max(4 * ny - m, 0), y1 = std::min(4 * ny + 3 + m, volume->size[1] - 1);
    const int32_t z0 = std::max(4 * nz - m, 0), z1 = std::min(4 * nz + 3 + m, volume->size[2] - 1);
    const int64_t pitch = volume->maskWordsPerRow * 32;
    int32_t lowest = 65535, highest = 0;
    for (int32_t z = z0; z <= z1; ++z)
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t *row = volume->voxels + volume->offsets[1][y] + volume->offsets[2][z];
            const int64_t rowBit = pitch * (int64_t(z) * volume->size[1] + y);
            for (int32_t x = x0; x <= x1; ++x) {
                int32_t v = *reinterpret_cast<const uint16_t *>(row + volume->offsets[0][x]);
                // A cut voxel reads as 0, so any cut voxel within reach pulls lowest down to 0.
                if (w.bits && cutAt(w.bits, rowBit, x))
                    v = 0;
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
        }
    node.lowest = uint16_t(lowest);
    node.highest = uint16_t(highest);
}

int32_t level0Job(ZqParallelJob *job)
{
    const auto &w = *static_cast<const Level0Work *>(job->userData);
    const int32_t zFirst = int32_t(job->first), zLast = int32_t(job->last);
    const int32_t *b = w.box;
    const int32_t nx = b[3] - b[0] + 1, ny = b[4] - b[1] + 1, nz = zLast - zFirst + 1;
    const ZqVolume *volume = w.volume;
    // Nodes with an uncut voxel within the margin; without bits all count.
    std::vector<uint8_t> touched;
    std::vector<int32_t> lengths;
    // Without bits every node is scanned, and a failed allocation of the marks falls back to that
    // too. This gives the same values, since a cell whose every voxel is cut scans to 0 and 0,
    // just like an untouched node.
    bool everyNode = w.bits == nullptr;
    if (!everyNode) {
        try {
            touched.assign(size_t(nx) * ny * nz, 0);
            // A scanned row spans at most 4 nx + 2 m voxels, which bounds its run count.
            lengths.resize(size_t(4) * nx + 2 * w.margin + 1);
        } catch (...) {
            everyNode = true;
        }
    }
    if (!everyNode) {
        const int32_t m = w.margin;
        // The scan reaches into the margin around the job's nodes, so that a
        // node's mark does not depend on where the loop cut its chunks.
        auto from = [m](int32_t node) { return std::max(4 * node - m, 0); };
        auto to = [m, volume](int32_t node, int a) { return std::min(4 * node + 3 + m, volume->size[a] - 1); };
        const int32_t xFrom = from(b[0]), xTo = to(b[3], 0);
        const int32_t count = xTo - xFrom + 1;
        const int64_t pitch = volume->maskWordsPerRow * 32;
        for (int32_t z = from(zFirst); z <= to(zLast, 2); ++z) {
            // These are the nodes whose grown cell reaches slice z, limited to this job's slab.
            const int32_t tz0 = std::max(zFirst, (z - m) / 4), tz1 = std::min((z + m) / 4, zLast);
            for (int32_t y = from(b[1]); y <= to(b[4], 1); ++y) {
                const int32_t ty0 = std::max(b[1], (y - m) / 4), ty1 = std::min((y + m) / 4, b[4]);
                int32_t value = 0;
                const int32_t runs = zqRowRuns(w.bits, pitch * (int64_t(z) * volume->size[1] + y) + xFrom, count,
                                               &value, lengths.data());
                int32_t s = xFrom;
                // value alternates with each run; runs with value 0 are uncut voxels.
                for (int32_t r = 0; r < runs; s += lengths[r], ++r, value ^= 1) {
                    if (value)
                        continue;
                    const int32_t e = s + lengths[r] - 1;
                    // A run from s to e touches nodes (s - m) / 4 to (e + m) / 4. With m 1, a run
                    // from 7 to 9 marks node 1 (voxels 3 to 8) and node 2 (voxels 7 to 12).
                    const int32_t tx0 = std::max(b[0], (s - m) / 4), tx1 = std::min((e + m) / 4, b[3]);
                    for (int32_t tz = tz0; tz <= tz1; ++tz)
                        for (int32_t ty = ty0; ty <= ty1; ++ty) {
                            uint8_t *row = touched.data() + (size_t(tz - zFirst) * ny + (ty - b[1])) * nx;
                            std::fill(row + (tx0 - b[0]), row + (tx1 - b[0]) + 1, uint8_t(1));
                        }
                }
            }
        }
    }
    for (int32_t z = zFirst; z <= zLast; ++z)
        for (int32_t y = b[1]; y <= b[4]; ++y)
            for (int32_t x = b[0]; x <= b[3]; ++x) {
                OctreeNode &node = w.nodes[x + int64_t(w.sizes[0]) * (y + int64_t(w.sizes[1]) * z)];
                // Untouched nodes get lowest and highest 0, the same as a fully cut scan.
                if (everyNode || touched[(size_t(z - zFirst) * ny + (y - b[1])) * nx + (x - b[0])])
                    scanCell(w, x, y, z, node);
                else
                    node = {0, 0};
            }
    return 0;
}

int32_t deviceTypeOf(const ZqVolume *volume)
{
    return zqGetRenderDeviceType(volume->device);
}

} // namespace

int32_t zqOctreeLevelCount(const ZqVolume *volume)
{
    if (!volume)
        return 0;
    const int32_t largest = std::max({volume->size[0], volume->size[1], volume->size[2]});
    // Levels are added until one top node spans the largest axis. For example, 512 voxels give 128
    // level-0 cells and 8 levels, since 2^7 = 128.
    const int32_t d = cellsOver(largest, 4);
    int32_t levels = 1;
    while ((int64_t(1) << (levels - 1)) < d)
        ++levels;
    return levels;
}

int64_t zqOctreeLevelSizes(const ZqVolume *volume, int32_t sizes[][3], int32_t levelCount)
{
    int64_t total = 0;
    for (int32_t i = 0; volume && i < levelCount; ++i) {
        // Each level doubles the cell edge; a 512 by 512 by 100 volume has 128 by 128 by 25 nodes
        // at level 0.
        const int32_t edge = 4 << i;
        for (int a = 0; a < 3; ++a)
            sizes[i][a] = cellsOver(volume->size[a], edge);
        total += int64_t(sizes[i][0]) * sizes[i][1] * sizes[i][2];
    }
    return total;
}

ZqOctree *zqCreateOctree(const ZqVolume *volume, int32_t margin)
{
    if (!volume)
        return nullptr;
    auto *octree = static_cast<ZqOctree *>(std::calloc(1, sizeof(ZqOctree)));
    if (!octree)
        return nullptr;
    octree->levelCount = zqOctreeLevelCount(volume);
    octree->margin = margin;
    octree->nodeCount = zqOctreeLevelSizes(volume, octree->levelSizes, octree->levelCount);
    // All levels share one array, level 0 first, and zqFreeOctree releases it with the octree.
    octree->nodes = static_cast<OctreeNode *>(std::malloc(size_t(octree->nodeCount) * sizeof(OctreeNode)));
    if (!octree->nodes) {
        std::free(octree);
        return nullptr;
    }
    // Every node starts as the empty range 65535 to 0, which leaves a parent's min and max
    // unchanged.
    for (int64_t n = 0; n < octree->nodeCount; ++n)
        octree->nodes[n] = {65535, 0};
    OctreeNode *at = octree->nodes;
    for (int32_t i = 0; i < octree->levelCount; ++i) {
        octree->levels[i] = at;
        at += int64_t(octree->levelSizes[i][0]) * octree->levelSizes[i][1] * octree->levelSizes[i][2];
    }
    return octree;
}

void zqFreeOctree(ZqOctree *octree)
{
    if (!octree)
        return;
    std::free(octree->nodes);
    std::free(octree);
}

OctreeNode *zqGetOctreeNodes(ZqOctree *octree)
{
    return octree ? octree->nodes : nullptr;
}

void zqOctreeNodeBox(const ZqOctree *octree, const ZqVolume *volume, const int32_t *box, int32_t nodeBox[6])
{
    const int32_t m = octree->margin;
    for (int a = 0; a < 3; ++a) {
        const int32_t lo = box ? box[a] : 0;
        const int32_t hi = box ? box[3 + a] : volume->size[a] - 1;
        // The voxel box is widened by the margin, clipped, and divided into level-0 nodes; with
        // margin 1, x 10 to 20 gives nodes 2 to 5.
        nodeBox[a] = std::max(lo - m, 0) / 4;
        nodeBox[3 + a] = std::min(std::min(hi + m, volume->size[a] - 1) / 4, octree->levelSizes[0][a] - 1);
    }
}

ZqResult zqBuildOctreeLevel0(ZqThreadPool *pool, ZqOctree *octree, const ZqVolume *volume,
                             const ZqLayerMask *mask, const int32_t nodeBox[6])
{
    // An empty node box builds nothing and succeeds.
    for (int a = 0; a < 3; ++a)
        if (nodeBox[a] > nodeBox[3 + a])
            return ZQ_OK;
    Level0Work work {octree->levels[0],
                     {octree->levelSizes[0][0], octree->levelSizes[0][1], octree->levelSizes[0][2]},
                     volume,
                     mask ? mask->bits : nullptr,
                     octree->margin,
                     {}};
    std::memcpy(work.box, nodeBox, sizeof(work.box));
    // Chunks are ranges of level-0 node slices.
    return zqParallelFor(pool, level0Job, nodeBox[2], nodeBox[5], &work, 1);
}

void zqBuildOctreeUpperLevels(ZqOctree *octree, const int32_t nodeBox[6])
{
    int32_t b[6];
    std::memcpy(b, nodeBox, sizeof(b));
    for (int32_t level = 1; level < octree->levelCount; ++level) {
        // Halving the box at each level covers every parent of a changed child: nodes 5 to 9
        // become 2 to 4, then 1 to 2.
        for (int &bound : b)
            bound /= 2;
        const int32_t *size = octree->levelSizes[level];
        const int32_t *below = octree->levelSizes[level - 1];
        for (int32_t z = b[2]; z <= b[5]; ++z)
            for (int32_t y = b[1]; y <= b[4]; ++y)
                for (int32_t x = b[0]; x <= b[3]; ++x) {
                    int32_t lowest = 65535, highest = 0;
                    // Children are clipped to the level below, so parents at the edge may combine
                    // fewer than eight.
                    for (int32_t cz = 2 * z; cz <= std::min(2 * z + 1, below[2] - 1); ++cz)
                        for (int32_t cy = 2 * y; cy <= std::min(2 * y + 1, below[1] - 1); ++cy)
                            for (int32_t cx = 2 * x; cx <= std::min(2 * x + 1, below[0] - 1); ++cx) {
                                const OctreeNode &child =
                                    octree->levels[level - 1][cx + int64_t(below[0]) * (cy + int64_t(below[1]) * cz)];
                                lowest = std::min<int32_t>(lowest, child.lowest);
                                highest = std::max<int32_t>(highest, child.highest);
                            }
                    octree->levels[level][x + int64_t(size[0]) * (y + int64_t(size[1]) * z)] =
                        {uint16_t(lowest), uint16_t(highest)};
                }
    }
}

ZqResult zqBuildOctree(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *box)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    auto *octree = static_cast<ZqOctree *>(mask->octree);
    if (!layer->volume || !octree)
        return ZQ_INVALID_STATE;
    int32_t nodeBox[6];
    zqOctreeNodeBox(octree, layer->volume, box, nodeBox);
    // Level 0 is filled on the volume's device, and the upper levels are then combined from it
    // here, so the CUDA path waits for the device first.
    switch (deviceTypeOf(layer->volume)) {
    case ZQ_DEVICE_SOFTWARE:
        if (const ZqResult built = zqBuildOctreeLevel0(zqLayerOwner(renderer)->pool, octree, layer->volume, mask,
                                                       nodeBox))
            return built;
        break;
    case ZQ_DEVICE_CUDA:
        if (const ZqResult built = zqCudaBuildOctreeLevel0(renderer, i, slot, nodeBox))
            return built;
        if (const ZqResult synchronised = zqCudaSynchronize(renderer, i))
            return synchronised;
        break;
    default:
        return ZQ_NOT_IMPLEMENTED;
    }
    zqBuildOctreeUpperLevels(octree, nodeBox);
    // octreeBuilt is set only when every step has succeeded.
    mask->octreeBuilt = 1;
    return ZQ_OK;
}

int32_t zqMarkOctreeChanged(ZqLayerMask *mask, const int32_t *box)
{
    // The changed box gathers what changed since the flags were last current. A null box means
    // everything, a box arriving after current flags replaces it, and a later box widens it. If
    // the whole volume is already marked, it stays marked.
    const int32_t wasCurrent = mask->flagsCurrent;
    mask->flagsCurrent = 0;
    if (!box) {
        mask->changedBoxValid = 0;
    } else if (wasCurrent) {
        std::memcpy(mask->changedBox, box, sizeof(mask->changedBox));
        mask->changedBoxValid = 1;
    } else if (mask->changedBoxValid) {
        for (int a = 0; a < 3; ++a) {
            mask->changedBox[a] = std::min(mask->changedBox[a], box[a]);
            mask->changedBox[3 + a] = std::max(mask->changedBox[3 + a], box[3 + a]);
        }
    }
    // Returns whether the flags were current before this call.
    return wasCurrent;
}

ZqResult zqEnsureLayerMaskOctree(ZqRenderer *renderer, int32_t i, int32_t id)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    const int32_t slot = zqFindLayerMaskSlot(layer, id);
    if (slot < 0)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    if (mask->octree)
        return ZQ_OK;
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    // A missing octree is created with margin 1 and built over the whole volume. The flags are
    // then marked stale with no changed box, even when the build failed.
    mask->octree = zqCreateOctree(layer->volume, 1);
    if (!mask->octree)
        return ZQ_OUT_OF_MEMORY;
    mask->octreeBuilt = 0;
    const ZqResult built = zqBuildOctree(renderer, i, slot, nullptr);
    mask->flagsCurrent = 0;
    mask->changedBoxValid = 0;
    return built;
}

ZqResult zqAttachLinkTrees(ZqRenderer *renderer, ZqLayer *layer, int32_t slot)
{
    ZqLayerMask *mask = layer->masks[slot];
    const auto *octree = static_cast<const ZqOctree *>(mask->octree);
    if (!octree || !layer->volume || octree->levelCount <= 2)
        return ZQ_OK;
    // Non-software devices get link trees only with the ZQ_BIT_LINK_TREES option, and octrees of
    // two levels or fewer get none.
    if (deviceTypeOf(layer->volume) != ZQ_DEVICE_SOFTWARE && !(zqLayerOwner(renderer)->options & ZQ_BIT_LINK_TREES))
        return ZQ_OK;
    if (!mask->linkTree) {
        mask->linkTree = zqCreateLinkTree(octree);
        if (!mask->linkTree)
            return ZQ_OUT_OF_MEMORY;
        zqMarkOctreeChanged(mask, nullptr);
    }
    // Masks from slot 1 on also need the layer's combined link tree, which is created as not
    // current.
    if (slot >= 1 && !layer->combinedLinkTree) {
        layer->combinedLinkTree = zqCreateLinkTree(octree);
        if (!layer->combinedLinkTree)
            return ZQ_OUT_OF_MEMORY;
        layer->combinedTreeCurrent = 0;
    }
    return ZQ_OK;
}

void zqDropLayerMaskOctree(ZqLayerMask *mask)
{
    // A borrowed octree is only detached here, not freed; the link tree is always freed.
    if (!mask->octreeBorrowed)
        zqFreeOctree(static_cast<ZqOctree *>(mask->octree));
    zqFreeLinkTree(static_cast<ZqOctreeLinkTree *>(mask->linkTree));
    mask->octree = nullptr;
    mask->octreeBorrowed = 0;
    mask->linkTree = nullptr;
    mask->octreeBuilt = 0;
    // Leaves the flags stale with no changed box.
    zqMarkOctreeChanged(mask, nullptr);
}
