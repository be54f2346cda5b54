#include "VolumeEngine/Octree/ZqOctree.h"

#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SoftwareFrame.h"

namespace {

constexpr uint16_t depthMask = 0x0fff;
constexpr uint16_t majorSplitDone = 0x4000;
constexpr uint16_t wholeVisible = 0x8000;

// Children in the lower half along the major axis x, y, z.
constexpr uint32_t lowerHalf[3] = {0x55, 0x33, 0x0f};

int64_t reciprocalOf(int32_t increment)
{
    return increment == 0 ? int64_t(1) << 32 : (int64_t(1) << 32) / increment;
}

struct Walker
{
    ZqOctreeWalk *walk;
    const ZqRaySpan &ray;
    int32_t levelCount;
    int32_t axes[3];

    int32_t minorAt(int32_t m, int32_t k, int32_t slice) const
    {
        return int32_t(m + int64_t(slice - ray.first) * ray.direction * k);
    }

    void push(const uint64_t *word, uint16_t flags, uint16_t depth, int32_t first, int32_t end) const
    {
        if (walk->top == walk->stack + zqOctreeWalkStack)
            return;
        *walk->top++ = {word, flags, depth, int16_t(first), int16_t(end)};
    }

    // Slices at the end of [o, t) beyond the middle of the node on a minor
    // axis whose half changes along the entry.
    int32_t slicesBeyond(int32_t m, int32_t k, int32_t o, int32_t t, int32_t w) const
    {
        const int64_t start = minorAt(m, k, o);
        const int64_t cell = start & ~((int64_t(1) << (w + 16)) - 1);
        const int64_t middle = cell + (int64_t(1) << (w + 15));
        const int64_t M = int64_t(minorAt(m, k, t)) - middle;
        int64_t Z = M / k;
        if (k < 0 && M % k == 0)
            Z -= 1;
        return int32_t(Z);
    }
};

} // namespace

const ZqOctreeLinkTree *zqWalkLinkTree(const ZqRenderer *renderer, int32_t i, int32_t slot)
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || layer->maskCount == 0)
        return nullptr;
    if (slot >= 0)
        return slot < layer->maskCount ? static_cast<const ZqOctreeLinkTree *>(layer->masks[slot]->linkTree)
                                       : nullptr;
    if (layer->maskCount < 2)
        return static_cast<const ZqOctreeLinkTree *>(layer->masks[0]->linkTree);
    return static_cast<const ZqOctreeLinkTree *>(layer->combinedLinkTree);
}

int32_t zqBeginOctreeWalk(const ZqRenderer *renderer, int32_t i, int32_t slot, ZqOctreeWalk *walk,
                          const ZqRaySpan &span)
{
    const ZqOctreeLinkTree *tree = zqWalkLinkTree(renderer, i, slot);
    if (!tree || !walk)
        return 0;
    const auto flags = uint16_t(zqLinkFlags(tree->words[0]));
    if ((flags & 0xff) == 0xff)
        return 0;
    walk->root = {tree->words, flags, uint16_t(flags == 0xff00 ? wholeVisible : 0), int16_t(span.first),
                  int16_t(span.end)};
    walk->stack[0] = walk->root;
    walk->top = walk->stack + 1;
    walk->reciprocal1 = reciprocalOf(span.k1);
    walk->reciprocal2 = reciprocalOf(span.k2);
    walk->lastSlice = span.first - span.direction;
    return 1;
}

