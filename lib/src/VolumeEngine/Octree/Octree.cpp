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

// Lowest and highest per node, folded in one axis at a time.
struct Range
{
    std::vector<uint16_t> lowest;
    std::vector<uint16_t> highest;

    explicit Range(size_t n) : lowest(n, 65535), highest(n, 0) {}
    void reset()
    {
        std::fill(lowest.begin(), lowest.end(), uint16_t(65535));
        std::fill(highest.begin(), highest.end(), uint16_t(0));
    }
    void fold(size_t to, const Range &from, size_t at, size_t count)
    {
        for (size_t k = 0; k < count; ++k) {
            lowest[to + k] = std::min(lowest[to + k], from.lowest[at + k]);
            highest[to + k] = std::max(highest[to + k], from.highest[at + k]);
        }
    }
};

// The nodes whose grown cells hold coordinate c: first..last, clipped to
// lo..hi.
inline void nodesHolding(int32_t c, int32_t m, int32_t lo, int32_t hi, int32_t *first, int32_t *last)
{
    *first = std::max(lo, c - 3 - m < 0 ? 0 : (c - 3 - m + 3) / 4);
    *last = std::min(hi, (c + m) / 4);
}

// Cut voxels of one row count as 0.
void cutRow(const uint32_t *bits, int64_t rowBit, int32_t xFrom, int32_t xTo, uint16_t *row)
{
    for (int32_t x = xFrom; x <= xTo;) {
        const int64_t bit = rowBit + x;
        const uint32_t word = bits[bit >> 5] >> (bit & 31);
        const int32_t span = std::min<int32_t>(32 - int32_t(bit & 31), xTo - x + 1);
        for (uint32_t rest = word; rest; rest &= rest - 1) {
            const int32_t k = __builtin_ctz(rest);
            if (k < span)
                row[x - xFrom + k] = 0;
        }
        x += span;
    }
}

// A node's range covers its cell grown by the margin, with cut voxels as 0;
// a node whose grown cell is cut entirely thus holds 0, 0. Every voxel is
// read once: rows fold into node columns, rows into slices, slices into
// nodes.
int32_t level0Job(ZqParallelJob *job)
{
    const auto &w = *static_cast<const Level0Work *>(job->userData);
    const int32_t zFirst = int32_t(job->first), zLast = int32_t(job->last);
    const int32_t *b = w.box;
    const int32_t m = w.margin;
    const ZqVolume *volume = w.volume;
    const int32_t nx = b[3] - b[0] + 1, ny = b[4] - b[1] + 1, nz = zLast - zFirst + 1;
    const int32_t xFrom = std::max(4 * b[0] - m, 0), xTo = std::min(4 * b[3] + 3 + m, volume->size[0] - 1);
    const int32_t yFrom = std::max(4 * b[1] - m, 0), yTo = std::min(4 * b[4] + 3 + m, volume->size[1] - 1);
    const int32_t zFrom = std::max(4 * zFirst - m, 0), zTo = std::min(4 * zLast + 3 + m, volume->size[2] - 1);
    const int64_t pitch = volume->maskWordsPerRow * 32;
    try {
        // Rows are read a band of brick rows at a time, brick by brick, so
        // that each brick's piece of a slice is read in one go.
        const int32_t width = xTo - xFrom + 1;
        const int32_t band = std::max(1, volume->brickSize[1]), chunk = std::max(1, volume->brickSize[0]);
        std::vector<uint16_t> rows(size_t(width) * band);
        Range columns {size_t(nx)}, slice {size_t(nx) * ny}, nodes {size_t(nx) * ny * nz};
        const int64_t *xOffsets = volume->offsets[0];
        for (int32_t z = zFrom; z <= zTo; ++z) {
            slice.reset();
            for (int32_t bandFirst = yFrom; bandFirst <= yTo;) {
                const int32_t bandLast = std::min(yTo, (bandFirst / band + 1) * band - 1);
                for (int32_t c = xFrom; c <= xTo;) {
                    const int32_t cLast = std::min(xTo, (c / chunk + 1) * chunk - 1);
                    for (int32_t y = bandFirst; y <= bandLast; ++y) {
                        const uint8_t *base = volume->voxels + volume->offsets[1][y] + volume->offsets[2][z];
                        uint16_t *row = rows.data() + size_t(y - bandFirst) * width - xFrom;
                        for (int32_t x = c; x <= cLast; ++x)
                            row[x] = *reinterpret_cast<const uint16_t *>(base + xOffsets[x]);
                    }
                    c = cLast + 1;
                }
                for (int32_t y = bandFirst; y <= bandLast; ++y) {
                    uint16_t *row = rows.data() + size_t(y - bandFirst) * width;
                    if (w.bits)
                        cutRow(w.bits, pitch * (int64_t(z) * volume->size[1] + y), xFrom, xTo, row);
                    for (int32_t n = 0; n < nx; ++n) {
                        const int32_t x0 = std::max(4 * (b[0] + n) - m, 0) - xFrom;
                        const int32_t x1 = std::min(4 * (b[0] + n) + 3 + m, volume->size[0] - 1) - xFrom;
                        uint16_t lo = 65535, hi = 0;
                        for (int32_t x = x0; x <= x1; ++x) {
                            lo = std::min(lo, row[x]);
                            hi = std::max(hi, row[x]);
                        }
                        columns.lowest[size_t(n)] = lo;
                        columns.highest[size_t(n)] = hi;
                    }
                    int32_t first, last;
                    nodesHolding(y, m, b[1], b[4], &first, &last);
                    for (int32_t n = first; n <= last; ++n)
                        slice.fold(size_t(n - b[1]) * nx, columns, 0, size_t(nx));
                }
                bandFirst = bandLast + 1;
            }
            int32_t first, last;
            nodesHolding(z, m, zFirst, zLast, &first, &last);
            for (int32_t n = first; n <= last; ++n)
                nodes.fold(size_t(n - zFirst) * nx * ny, slice, 0, size_t(nx) * ny);
        }
        for (int32_t z = 0; z < nz; ++z)
            for (int32_t y = 0; y < ny; ++y) {
                OctreeNode *out = w.nodes + (b[0] + int64_t(w.sizes[0]) * (b[1] + y + int64_t(w.sizes[1]) * (zFirst + z)));
                const size_t at = (size_t(z) * ny + y) * nx;
                for (int32_t x = 0; x < nx; ++x)
                    out[x] = {nodes.lowest[at + size_t(x)], nodes.highest[at + size_t(x)]};
            }
    } catch (...) {
        job->result = ZQ_OUT_OF_MEMORY;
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
    octree->nodes = static_cast<OctreeNode *>(std::malloc(size_t(octree->nodeCount) * sizeof(OctreeNode)));
    if (!octree->nodes) {
        std::free(octree);
        return nullptr;
    }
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
        nodeBox[a] = std::max(lo - m, 0) / 4;
        nodeBox[3 + a] = std::min(std::min(hi + m, volume->size[a] - 1) / 4, octree->levelSizes[0][a] - 1);
    }
}

