#include "VolumeEngine/Octree/ZqOctree.h"

#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t linkBlockBytes = 64;

inline const OctreeNode &nodeAt(const ZqOctree *octree, int32_t level, int32_t x, int32_t y, int32_t z)
{
    const int32_t *size = octree->levelSizes[level];
    return octree->levels[level][x + int64_t(size[0]) * (y + int64_t(size[1]) * z)];
}

inline bool childExists(const ZqOctree *octree, int32_t level, int32_t x, int32_t y, int32_t z)
{
    const int32_t *size = octree->levelSizes[level];
    return x < size[0] && y < size[1] && z < size[2];
}

inline void childOf(int32_t x, int32_t y, int32_t z, int32_t slot, int32_t child[3])
{
    child[0] = 2 * x + (slot & 1);
    child[1] = 2 * y + ((slot >> 1) & 1);
    child[2] = 2 * z + ((slot >> 2) & 1);
}

// Nodes of levels 2 and up: each owns one block of eight words.
int64_t blockCount(const ZqOctree *octree)
{
    int64_t count = 0;
    for (int32_t level = 2; level < octree->levelCount; ++level)
        count += int64_t(octree->levelSizes[level][0]) * octree->levelSizes[level][1] * octree->levelSizes[level][2];
    return count;
}

// Lays out the block of a node of level 2 or up, then its children's.
void layOut(const ZqOctree *octree, uint8_t *base, int32_t level, int32_t x, int32_t y, int32_t z, int64_t word,
            int64_t &cursor)
{
    const int64_t block = cursor;
    cursor += linkBlockBytes;
    *reinterpret_cast<uint64_t *>(base + word) = uint64_t(block - word);
    if (level < 3)
        return;
    for (int32_t slot = 0; slot < 8; ++slot) {
        int32_t c[3];
        childOf(x, y, z, slot, c);
        if (childExists(octree, level - 1, c[0], c[1], c[2]))
            layOut(octree, base, level - 1, c[0], c[1], c[2], block + 8 * slot, cursor);
    }
}

// The link-tree flag word of a node of level 1 or up.
uint16_t linkFlags(const ZqOctree *octree, const int32_t *counts, int32_t level, int32_t x, int32_t y, int32_t z)
{
    uint16_t flags = 0;
    for (int32_t slot = 0; slot < 8; ++slot) {
        int32_t c[3];
        childOf(x, y, z, slot, c);
        if (!childExists(octree, level - 1, c[0], c[1], c[2]))
            continue;
        const int32_t kind = zqClassifyOctreeNode(nodeAt(octree, level - 1, c[0], c[1], c[2]), counts);
        if (kind == 0)
            flags |= uint16_t(1u << slot);
        else if (kind == 1 || level == 1)
            flags |= uint16_t(1u << (8 + slot));
    }
    return flags;
}

inline void storeFlags(uint8_t *base, int64_t word, uint16_t flags)
{
    auto *w = reinterpret_cast<uint64_t *>(base + word);
    *w = (*w & zqLinkOffsetMask) | (uint64_t(flags) << 48);
}

inline uint64_t wordAt(const uint8_t *base, int64_t offset)
{
    return *reinterpret_cast<const uint64_t *>(base + offset);
}

struct FlagLoop
{
    uint8_t *base;
    const ZqOctree *octree;
    const int32_t *counts;
    const int32_t *box;
    int64_t bytes;
};

// One job's share of the flag pass: the words at byte offsets first..last.
struct FlagPass
{
    const FlagLoop &loop;
    int64_t first;
    int64_t last;

    bool overlaps(int32_t level, int32_t x, int32_t y, int32_t z) const
    {
        if (!loop.box)
            return true;
        const int64_t edge = int64_t(4) << level;
        const int32_t n[3] = {x, y, z};
        for (int a = 0; a < 3; ++a)
            if (n[a] * edge > loop.box[3 + a] || (n[a] + 1) * edge - 1 < loop.box[a])
                return false;
        return true;
    }

    // Node at word offset o whose subtree ends at byte e.
    void visit(int32_t level, int32_t x, int32_t y, int32_t z, int64_t o, int64_t e) const
    {
        if (!overlaps(level, x, y, z) || e < first || o > last)
            return;
        const bool mine = o >= first;
        if (mine)
            storeFlags(loop.base, o, linkFlags(loop.octree, loop.counts, level, x, y, z));
        const int64_t block = o + int64_t(wordAt(loop.base, o) & zqLinkOffsetMask);
        if (level == 2) {
            // Level-1 words go with their parent's word.
            if (!mine)
                return;
            for (int32_t slot = 0; slot < 8; ++slot) {
                int32_t c[3];
                childOf(x, y, z, slot, c);
                if (childExists(loop.octree, 1, c[0], c[1], c[2]))
                    storeFlags(loop.base, block + 8 * slot, linkFlags(loop.octree, loop.counts, 1, c[0], c[1], c[2]));
            }
            return;
        }
        int32_t slots[8], count = 0;
        for (int32_t slot = 0; slot < 8; ++slot) {
            int32_t c[3];
            childOf(x, y, z, slot, c);
            if (childExists(loop.octree, level - 1, c[0], c[1], c[2]))
                slots[count++] = slot;
        }
        for (int32_t k = 0; k < count; ++k) {
            const int64_t word = block + 8 * slots[k];
            int64_t end = e;
            if (k + 1 < count) {
                const int64_t next = block + 8 * slots[k + 1];
                end = next + int64_t(wordAt(loop.base, next) & zqLinkOffsetMask) - 1;
            }
            int32_t c[3];
            childOf(x, y, z, slots[k], c);
            visit(level - 1, c[0], c[1], c[2], word, end);
        }
    }
};