int32_t zqNextOctreeSpan(ZqOctreeWalk *walk, const ZqRaySpan &ray, int32_t levelCount, int32_t minor1,
                         int32_t minor2, int32_t major, ZqRaySpan *out, int32_t *previous)
{
    const Walker walker {walk, ray, levelCount, {minor1, minor2, major}};
    const int32_t s = ray.direction;
    const uint32_t lower = lowerHalf[major];
    const uint32_t upper = ~lower & 0xffu;

    auto handOut = [&](int32_t o, int32_t t) {
        if (o != walk->lastSlice + s) {
            // The kernel needs the sample before a run that follows a gap.
            o -= s;
            if (o != walk->lastSlice + s && previous)
                previous[0] = 0;
        }
        *out = {o, t, s, walker.minorAt(ray.m1, ray.k1, o), walker.minorAt(ray.m2, ray.k2, o), ray.k1, ray.k2};
        walk->lastSlice = t - s;
        return 1;
    };

    while (walk->top > walk->stack) {
        const ZqOctreeWalkEntry entry = *--walk->top;
        int32_t o = entry.first, t = entry.end;
        if (entry.depth & wholeVisible)
            return handOut(o, t);
        const uint64_t *node = entry.word;
        uint32_t flags = entry.flags;
        int32_t depth = entry.depth & depthMask;
        bool splitDone = entry.depth & majorSplitDone;

        for (;;) {
            const int32_t w = levelCount - depth;
            // Major split.
            bool upperHalf;
            if (splitDone) {
                upperHalf = s > 0;
            } else {
                const int32_t h = (o & ~((1 << (w + 1)) - 1)) + (1 << w);
                if (s > 0) {
                    upperHalf = o >= h;
                    if (!upperHalf && t > h) {
                        if ((flags & upper) != upper)
                            walker.push(node, uint16_t(flags), uint16_t(depth | majorSplitDone), h, t);
                        t = h;
                    }
                } else {
                    upperHalf = t >= h - 1;
                    if (!upperHalf && o > h - 1) {
                        if ((flags & lower) != lower)
                            walker.push(node, uint16_t(flags), uint16_t(depth | majorSplitDone), h - 1, t);
                        t = h - 1;
                        upperHalf = true;
                    }
                }
            }
            const uint32_t half = upperHalf ? upper : lower;
            const uint32_t majorBit = upperHalf ? 1u << major : 0u;

            // Minor halves at both ends of the entry.
            const int32_t endSlice = t - s;
            const int32_t a1 = (walker.minorAt(ray.m1, ray.k1, o) >> (w + 15)) & 1;
            const int32_t b1 = (walker.minorAt(ray.m1, ray.k1, endSlice) >> (w + 15)) & 1;
            const int32_t a2 = (walker.minorAt(ray.m2, ray.k2, o) >> (w + 15)) & 1;
            const int32_t b2 = (walker.minorAt(ray.m2, ray.k2, endSlice) >> (w + 15)) & 1;
            const uint32_t start = majorBit | uint32_t(a1) << minor1 | uint32_t(a2) << minor2;
            const bool deepest = w <= 2;
            const uint64_t *children = deepest ? node : zqLinkChildren(node);
            int32_t firstEnd = t;

            if (a1 != b1 || a2 != b2) {
                if ((flags & half) == half)
                    break;
                if (((flags >> 8) & half) == half)
                    return handOut(o, t);
                // Pieces after the first, farthest first.
                auto pushPiece = [&](uint32_t c, int32_t from, int32_t to) {
                    if ((flags >> c) & 1u)
                        return;
                    const uint64_t *word = deepest ? node : children + c;
                    if (((flags >> (8 + c)) & 1u) || deepest)
                        walker.push(word, 0, uint16_t((depth + 1) | wholeVisible), from, to);
                    else
                        walker.push(word, uint16_t(zqLinkFlags(*word)), uint16_t(depth + 1), from, to);
                };
                const uint32_t flip1 = a1 != b1 ? 1u << minor1 : 0u;
                const uint32_t flip2 = a2 != b2 ? 1u << minor2 : 0u;
                if (flip1 && flip2) {
                    const int32_t z1 = walker.slicesBeyond(ray.m1, ray.k1, o, t, w);
                    const int32_t z2 = walker.slicesBeyond(ray.m2, ray.k2, o, t, w);
                    const int32_t small = z1 < z2 ? z1 : z2, large = z1 < z2 ? z2 : z1;
                    pushPiece(start ^ flip1 ^ flip2, t - s * small, t);
                    if (small != large)
                        pushPiece(start ^ (z1 < z2 ? flip2 : flip1), t - s * large, t - s * small);
                    firstEnd = t - s * large;
                } else {
                    const int32_t z = flip1 ? walker.slicesBeyond(ray.m1, ray.k1, o, t, w)
                                            : walker.slicesBeyond(ray.m2, ray.k2, o, t, w);
                    pushPiece(start ^ flip1 ^ flip2, t - s * z, t);
                    firstEnd = t - s * z;
                }
            }
            // The first piece goes on in the start child.
            t = firstEnd;
            if ((flags >> (8 + start)) & 1u)
                return handOut(o, t);
            if ((flags >> start) & 1u)
                break;
            if (deepest)
                return handOut(o, t);
            node = children + start;
            flags = zqLinkFlags(*node);
            ++depth;
            splitDone = false;
        }
    }
    return 0;
}