ZqResult zqBuildOctreeLevel0(ZqThreadPool *pool, ZqOctree *octree, const ZqVolume *volume,
                             const ZqLayerMask *mask, const int32_t nodeBox[6])
{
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
    return zqParallelFor(pool, level0Job, nodeBox[2], nodeBox[5], &work, 1);
}

void zqBuildOctreeUpperLevels(ZqOctree *octree, const int32_t nodeBox[6])
{
    int32_t b[6];
    std::memcpy(b, nodeBox, sizeof(b));
    for (int32_t level = 1; level < octree->levelCount; ++level) {
        for (int &bound : b)
            bound /= 2;
        const int32_t *size = octree->levelSizes[level];
        const int32_t *below = octree->levelSizes[level - 1];
        for (int32_t z = b[2]; z <= b[5]; ++z)
            for (int32_t y = b[1]; y <= b[4]; ++y)
                for (int32_t x = b[0]; x <= b[3]; ++x) {
                    int32_t lowest = 65535, highest = 0;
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
    mask->octreeBuilt = 1;
    return ZQ_OK;
}

int32_t zqMarkOctreeChanged(ZqLayerMask *mask, const int32_t *box)
{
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
    if (deviceTypeOf(layer->volume) != ZQ_DEVICE_SOFTWARE && !(zqLayerOwner(renderer)->options & ZQ_BIT_LINK_TREES))
        return ZQ_OK;
    if (!mask->linkTree) {
        mask->linkTree = zqCreateLinkTree(octree);
        if (!mask->linkTree)
            return ZQ_OUT_OF_MEMORY;
        zqMarkOctreeChanged(mask, nullptr);
    }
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
    if (!mask->octreeBorrowed)
        zqFreeOctree(static_cast<ZqOctree *>(mask->octree));
    zqFreeLinkTree(static_cast<ZqOctreeLinkTree *>(mask->linkTree));
    mask->octree = nullptr;
    mask->octreeBorrowed = 0;
    mask->linkTree = nullptr;
    mask->octreeBuilt = 0;
    zqMarkOctreeChanged(mask, nullptr);
}