int32_t flagJob(ZqParallelJob *job)
{
    const auto &loop = *static_cast<const FlagLoop *>(job->userData);
    const FlagPass pass {loop, job->first, job->last};
    pass.visit(loop.octree->levelCount - 1, 0, 0, 0, 0, loop.bytes - 1);
    return 0;
}

int32_t deviceTypeOf(const ZqVolume *volume)
{
    return zqGetRenderDeviceType(volume->device);
}

} // namespace

void zqVisibleValueCounts(const float *opacity, double visibleOpacity, int32_t *counts)
{
    counts[0] = 0;
    for (int32_t v = 0; v < 65536; ++v)
        counts[v + 1] = counts[v] + (double(opacity[v]) > visibleOpacity ? 1 : 0);
}

int32_t zqClassifyOctreeNode(const OctreeNode &node, const int32_t *counts)
{
    // A node never built has no range yet: nothing may be skipped for it.
    if (node.lowest > node.highest)
        return 2;
    const int32_t visible = counts[node.highest + 1] - counts[node.lowest];
    if (visible == 0)
        return 0;
    return visible == node.highest - node.lowest + 1 ? 1 : 2;
}

int64_t zqLinkTreeWordCount(const ZqOctree *octree)
{
    if (!octree || octree->levelCount < 3)
        return 1;
    return 1 + 8 * blockCount(octree);
}

ZqOctreeLinkTree *zqCreateLinkTree(const ZqOctree *octree)
{
    if (!octree || octree->levelCount <= 2)
        return nullptr;
    const int64_t words = zqLinkTreeWordCount(octree);
    auto *tree = static_cast<ZqOctreeLinkTree *>(std::calloc(1, sizeof(ZqOctreeLinkTree)));
    if (!tree)
        return nullptr;
    tree->words = static_cast<uint64_t *>(std::calloc(size_t(words), sizeof(uint64_t)));
    if (!tree->words) {
        std::free(tree);
        return nullptr;
    }
    tree->wordCount = words;
    int64_t cursor = 8;
    layOut(octree, reinterpret_cast<uint8_t *>(tree->words), octree->levelCount - 1, 0, 0, 0, 0, cursor);
    return tree;
}

void zqFreeLinkTree(ZqOctreeLinkTree *tree)
{
    if (!tree)
        return;
    std::free(tree->words);
    std::free(tree);
}

ZqResult zqFillLinkTreeFlags(ZqThreadPool *pool, ZqOctreeLinkTree *tree, const ZqOctree *octree,
                             const int32_t *counts, const int32_t *box)
{
    if (!tree || !octree || octree->levelCount <= 2)
        return ZQ_OK;
    const FlagLoop loop {reinterpret_cast<uint8_t *>(tree->words), octree, counts, box, tree->wordCount * 8};
    return zqParallelFor(pool, flagJob, 0, int64_t(linkBlockBytes) * blockCount(octree), const_cast<FlagLoop *>(&loop),
                         1);
}

ZqResult zqUpdateOctreeFlags(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *box)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || slot < 0 || slot >= layer->maskCount)
        return ZQ_BAD_VALUE;
    ZqLayerMask *mask = layer->masks[slot];
    const auto *octree = static_cast<const ZqOctree *>(mask->octree);
    if (!octree)
        return ZQ_OK;
    if (!layer->volume)
        return ZQ_INVALID_STATE;
    auto *counts = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (zqStoredValueCount + 1)));
    if (!counts)
        return ZQ_OUT_OF_MEMORY;
    zqVisibleValueCounts(mask->opacity, renderer->visibleOpacity, counts);
    ZqResult result = ZQ_OK;
    switch (deviceTypeOf(layer->volume)) {
    case ZQ_DEVICE_SOFTWARE:
        break;
    case ZQ_DEVICE_CUDA:
        result = zqCudaUploadOctreeFlags(renderer, i, slot, counts);
        break;
    default:
        result = ZQ_NOT_IMPLEMENTED;
    }
    if (result == ZQ_OK && mask->linkTree) {
        int32_t grown[6];
        if (box)
            for (int a = 0; a < 3; ++a) {
                grown[a] = box[a] - octree->margin;
                grown[3 + a] = box[3 + a] + octree->margin;
            }
        result = zqFillLinkTreeFlags(zqLayerOwner(renderer)->pool, static_cast<ZqOctreeLinkTree *>(mask->linkTree),
                                     octree, counts, box ? grown : nullptr);
    }
    std::free(counts);
    if (result == ZQ_OK)
        mask->flagsCurrent = 1;
    return result;
}

