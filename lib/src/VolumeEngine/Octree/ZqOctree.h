#pragma once

// The min/max octree of a layer mask, its two visibility forms (the link
// tree walked by the software device, the flag table read by CUDA kernels),
// the walk of a ray through a link tree and the nearest visible cells of a
// point.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqLayer;
struct ZqLayerMask;
struct ZqRaySpan;

// Axes are bounded to 32767 voxels, so no octree has more levels than this.
constexpr int32_t zqMaxOctreeLevels = 16;

struct OctreeNode
{
    uint16_t lowest;
    uint16_t highest;
};

struct ZqOctree
{
    int32_t levelCount;
    int32_t margin;
    int32_t levelSizes[zqMaxOctreeLevels][3];
    OctreeNode *levels[zqMaxOctreeLevels];
    OctreeNode *nodes;
    int64_t nodeCount;
};

// 64-bit words: low 48 bits the byte offset from the word to its block of
// eight child words, high 16 bits the child flags (bit s: child s empty;
// bit 8 + s: child s visible).
struct ZqOctreeLinkTree
{
    int64_t wordCount;
    uint64_t *words;
};

constexpr uint64_t zqLinkOffsetMask = (uint64_t(1) << 48) - 1;

inline uint32_t zqLinkFlags(uint64_t word) { return uint32_t(word >> 48); }
inline const uint64_t *zqLinkChildren(const uint64_t *word)
{
    return reinterpret_cast<const uint64_t *>(reinterpret_cast<const uint8_t *>(word) + (*word & zqLinkOffsetMask));
}

// Octrees.
ZqOctree *zqCreateOctree(const ZqVolume *volume, int32_t margin);
void zqFreeOctree(ZqOctree *octree);
OctreeNode *zqGetOctreeNodes(ZqOctree *octree);
int32_t zqOctreeLevelCount(const ZqVolume *volume);
// Node counts per level into sizes (room for levelCount triples); returns
// the total.
int64_t zqOctreeLevelSizes(const ZqVolume *volume, int32_t sizes[][3], int32_t levelCount);
ZqResult zqEnsureLayerMaskOctree(ZqRenderer *renderer, int32_t i, int32_t id);
// The mask's link tree and, from slot 1 on, the layer's combined one, where
// the device walks link trees; none for two levels or fewer.
ZqResult zqAttachLinkTrees(ZqRenderer *renderer, ZqLayer *layer, int32_t slot);
// Frees the mask's octree unless borrowed and its link tree.
void zqDropLayerMaskOctree(ZqLayerMask *mask);
ZqResult zqBuildOctree(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *box);
// Returns the previous flags-current mark.
int32_t zqMarkOctreeChanged(ZqLayerMask *mask, const int32_t *box);
// The level-0 node box (x0, y0, z0, x1, y1, z1) of a voxel box or the whole
// volume.
void zqOctreeNodeBox(const ZqOctree *octree, const ZqVolume *volume, const int32_t *box, int32_t nodeBox[6]);
// Level-0 nodes of a node box from the volume and the mask's software copy.
ZqResult zqBuildOctreeLevel0(ZqThreadPool *pool, ZqOctree *octree, const ZqVolume *volume,
                             const ZqLayerMask *mask, const int32_t nodeBox[6]);
// Level 1 and up over the halved node box.
void zqBuildOctreeUpperLevels(ZqOctree *octree, const int32_t nodeBox[6]);

// Visibility: counts[v + 1] is the number of visible values among 0 .. v,
// counts[0] = 0 (65537 entries).
void zqVisibleValueCounts(const float *opacity, double visibleOpacity, int32_t *counts);
// 1 full, 2 partial, 0 empty.
int32_t zqClassifyOctreeNode(const OctreeNode &node, const int32_t *counts);

// Link trees; null for two levels or fewer and when out of memory.
ZqOctreeLinkTree *zqCreateLinkTree(const ZqOctree *octree);
void zqFreeLinkTree(ZqOctreeLinkTree *tree);
int64_t zqLinkTreeWordCount(const ZqOctree *octree);
ZqResult zqUpdateOctreeFlags(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *box);
// The flag pass alone, over a voxel box (already grown) or everything.
ZqResult zqFillLinkTreeFlags(ZqThreadPool *pool, ZqOctreeLinkTree *tree, const ZqOctree *octree,
                             const int32_t *counts, const int32_t *box);
// 0, or the slot of a visible mask whose flags are not current.
int32_t zqCombineLayerLinkTrees(ZqRenderer *renderer, int32_t i);

// The flag table of CUDA kernels.
int64_t zqOctreeNodeCount(const ZqOctree *octree);
int64_t zqOctreeByteSize(const ZqOctree *octree);
uint8_t *zqCreateOctreeFlagTable(const ZqOctree *octree);
void zqFillOctreeFlagTable(uint8_t *table, const ZqOctree *octree, const int32_t *counts);

// One zeroed 16-bit child flag word per node of levels 1 and up, in one
// block led by a pointer per level (level 0's null); freed with std::free.
// Null when out of memory.
struct ZqOctreeFlagWords
{
    uint16_t *levels[zqMaxOctreeLevels];
};
ZqOctreeFlagWords *zqAllocOctreeFlagWords(const ZqOctree *octree);

// The walk of one ray through a link tree.
struct ZqOctreeWalkEntry
{
    const uint64_t *word;
    uint16_t flags;
    // Bits 0-11 depth; bit 14 major split done; bit 15 fully visible.
    uint16_t depth;
    int16_t first;
    int16_t end;
};

constexpr int32_t zqOctreeWalkStack = 127;

struct ZqOctreeWalk
{
    ZqOctreeWalkEntry *top;
    ZqOctreeWalkEntry root;
    ZqOctreeWalkEntry stack[zqOctreeWalkStack];
    int64_t reciprocal1;
    int64_t reciprocal2;
    int32_t lastSlice;
};

// The link tree a walk of layer i uses: the slot's, or with slot -1 the
// first mask's for one mask and the combined one for more; null when none.
const ZqOctreeLinkTree *zqWalkLinkTree(const ZqRenderer *renderer, int32_t i, int32_t slot);
// 1, or 0 when every child of the root is empty (or there is no tree).
int32_t zqBeginOctreeWalk(const ZqRenderer *renderer, int32_t i, int32_t slot, ZqOctreeWalk *walk,
                          const ZqRaySpan &span);
// 1 with the next run of slices in ray order, 0 when the walk is over.
int32_t zqNextOctreeSpan(ZqOctreeWalk *walk, const ZqRaySpan &ray, int32_t levelCount, int32_t minor1,
                         int32_t minor2, int32_t major, ZqRaySpan *out, int32_t *previous);

// Nearest visible cells of a point (voxel i spans [i, i + 1)).
struct ZqNearestEntry
{
    int32_t node;
    float bound;
    int32_t next;
};

struct ZqNearestCell
{
    int32_t node;
    float bound;
};

// Pairs to be released with zqFree; null when out of memory.
ZqNearestCell *zqNearestVisibleCells(const ZqRenderer *renderer, ZqNearestEntry *scratch, float x, float y, float z,
                                     int32_t *count);
int32_t zqDoublingCount(int64_t value);
