/*
 * Finds the level-0 octree cells of layer 0's first mask that may lie nearest to a point, using
 * branch and bound over squared distances. Search walks down from the top node. It keeps in best
 * the smallest squared far bound met so far and drops any cell whose squared near bound is not
 * below it. When a link tree is present, its flags skip children known to be empty. Reached leaves
 * are chained in the caller's scratch, indexed by leaf node, and the survivors of a final filter
 * are copied into a new array.
 */
#include "VolumeEngine/Octree/ZqOctree.h"

#include "VolumeEngine/Renderer/RendererRecord.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Candidate
{
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t slot;
    float nearBound;
    float farBound;
};

struct Search
{
    const ZqOctree *octree;
    ZqNearestEntry *scratch;
    float point[3];
    float best;
    int32_t head;
    int32_t tail;

    void bounds(int32_t level, int32_t x, int32_t y, int32_t z, float *nearBound, float *farBound) const
    {
        // A node at this level spans 4 << level voxels per axis, grown by the margin. At level 0
        // with index 2 and margin 1, lo is 7.5 and hi is 12.5, so a point at 5 gets nearest 2.5
        // and farthest 7.5 on that axis.
        const float g = float(4 << level);
        const float m = float(octree->margin);
        const int32_t n[3] = {x, y, z};
        float nearSum = 0.0f, farSum = 0.0f;
        for (int a = 0; a < 3; ++a) {
            const float lo = float(n[a]) * g + 0.5f - m;
            const float hi = float(n[a] + 1) * g - 0.5f + m;
            const float p = point[a];
            float nearest, farthest;
            if (lo >= p) {
                nearest = lo - p;
                farthest = hi - p;
            } else if (p >= hi) {
                nearest = p - hi;
                farthest = p - lo;
            } else {
                nearest = 0.0f;
                farthest = std::max(p - lo, hi - p);
            }
            nearSum += nearest * nearest;
            farSum += farthest * farthest;
        }
        *nearBound = nearSum;
        *farBound = farSum;
    }

    void append(int32_t node, float bound)
    {
        scratch[node] = {node, bound, -1};
        if (tail < 0)
            head = node;
        else
            scratch[tail].next = node;
        tail = node;
    }

    void visit(int32_t level, int32_t x, int32_t y, int32_t z, float nearBound, float farBound, const uint64_t *word)
    {
        // A negative best means none has been found yet; the root's far bound starts it.
        if (best < 0.0f)
            best = farBound;
        if (best <= nearBound)
            return;
        if (level == 0) {
            append(x + octree->levelSizes[0][0] * (y + octree->levelSizes[0][1] * z), nearBound);
            return;
        }
        // Without a link tree nothing is known to be empty.
        const uint32_t empty = word ? zqLinkFlags(*word) & 0xff : 0;
        // Child words are read only from level 2 up, so level-1 nodes pass null to their leaves.
        const uint64_t *children = word && level >= 2 ? zqLinkChildren(word) : nullptr;
        const int32_t *below = octree->levelSizes[level - 1];
        Candidate candidates[8];
        int32_t count = 0;
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t b = 0; b < 2; ++b)
                for (int32_t a = 0; a < 2; ++a) {
                    const int32_t cx = 2 * x + a, cy = 2 * y + b, cz = 2 * z + c;
                    // slot numbers the child in the same order as the bits of empty: a + 2b + 4c.
                    const int32_t slot = a + 2 * b + 4 * c;
                    if (cx >= below[0] || cy >= below[1] || cz >= below[2] || ((empty >> slot) & 1u))
                        continue;
                    Candidate candidate {cx, cy, cz, slot, 0.0f, 0.0f};
                    bounds(level - 1, cx, cy, cz, &candidate.nearBound, &candidate.farBound);
                    if (best < 0.0f || best > candidate.farBound)
                        best = candidate.farBound;
                    if (best > candidate.nearBound)
                        candidates[count++] = candidate;
                }
        // Visiting the nearest children first tightens best sooner. Candidates whose near bound
        // has meanwhile reached best are cut from the sorted tail.
        sortByNearBound(candidates, count);
        while (count > 0 && !(candidates[count - 1].nearBound < best))
            --count;
        for (int32_t k = 0; k < count; ++k) {
            const Candidate &c = candidates[k];
            visit(level - 1, c.x, c.y, c.z, c.nearBound, c.farBound, children ? children + c.slot : nullptr);
        }
    }

    static void sortByNearBound(Candidate *candidates, int32_t count)
    {
        for (int32_t i = 1; i < count; ++i) {
            const Candidate moving = candidates[i];
            int32_t j = i - 1;
            for (; j >= 0 && candidates[j].nearBound > moving.nearBound; --j)
                candidates[j + 1] = candidates[j];
            candidates[j + 1] = moving;
        }
    }
};

} // namespace

// Counts doublings from 1 until value is reached: 5 gives 3 (2, 4, 8), and 1 or less gives 0.
int32_t zqDoublingCount(int64_t value)
{
    int32_t count = 0;
    for (int64_t reached = 1; reached < value; reached *= 2)
        ++count;
    return count;
}

ZqNearestCell *zqNearestVisibleCells(const ZqRenderer *renderer, ZqNearestEntry *scratch, float x, float y, float z,
                                     int32_t *count)
{
    if (count)
        *count = 0;
    const ZqLayer *layer = renderer ? zqRendererLayer(renderer, 0) : nullptr;
    if (!layer || layer->maskCount == 0 || !scratch || !count)
        return nullptr;
    const ZqLayerMask *mask = layer->masks[0];
    const auto *octree = static_cast<const ZqOctree *>(mask->octree);
    if (!octree)
        return nullptr;
    const auto *tree = static_cast<const ZqOctreeLinkTree *>(mask->linkTree);
    Search search {octree, scratch, {x, y, z}, -1.0f, -1, -1};
    const int32_t top = octree->levelCount - 1;
    float nearBound, farBound;
    search.bounds(top, 0, 0, 0, &nearBound, &farBound);
    search.visit(top, 0, 0, 0, nearBound, farBound, tree ? tree->words : nullptr);

    // best may have dropped after earlier leaves were appended, so the list is filtered again and
    // the dropped entries are unlinked.
    int32_t kept = 0, last = -1;
    for (int32_t at = search.head; at >= 0; at = scratch[at].next) {
        if (scratch[at].bound < search.best) {
            ++kept;
            last = at;
        } else if (last < 0) {
            search.head = scratch[at].next;
        } else {
            scratch[last].next = scratch[at].next;
        }
    }
    // At least one cell is allocated, so an empty result is still a non-null array with count 0.
    auto *cells = static_cast<ZqNearestCell *>(std::malloc(sizeof(ZqNearestCell) * size_t(std::max(kept, 1))));
    if (!cells)
        return nullptr;
    int32_t n = 0;
    for (int32_t at = search.head; at >= 0 && n < kept; at = scratch[at].next)
        cells[n++] = {scratch[at].node, scratch[at].bound};
    *count = kept;
    return cells;
}