int32_t zqCombineLayerLinkTrees(ZqRenderer *renderer, int32_t i)
{
    ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || !layer->combinedLinkTree)
        return 0;
    for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
        const ZqLayerMask *mask = layer->masks[slot];
        if (!(mask->flags & ZQ_MASK_HIDDEN) && !mask->flagsCurrent)
            return slot;
    }
    auto *combined = static_cast<ZqOctreeLinkTree *>(layer->combinedLinkTree);
    for (int64_t w = 0; w < combined->wordCount; ++w) {
        uint32_t visible = 0, empty = 0xff;
        for (int32_t slot = 0; slot < layer->maskCount; ++slot) {
            const ZqLayerMask *mask = layer->masks[slot];
            if (mask->flags & ZQ_MASK_HIDDEN)
                continue;
            const auto *tree = static_cast<const ZqOctreeLinkTree *>(mask->linkTree);
            // A mask without a tree of its own hides nothing.
            const uint32_t flags = tree && tree->wordCount == combined->wordCount ? zqLinkFlags(tree->words[w]) : 0;
            visible |= flags >> 8;
            empty &= flags & 0xff;
        }
        combined->words[w] = (combined->words[w] & zqLinkOffsetMask) | (uint64_t((visible << 8) | empty) << 48);
    }
    layer->combinedTreeCurrent = 1;
    return 0;
}

int64_t zqOctreeNodeCount(const ZqOctree *octree)
{
    int64_t count = 0;
    for (int32_t level = 3; octree && level < octree->levelCount; ++level)
        count += int64_t(octree->levelSizes[level][0]) * octree->levelSizes[level][1] * octree->levelSizes[level][2];
    return count;
}

int64_t zqOctreeByteSize(const ZqOctree *octree)
{
    if (!octree)
        return 0;
    return (zqOctreeNodeCount(octree) + 6 * int64_t(octree->levelCount)) * 2 + 16;
}

uint8_t *zqCreateOctreeFlagTable(const ZqOctree *octree)
{
    if (!octree)
        return nullptr;
    return static_cast<uint8_t *>(std::calloc(size_t(zqOctreeByteSize(octree)), 1));
}

ZqOctreeFlagWords *zqAllocOctreeFlagWords(const ZqOctree *octree)
{
    if (!octree)
        return nullptr;
    int64_t words = 0;
    for (int32_t level = 1; level < octree->levelCount; ++level)
        words += int64_t(octree->levelSizes[level][0]) * octree->levelSizes[level][1] * octree->levelSizes[level][2];
    auto *block = static_cast<ZqOctreeFlagWords *>(
        std::calloc(1, sizeof(ZqOctreeFlagWords) + size_t(words) * sizeof(uint16_t)));
    if (!block)
        return nullptr;
    uint16_t *next = reinterpret_cast<uint16_t *>(block + 1);
    for (int32_t level = 1; level < octree->levelCount; ++level) {
        block->levels[level] = next;
        next += int64_t(octree->levelSizes[level][0]) * octree->levelSizes[level][1] * octree->levelSizes[level][2];
    }
    return block;
}

void zqFillOctreeFlagTable(uint8_t *table, const ZqOctree *octree, const int32_t *counts)
{
    const int32_t L = octree->levelCount;
    auto put32 = [table](int64_t at, int32_t value) { std::memcpy(table + at, &value, 4); };
    auto put16 = [table](int64_t at, uint16_t value) { std::memcpy(table + at, &value, 2); };
    put32(0, L);
    put32(4, octree->margin);
    std::memset(table + 8, 0, 8);
    int64_t before = 0;
    for (int32_t level = 0; level < L; ++level) {
        for (int a = 0; a < 3; ++a)
            put16(16 + 8 * level + 2 * a, uint16_t(octree->levelSizes[level][a]));
        put16(16 + 8 * level + 6, 0);
        put32(16 + 8 * int64_t(L) + 4 * level, int32_t(before));
        if (level >= 3)
            before += int64_t(octree->levelSizes[level][0]) * octree->levelSizes[level][1] * octree->levelSizes[level][2];
    }
    int64_t at = 16 + 12 * int64_t(L);
    for (int32_t level = 3; level < L; ++level) {
        const int32_t *size = octree->levelSizes[level];
        for (int32_t z = 0; z < size[2]; ++z)
            for (int32_t y = 0; y < size[1]; ++y)
                for (int32_t x = 0; x < size[0]; ++x, at += 2) {
                    uint16_t flags = 0;
                    for (int32_t slot = 0; slot < 8; ++slot) {
                        int32_t c[3];
                        childOf(x, y, z, slot, c);
                        const int32_t kind = childExists(octree, level - 1, c[0], c[1], c[2])
                                                 ? zqClassifyOctreeNode(nodeAt(octree, level - 1, c[0], c[1], c[2]),
                                                                        counts)
                                                 : 0;
                        if (kind == 0)
                            flags |= uint16_t(1u << slot);
                        else if (kind == 1)
                            flags |= uint16_t(1u << (8 + slot));
                    }
                    put16(at, flags);
                }
    }
}
