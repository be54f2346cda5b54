/*
 * Tests the octree the renderer keeps per layer mask. The tests cover the level layout, link tree
 * and flag words, and node minima and maxima against a numpy definition. They also cover
 * re-flagging after box edits and ray walks that skip empty cells. Other tests require frames to
 * match byte for byte with and without octrees, and cover the nearest-visible-cell query, the
 * 16-bit slice limit, the flag table and an octree shared between renderers. Bound binds a volume
 * to layer 0 of a fresh renderer and reaches the mask, octree and link tree through the renderer's
 * fields. Visibility comes from giving stored values 900..1100 opacity, which CellVisibility and
 * visibleCells test against level-0 node ranges.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SoftwareFrame.h"

#include "../EngineTestPool.h"
#include "../EngineVolumes.h"
#include "../Masks/MaskBitmaps.h"
#include "../NumpyOracle.h"
#include "../../../../../bench/CtPhantom.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

using MaskBitmaps::Size;

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using OctreeHandle = std::unique_ptr<ZqOctree, void (*)(ZqOctree *)>;
using LinkTreeHandle = std::unique_ptr<ZqOctreeLinkTree, void (*)(ZqOctreeLinkTree *)>;

// Members are destroyed in reverse order, so the renderer goes before the volume bound to it.
struct Bound
{
    EngineVolumes::VolumeHandle volume;
    RendererHandle renderer {zqCreateRenderer(nullptr), zqDestroyRenderer};

    Bound(const Size &size, const std::vector<uint16_t> &values, ZqThreadPool *pool = nullptr)
        : volume(EngineVolumes::make(size.x, size.y, size.z, values))
    {
        zqSetRendererThreadPool(renderer.get(), pool);
        EXPECT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    }

    ZqRenderer *get() const { return renderer.get(); }
    ZqLayerMask *mask(int32_t slot = 0) const { return get()->layers[0].masks[slot]; }
    // The mask keeps its octree and link tree as untyped pointers, cast back here.
    const ZqOctree *octree(int32_t slot = 0) const { return static_cast<const ZqOctree *>(mask(slot)->octree); }
    const ZqOctreeLinkTree *tree(int32_t slot = 0) const
    {
        return static_cast<const ZqOctreeLinkTree *>(mask(slot)->linkTree);
    }

    // Stored values lo..hi visible, every other one not.
    void showValues(int32_t lo, int32_t hi, int32_t id = 0) const
    {
        // Inclusive range; each value gets opacity 0.5 in mask id.
        for (int32_t v = lo; v <= hi; ++v)
            ASSERT_EQ(zqSetLayerOpacity(get(), 0, id, v, 0.5f), ZQ_OK);
    }
};

std::vector<uint16_t> randomValues(const Size &size, std::mt19937 &random)
{
    std::vector<uint16_t> values(size_t(size.x) * size.y * size.z);
    // Values start at 1, so a cut voxel, which the oracle counts as 0, always lowers its cell's
    // lowest.
    std::uniform_int_distribution<int> value(1, 4000);
    for (uint16_t &v : values)
        v = uint16_t(value(random));
    return values;
}

// Spheres of 1000 in air of 24: cells of every kind, empty, partial and full.
std::vector<uint16_t> blobs(const Size &size, std::mt19937 &random, int count)
{
    std::vector<uint16_t> values(size_t(size.x) * size.y * size.z, 24);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int b = 0; b < count; ++b) {
        const double cx = unit(random) * size.x, cy = unit(random) * size.y, cz = unit(random) * size.z;
        // Radius 2 to 11 voxels; overlapping spheres write the same value.
        const double r = 2.0 + unit(random) * 9.0;
        for (int32_t z = 0; z < size.z; ++z)
            for (int32_t y = 0; y < size.y; ++y)
                for (int32_t x = 0; x < size.x; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) < r * r)
                        values[(size_t(z) * size.y + y) * size.x + x] = 1000;
    }
    return values;
}

// Random boxes cut away.
std::vector<uint32_t> boxCuts(const Size &size, std::mt19937 &random, int count)
{
    std::vector<uint32_t> bits(size_t(size.words()), 0);
    // Corners are drawn from 0..2^20 and reduced per axis; each box reaches up to 19 voxels
    // further, clipped at the far faces.
    std::uniform_int_distribution<int32_t> at(0, 1 << 20);
    for (int k = 0; k < count; ++k) {
        const int32_t x0 = at(random) % size.x, y0 = at(random) % size.y, z0 = at(random) % size.z;
        const int32_t x1 = std::min(size.x - 1, x0 + at(random) % 20), y1 = std::min(size.y - 1, y0 + at(random) % 20),
                      z1 = std::min(size.z - 1, z0 + at(random) % 20);
        for (int32_t z = z0; z <= z1; ++z)
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x)
                    MaskBitmaps::setBit(bits, MaskBitmaps::bitOf(size, x, y, z));
    }
    return bits;
}

// Copies all nodeCount nodes, every level, for byte comparison.
std::vector<OctreeNode> allNodes(const ZqOctree *octree)
{
    return std::vector<OctreeNode>(octree->nodes, octree->nodes + octree->nodeCount);
}

bool sameNodes(const std::vector<OctreeNode> &a, const std::vector<OctreeNode> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(OctreeNode)) == 0;
}

// Every octree level from the definition: the grown cell's lowest and
// highest value with cut voxels as 0, then 2x2x2 pooling of existing
// children; node pairs (lowest, highest) level by level.
const char *octreeOracle = R"(
import sys, numpy as np
X, Y, Z = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
v = np.fromfile(sys.argv[1], dtype=np.uint16).reshape(Z, Y, X).astype(np.int64)
cut = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(Z, Y, X).astype(bool)
v[cut] = 0
m = 1
n = [-(-Z // 4), -(-Y // 4), -(-X // 4)]
lo = np.zeros(n, np.int64); hi = np.zeros(n, np.int64)
for z in range(n[0]):
    for y in range(n[1]):
        for x in range(n[2]):
            b = v[max(4*z-m, 0):4*z+4+m, max(4*y-m, 0):4*y+4+m, max(4*x-m, 0):4*x+4+m]
            lo[z, y, x] = b.min(); hi[z, y, x] = b.max()
levels = [(lo, hi)]
d = -(-max(X, Y, Z) // 4); L = 1
while 2 ** (L - 1) < d: L += 1
for i in range(1, L):
    a, b = levels[-1]
    s = [x + x % 2 for x in a.shape]
    pa = np.full(s, 65535); pa[:a.shape[0], :a.shape[1], :a.shape[2]] = a
    pb = np.zeros(s, np.int64); pb[:b.shape[0], :b.shape[1], :b.shape[2]] = b
    t = [x // 2 for x in s]
    levels.append((pa.reshape(t[0], 2, t[1], 2, t[2], 2).min(axis=(1, 3, 5)),
                   pb.reshape(t[0], 2, t[1], 2, t[2], 2).max(axis=(1, 3, 5))))
out = np.concatenate([np.stack([a.ravel(), b.ravel()], axis=1).ravel() for a, b in levels])
sys.stdout.buffer.write(out.astype(np.uint16).tobytes())
)";

// The level-0 node of voxel (x, y, z) holds a visible value in 900..1100.
struct CellVisibility
{
    const ZqOctree *octree;

    // Level-0 nodes cover 4x4x4 voxels, x fastest; a cell is non-empty when its value range
    // overlaps 900..1100, the values showValues makes visible.
    bool notEmpty(int32_t x, int32_t y, int32_t z) const
    {
        const int32_t *n = octree->levelSizes[0];
        const OctreeNode &node = octree->levels[0][x / 4 + int64_t(n[0]) * (y / 4 + int64_t(n[1]) * (z / 4))];
        return node.lowest <= 1100 && node.highest >= 900;
    }
};

} // namespace

TEST(Octree, LevelsAndLinkTreeLayoutFollowTheVolumeSize)
{
    struct Case
    {
        int32_t x, y, z;
        int32_t levels;
        int32_t level0[3];
        int64_t linkBytes;
    };
    // Level 0 has n/4 rounded up nodes per axis, and levels halve down to a single node. For the
    // cubes the link tree takes 8 bytes per node of levels 1 and up. At 16^3 that is 8 + 1 nodes,
    // 72 bytes; at 32^3 it is 64 + 8 + 1 nodes, 584 bytes. Two levels or fewer get no link tree.
    const Case cases[] = {
        {4, 4, 4, 1, {1, 1, 1}, 0},
        {8, 8, 8, 2, {2, 2, 2}, 0},
        {16, 16, 16, 3, {4, 4, 4}, 72},
        {32, 32, 32, 4, {8, 8, 8}, 584},
        {512, 512, 300, 8, {128, 128, 75}, 1433160},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EngineVolumes::VolumeHandle volume = EngineVolumes::describe(c.x, c.y, c.z);
        OctreeHandle octree(zqCreateOctree(volume.get(), 1), zqFreeOctree);
        ASSERT_NE(octree, nullptr);
        EXPECT_EQ(octree->levelCount, c.levels);
        EXPECT_EQ(zqOctreeLevelCount(volume.get()), c.levels);
        EXPECT_EQ(std::vector<int32_t>(octree->levelSizes[0], octree->levelSizes[0] + 3),
                  std::vector<int32_t>(c.level0, c.level0 + 3));
        EXPECT_EQ(std::vector<int32_t>(octree->levelSizes[c.levels - 1], octree->levelSizes[c.levels - 1] + 3),
                  (std::vector<int32_t> {1, 1, 1}));
        // Before any build the first node holds the empty range, lowest 65535 above highest 0.
        EXPECT_EQ(octree->nodes[0].lowest, 65535);
        EXPECT_EQ(octree->nodes[0].highest, 0);
        LinkTreeHandle tree(zqCreateLinkTree(octree.get()), zqFreeLinkTree);
        if (c.linkBytes == 0) {
            EXPECT_EQ(tree, nullptr);
            continue;
        }
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->wordCount * 8, c.linkBytes);
        // The root's word points 8 bytes on, to the first of its children right after it.
        EXPECT_EQ(tree->words[0] & zqLinkOffsetMask, 8u);
    }

    // 32^3: the top node's child in slot s lies at byte 8 + 8s and points 64 + 56s on.
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(32, 32, 32);
    OctreeHandle octree(zqCreateOctree(volume.get(), 1), zqFreeOctree);
    LinkTreeHandle tree(zqCreateLinkTree(octree.get()), zqFreeLinkTree);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(tree->words[1 + s] & zqLinkOffsetMask, uint64_t(64 + 56 * s)) << s;
    EXPECT_EQ(zqOctreeByteSize(octree.get()), 66);
    EngineVolumes::VolumeHandle small = EngineVolumes::describe(16, 16, 16);
    OctreeHandle three(zqCreateOctree(small.get(), 1), zqFreeOctree);
    EXPECT_EQ(zqOctreeByteSize(three.get()), 52);
}

TEST(Octree, FlagWordsTakeOneWordPerNodeOfLevelsOneAndUpInOneBlock)
{
    // 512 x 512 x 300: levels 1 to 7 of 64 x 64 x 38 nodes down to 1.
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(512, 512, 300);
    OctreeHandle octree(zqCreateOctree(volume.get(), 1), zqFreeOctree);
    ASSERT_NE(octree, nullptr);
    // One block released with std::free: the header, then each level's words back to back.
    std::unique_ptr<ZqOctreeFlagWords, void (*)(void *)> words(zqAllocOctreeFlagWords(octree.get()), std::free);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->levels[0], nullptr);
    // Level 0 has no flag words; level 1 starts right after the header.
    EXPECT_EQ(static_cast<const void *>(words->levels[1]), static_cast<const void *>(words.get() + 1));
    int64_t total = 0;
    for (int32_t level = 1; level < octree->levelCount; ++level) {
        const int32_t *n = octree->levelSizes[level];
        const int64_t count = int64_t(n[0]) * n[1] * n[2];
        if (level + 1 < octree->levelCount) {
            // Consecutive levels are adjacent, so each spans exactly its node count.
            EXPECT_EQ(words->levels[level + 1] - words->levels[level], count) << level;
        }
        EXPECT_TRUE(std::all_of(words->levels[level], words->levels[level] + count, [](uint16_t w) { return w == 0; }));
        total += count;
    }
    // 155648 + 19456 + 2560 + 320 + 48 + 8 + 1 = 178041 words.
    EXPECT_EQ(total, 64 * 64 * 38 + 32 * 32 * 19 + 16 * 16 * 10 + 8 * 8 * 5 + 4 * 4 * 3 + 2 * 2 * 2 + 1);
    // The last level's word is the block's last.
    words->levels[octree->levelCount - 1][0] = 0xffff;
    EXPECT_EQ(zqAllocOctreeFlagWords(nullptr), nullptr);
}

TEST(Octree, SmallVolumesBindWithoutLinkTrees)
{
    // Two levels have no link tree; binding and drawing go on without one.
    for (const int32_t n : {4, 8}) {
        // n = 4 gives one level, n = 8 two.
        const Size size {n, n, n};
        Bound bound(size, std::vector<uint16_t>(size_t(n) * n * n, 500));
        EXPECT_NE(bound.octree(), nullptr);
        EXPECT_EQ(bound.tree(), nullptr);
        // Flag updates and rendering both succeed with no link tree present.
        EXPECT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
        std::vector<uint32_t> frame(size_t(n) * n);
        ASSERT_EQ(zqSetRendererFrameBuffer(bound.get(), frame.data(), n, n, n * 4), ZQ_OK);
        ASSERT_EQ(zqRenderFrame(bound.get()), ZQ_OK);
    }
}

TEST(Octree, NodesOfRandomVolumesWithRandomCutsMatchNumpy)
{
    const Size size {37, 29, 23};
    std::mt19937 random(11);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EngineTestPool pool(4);
    // Density 0 sets no cut; 0.995 cuts nearly every voxel. Values and bits are redrawn each pass.
    for (const double density : {0.0, 0.4, 0.9, 0.995}) {
        SCOPED_TRACE(density);
        const std::vector<uint16_t> values = randomValues(size, random);
        const std::vector<uint32_t> bits = MaskBitmaps::random(size, density, random);
        std::vector<uint8_t> cut(values.size());
        for (int32_t z = 0; z < size.z; ++z)
            for (int32_t y = 0; y < size.y; ++y)
                for (int32_t x = 0; x < size.x; ++x)
                    cut[(size_t(z) * size.y + y) * size.x + x] =
                        MaskBitmaps::bit(bits, MaskBitmaps::bitOf(size, x, y, z));
        const QString valuesPath = dir.filePath("values"), cutPath = dir.filePath("cut");
        QFile valuesFile(valuesPath), cutFile(cutPath);
        ASSERT_TRUE(valuesFile.open(QIODevice::WriteOnly) && cutFile.open(QIODevice::WriteOnly));
        valuesFile.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * 2));
        cutFile.write(reinterpret_cast<const char *>(cut.data()), qint64(cut.size()));
        valuesFile.close();
        cutFile.close();
        // The oracle's level-0 node is the min and max over the cell's 4x4x4 voxels, grown by one
        // voxel each side and clipped at the volume, with cut voxels as 0. Each higher level pools
        // 2x2x2 children, padding absent ones with 65535 and 0 so they never win. The output is
        // (lowest, highest) uint16 pairs level by level, the layout compared against
        // octree->nodes.
        const QByteArray expected =
            NumpyOracle::run(octreeOracle, {valuesPath, cutPath, QString::number(size.x), QString::number(size.y),
                                            QString::number(size.z)});

        // One thread and several give the same nodes.
        for (ZqThreadPool *threads : {static_cast<ZqThreadPool *>(nullptr), pool.pool}) {
            Bound bound(size, values, threads);
            // With density 0 no bits are set, so the uncut octree from binding is compared.
            if (density > 0.0)
                ASSERT_EQ(zqSetLayerMaskBits(bound.get(), 0, 0, bits.data()), ZQ_OK);
            const ZqOctree *octree = bound.octree();
            // Sizes are compared first so memcmp covers equal lengths.
            ASSERT_EQ(expected.size(), octree->nodeCount * int64_t(sizeof(OctreeNode)));
            EXPECT_EQ(std::memcmp(expected.constData(), octree->nodes, size_t(expected.size())), 0);
            EXPECT_TRUE(bound.mask()->octreeBuilt);
        }
    }
}

TEST(Octree, BoxEditsBetweenFramesReflagTheirUnionAsAFullRebuildWould)
{
    const Size size {45, 38, 30};
    std::mt19937 random(5);
    std::vector<uint16_t> values = blobs(size, random, 25);
    // Tissue only at x = 16, the first box's edge: cutting it empties cells
    // left of the box, which only the margin reaches.
    for (int32_t z = 0; z < 16; ++z)
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x <= 20; ++x)
                values[(size_t(z) * size.y + y) * size.x + x] = x == 16 ? 1000 : 24;
    // Random cuts are cleared from that region, so only the edits below touch the plane at x = 16.
    std::vector<uint32_t> bits = boxCuts(size, random, 3);
    for (int32_t z = 0; z < 16; ++z)
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x <= 20; ++x) {
                const int64_t bit = MaskBitmaps::bitOf(size, x, y, z);
                bits[size_t(bit >> 5)] &= ~(1u << (bit & 31));
            }
    // The first frame flags the whole tree; its link words are kept to show later that the edits
    // changed them.
    Bound edited(size, values);
    ASSERT_EQ(zqSetLayerMaskBits(edited.get(), 0, 0, bits.data()), ZQ_OK);
    edited.showValues(900, 1100);
    std::vector<uint32_t> frame(64);
    ASSERT_EQ(zqSetRendererFrameBuffer(edited.get(), frame.data(), 8, 8, 32), ZQ_OK);
    ASSERT_EQ(zqRenderFrame(edited.get()), ZQ_OK);
    ASSERT_TRUE(edited.mask()->flagsCurrent);
    const std::vector<uint64_t> flagged(edited.tree()->words, edited.tree()->words + edited.tree()->wordCount);

    // Two cuts through tissue, then one restore, as the mask edits apply them.
    const int32_t boxes[3][6] = {{16, 5, 2, 21, 17, 13}, {26, 9, 17, 41, 35, 28}, {30, 7, 4, 34, 12, 9}};
    // Boxes 0 and 1 set cut bits and box 2 clears them. The changed box must become their union: x
    // from min(16, 26, 30) to max(21, 41, 34), giving 16..41, then y 5..35 and z 2..28.
    for (int k = 0; k < 3; ++k) {
        const int32_t *b = boxes[k];
        for (int32_t z = b[2]; z <= b[5]; ++z)
            for (int32_t y = b[1]; y <= b[4]; ++y)
                for (int32_t x = b[0]; x <= b[3]; ++x) {
                    const int64_t bit = MaskBitmaps::bitOf(size, x, y, z);
                    if (k < 2)
                        MaskBitmaps::setBit(bits, bit);
                    else
                        bits[size_t(bit >> 5)] &= ~(1u << (bit & 31));
                }
        // The bits go straight into the mask's buffer and the box is then reported; the refresh
        // call passes no bit data.
        std::memcpy(edited.mask()->bits, bits.data(), bits.size() * 4);
        ASSERT_EQ(zqRefreshLayerMaskBox(edited.get(), 0, 0, b, nullptr, k < 2 ? ZQ_BITS_SET : ZQ_BITS_CLEAR), ZQ_OK);
    }
    // Box refreshes only mark flags stale; the re-flag waits for the next frame.
    EXPECT_FALSE(edited.mask()->flagsCurrent);
    ASSERT_TRUE(edited.mask()->changedBoxValid);
    EXPECT_EQ(std::vector<int32_t>(edited.mask()->changedBox, edited.mask()->changedBox + 6),
              (std::vector<int32_t> {16, 5, 2, 41, 35, 28}));
    // The next frame re-flags the changed box only.
    ASSERT_EQ(zqRenderFrame(edited.get()), ZQ_OK);
    ASSERT_TRUE(edited.mask()->flagsCurrent);

    // A renderer given the final bits and flagged in one go is the reference.
    Bound fresh(size, values);
    ASSERT_EQ(zqSetLayerMaskBits(fresh.get(), 0, 0, bits.data()), ZQ_OK);
    fresh.showValues(900, 1100);
    ASSERT_EQ(zqUpdateOctreeFlags(fresh.get(), 0, 0, nullptr), ZQ_OK);
    EXPECT_TRUE(sameNodes(allNodes(edited.octree()), allNodes(fresh.octree())));
    ASSERT_EQ(edited.tree()->wordCount, fresh.tree()->wordCount);
    EXPECT_EQ(std::vector<uint64_t>(edited.tree()->words, edited.tree()->words + edited.tree()->wordCount),
              std::vector<uint64_t>(fresh.tree()->words, fresh.tree()->words + fresh.tree()->wordCount));
    // The edits changed flags, so skipping the re-flag would have shown.
    EXPECT_NE(std::vector<uint64_t>(edited.tree()->words, edited.tree()->words + edited.tree()->wordCount), flagged);

    // A whole-mask change in between re-flags everything; so does an opacity change.
    ASSERT_EQ(zqRefreshLayerMaskBox(edited.get(), 0, 0, boxes[0], nullptr, ZQ_BITS_SET), ZQ_OK);
    // A whole-mask refresh drops the changed box, so the next update covers everything.
    ASSERT_EQ(zqRefreshLayerMask(edited.get(), 0, 0), ZQ_OK);
    EXPECT_FALSE(edited.mask()->changedBoxValid);
    ASSERT_EQ(zqUpdateOctreeFlags(edited.get(), 0, 0, nullptr), ZQ_OK);
    // An opacity change marks the flags stale without a changed box.
    ASSERT_EQ(zqSetLayerOpacity(edited.get(), 0, 0, 24, 0.5f), ZQ_OK);
    EXPECT_FALSE(edited.mask()->flagsCurrent);
    EXPECT_FALSE(edited.mask()->changedBoxValid);
}

TEST(OctreeWalk, RandomRaysGetEveryNonEmptyCellsSlicesOnceInRayOrder)
{
    const Size size {70, 50, 40};
    std::mt19937 random(7);
    Bound bound(size, blobs(size, random, 12));
    const std::vector<uint32_t> bits = boxCuts(size, random, 6);
    ASSERT_EQ(zqSetLayerMaskBits(bound.get(), 0, 0, bits.data()), ZQ_OK);
    bound.showValues(900, 1100);
    ASSERT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
    const CellVisibility cells {bound.octree()};
    const int32_t levels = bound.octree()->levelCount;
    const int32_t extent[3] = {size.x, size.y, size.z};

    int64_t sampled = 0, total = 0, gaps = 0;
    for (int ray = 0; ray < 10000; ++ray) {
        // Each ray runs along one major axis, in either direction, over n slices inside the
        // volume. The minor coordinates are fixed point with 15 fractional bits and step by k1 and
        // k2 per slice.
        const int32_t major = int32_t(random() % 3), minor1 = (major + 1) % 3, minor2 = (major + 2) % 3;
        const int32_t s = random() % 2 ? 1 : -1;
        const int32_t n = 1 + int32_t(random() % extent[major]);
        const int32_t offset = int32_t(random() % (extent[major] - n + 1));
        const int32_t first = s > 0 ? offset : offset + n - 1;
        // At most (extent-1)*32768, so the >> 15 voxel index stays inside the axis.
        auto position = [&](int32_t axis) { return int32_t(random() % (uint32_t(extent[axis] - 1) * 32768 + 1)); };
        const int32_t m1 = position(minor1), m2 = position(minor2);
        // Steps are chosen so the last slice lands near a second random position; truncating
        // division keeps every sample between the two.
        const int32_t k1 = n > 1 ? (position(minor1) - m1) / (n - 1) : 0;
        const int32_t k2 = n > 1 ? (position(minor2) - m2) / (n - 1) : 0;
        // The span holds first, end, direction, m1, m2, k1 and k2; end is one slice past the last
        // in the ray's direction.
        const ZqRaySpan span {first, first + s * n, s, m1, m2, k1, k2};

        std::vector<int> covered(size_t(n), 0);
        ZqOctreeWalk walk;
        // Begin returns 0 when there is nothing to visit; the ray then covers no slice.
        if (zqBeginOctreeWalk(bound.get(), 0, -1, &walk, span)) {
            // Starting one slice before first makes a run that begins at first count as no gap.
            int32_t last = first - s;
            ZqRaySpan run;
            // 7 is a marker: the walk writes 0 there when a run follows a gap, so the kernel
            // restarts, and leaves it alone otherwise; the test resets it after each run.
            int32_t previous[1] = {7};
            while (zqNextOctreeSpan(&walk, span, levels, minor1, minor2, major, &run, previous)) {
                // Runs advance strictly, are non-empty and stay within the span, even when started
                // one slice early.
                ASSERT_GT(s * run.first, s * last) << ray;
                ASSERT_GT(s * run.end, s * run.first) << ray;
                ASSERT_LE(s * run.end, s * span.end) << ray;
                // A run carries the minor positions of its own first slice: m plus the slices from
                // first times k, in 64 bits.
                ASSERT_EQ(run.m1, int32_t(m1 + int64_t(run.first - first) * s * k1));
                ASSERT_EQ(run.m2, int32_t(m2 + int64_t(run.first - first) * s * k2));
                ASSERT_EQ(run.k1, k1);
                ASSERT_EQ(run.direction, s);
                // After a gap the run starts one slice early and the kernel
                // starts afresh there.
                const bool gap = run.first != last + s;
                ASSERT_EQ(previous[0], gap ? 0 : 7) << ray;
                if (gap) {
                    // That early slice is the kernel's predecessor sample, out of the skipped space.
                    const int32_t i = (run.first - first) * s;
                    int32_t voxel[3];
                    voxel[major] = run.first;
                    voxel[minor1] = (m1 + int64_t(i) * k1) >> 15;
                    voxel[minor2] = (m2 + int64_t(i) * k2) >> 15;
                    ASSERT_FALSE(cells.notEmpty(voxel[0], voxel[1], voxel[2])) << ray;
                }
                gaps += gap;
                previous[0] = 7;
                for (int32_t j = run.first; j != run.end; j += s)
                    ++covered[size_t((j - first) * s)];
                last = run.end - s;
            }
        }
        // Each slice is walked at most once, and every slice whose level-0 cell may hold a visible
        // value exactly once.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = first + s * i;
            int32_t voxel[3];
            voxel[major] = j;
            voxel[minor1] = (m1 + int64_t(i) * k1) >> 15;
            voxel[minor2] = (m2 + int64_t(i) * k2) >> 15;
            ASSERT_LE(covered[size_t(i)], 1);
            if (cells.notEmpty(voxel[0], voxel[1], voxel[2]))
                ASSERT_EQ(covered[size_t(i)], 1) << "ray " << ray << " slice " << j;
            sampled += covered[size_t(i)];
        }
        total += n;
    }
    // The walk skips space and leaves gaps; otherwise the test proves nothing.
    EXPECT_LT(sampled, total * 3 / 4);
    EXPECT_GT(gaps, 1000);
}

TEST(OctreeWalk, EmptyAndFullyVisibleRoots)
{
    const Size size {64, 64, 64};
    Bound bound(size, std::vector<uint16_t>(size_t(64) * 64 * 64, 500));
    // Uniform 500 has opacity 0, so the root is empty and the walk does not start.
    ASSERT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
    const ZqRaySpan span {63, -1, -1, 5 << 15, 40 << 15, 9000, -12000};
    ZqOctreeWalk walk;
    EXPECT_EQ(zqBeginOctreeWalk(bound.get(), 0, -1, &walk, span), 0);

    // With every value opaque, the walk returns the whole span, 63 down to -1, as one run, then
    // stops.
    for (int32_t v = 0; v < 65536; ++v)
        bound.mask()->opacity[v] = 1.0f;
    ASSERT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
    ASSERT_EQ(zqBeginOctreeWalk(bound.get(), 0, -1, &walk, span), 1);
    ZqRaySpan run;
    ASSERT_EQ(zqNextOctreeSpan(&walk, span, bound.octree()->levelCount, 0, 1, 2, &run, nullptr), 1);
    EXPECT_EQ(run.first, 63);
    EXPECT_EQ(run.end, -1);
    EXPECT_EQ(zqNextOctreeSpan(&walk, span, bound.octree()->levelCount, 0, 1, 2, &run, nullptr), 0);
}

TEST(OctreeWalk, FramesAreByteIdenticalWithOctreesAndWithout)
{
    const int32_t N = 64, W = 96;
    const Size size {N, N, N};
    std::mt19937 random(9);
    Bound bound(size, CtPhantom::values(N, N, N));
    ZqRenderer *r = bound.get();
    // A cut mask of boxes and a half-space, and a second mask with its own cut.
    std::vector<uint32_t> bits = boxCuts(size, random, 5);
    for (int32_t z = 0; z < N; ++z)
        for (int32_t y = 0; y < N; ++y)
            for (int32_t x = 0; x < N; ++x)
                if (x + y > 90)
                    MaskBitmaps::setBit(bits, MaskBitmaps::bitOf(size, x, y, z));
    ASSERT_EQ(zqSetLayerMaskBits(r, 0, 0, bits.data()), ZQ_OK);
    for (int32_t v = 1; v < 2000; ++v) {
        // Opacity by stored value: 0 below 700, 0.02 up to 1099, 0.06 up to 1999.
        const float a = v < 700 ? 0.0f : (v < 1100 ? 0.02f : 0.06f);
        ASSERT_EQ(zqSetLayerOpacity(r, 0, 0, v, a), ZQ_OK);
        ASSERT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_UNLIT, v, 0.9f, 0.5f, 0.3f), ZQ_OK);
        ASSERT_EQ(zqSetLayerColor(r, 0, 0, ZQ_COLOR_DIFFUSE, v, 0.4f, 0.4f, 0.4f), ZQ_OK);
    }
    std::vector<uint32_t> frame(size_t(W) * W);
    ASSERT_EQ(zqSetRendererFrameBuffer(r, frame.data(), W, W, W * 4), ZQ_OK);
    double volumeMatrix[16], toCentre[16], turn[16], tilt[16], a[16], b[16], away[16], views[2][16];
    // Inverting the layer matrix and moving index 31.5, the middle of 0..63, to the origin centres
    // the volume. views[0] looks straight on; views[1] turns 30 degrees about Y, then tilts 20
    // degrees about X.
    zqGetLayerMatrix(r, 0, volumeMatrix);
    zqInvertMatrix4(volumeMatrix);
    zqTranslationMatrix4(toCentre, -31.5, -31.5, -31.5);
    zqRotationMatrix4(turn, ZQ_AXIS_Y, 30.0 * M_PI / 180.0);
    zqRotationMatrix4(tilt, ZQ_AXIS_X, 20.0 * M_PI / 180.0);
    zqMultiplyMatrix4(a, toCentre, volumeMatrix);
    std::memcpy(views[0], a, sizeof(a));
    zqMultiplyMatrix4(b, turn, a);
    zqMultiplyMatrix4(a, tilt, b);
    std::memcpy(views[1], a, sizeof(a));
    zqTranslationMatrix4(away, 0, 0, 140);

    for (const int32_t masks : {1, 2}) {
        if (masks == 2) {
            int32_t id = 0;
            // A second mask with its own cut, visible and coloured over 1100..1999.
            ASSERT_EQ(zqAddLayerMasks(r, 0, 1, nullptr, &id), ZQ_OK);
            const std::vector<uint32_t> second = boxCuts(size, random, 8);
            ASSERT_EQ(zqSetLayerMaskBits(r, 0, id, second.data()), ZQ_OK);
            for (int32_t v = 1100; v < 2000; ++v) {
                ASSERT_EQ(zqSetLayerOpacity(r, 0, id, v, 0.1f), ZQ_OK);
                ASSERT_EQ(zqSetLayerColor(r, 0, id, ZQ_COLOR_UNLIT, v, 0.2f, 0.9f, 0.2f), ZQ_OK);
            }
        }
        // Each mask count renders 2 projections, 2 views and 2 lights, 8 combinations, each twice.
        for (const int32_t kind : {ZQ_PROJECTION_PARALLEL, ZQ_PROJECTION_PERSPECTIVE})
            for (const auto &view : views)
                for (const int32_t light : {ZQ_LIGHT_NONE, ZQ_LIGHT_AT_EYE}) {
                    SCOPED_TRACE(testing::Message() << masks << " masks, projection " << kind << ", light " << light);
                    double modelView[16];
                    if (kind == ZQ_PROJECTION_PERSPECTIVE) {
                        // The centre 140 in front of the eye.
                        zqMultiplyMatrix4(modelView, away, view);
                        // Perspective puts the centre 140 along z; parallel uses a 96-unit window,
                        // the frame's width in pixels.
                        ASSERT_EQ(zqSetProjectionFrustum(r, kind, -0.3, 0.3, -0.3, 0.3, 1, 500), ZQ_OK);
                    } else {
                        std::memcpy(modelView, view, sizeof(modelView));
                        ASSERT_EQ(zqSetProjectionFrustum(r, kind, -48, 48, -48, 48, -200, 200), ZQ_OK);
                    }
                    ASSERT_EQ(zqSetModelViewMatrix(r, modelView), ZQ_OK);
                    ASSERT_EQ(zqSetLight(r, light, 0, 0, 0), ZQ_OK);
                    // Octrees on first; the frame is cleared so unwritten pixels show.
                    ASSERT_EQ(zqDisableRendererOption(r, ZQ_OPTION_NO_OCTREES), ZQ_OK);
                    std::fill(frame.begin(), frame.end(), 0u);
                    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
                    EXPECT_EQ(r->renderMode, light == ZQ_LIGHT_NONE ? ZQ_RENDER_COMPOSITE_UNSHADED
                                                                    : ZQ_RENDER_COMPOSITE);
                    // The frame went through the walk.
                    ASSERT_NE(zqWalkLinkTree(r, 0, -1), nullptr);
                    EXPECT_TRUE(r->layers[0].masks[0]->flagsCurrent);
                    const std::vector<uint32_t> walked = frame;
                    // At least an eighth of the pixels are drawn, so two blank frames cannot match
                    // trivially.
                    EXPECT_GT(std::count_if(walked.begin(), walked.end(), [](uint32_t p) { return p != 0; }),
                              W * W / 8);
                    // With octrees off the link tree is not walked, and the frame must match the
                    // walked one byte for byte.
                    ASSERT_EQ(zqEnableRendererOption(r, ZQ_OPTION_NO_OCTREES), ZQ_OK);
                    EXPECT_EQ(zqWalkLinkTree(r, 0, -1), nullptr);
                    std::fill(frame.begin(), frame.end(), 0u);
                    ASSERT_EQ(zqRenderFrame(r), ZQ_OK);
                    EXPECT_TRUE(frame == walked);
                }
    }
}

namespace {

// A level-0 node index, x fastest, with squared distances from the point to the nearest and
// farthest points of its box.
struct Cell
{
    int32_t index;
    float nearBound;
    float farBound;
};

// Every level-0 cell holding a visible value, with its bounds from p.
std::vector<Cell> visibleCells(const ZqOctree *octree, const float p[3])
{
    std::vector<Cell> cells;
    const int32_t *n = octree->levelSizes[0];
    for (int32_t z = 0; z < n[2]; ++z)
        for (int32_t y = 0; y < n[1]; ++y)
            for (int32_t x = 0; x < n[0]; ++x) {
                const OctreeNode &node = octree->levels[0][x + n[0] * (y + n[1] * z)];
                if (!(node.lowest <= 1100 && node.highest >= 900))
                    continue;
                const int32_t c[3] = {x, y, z};
                float nearSum = 0, farSum = 0;
                for (int a = 0; a < 3; ++a) {
                    // Cell c covers voxels 4c..4c+3. Taking voxel i's centre at i + 0.5 and
                    // widening by one voxel for the margin gives 4c - 0.5 to 4c + 4.5; for c = 2
                    // that is 7.5..12.5.
                    const float lo = float(c[a]) * 4.0f + 0.5f - 1.0f, hi = float(c[a] + 1) * 4.0f - 0.5f + 1.0f;
                    // Per axis, 0 inside the box, otherwise the gap to the near face; the far
                    // distance is to the further face.
                    const float nearest = p[a] < lo ? lo - p[a] : (p[a] > hi ? p[a] - hi : 0.0f);
                    const float farthest = std::max(std::fabs(p[a] - lo), std::fabs(hi - p[a]));
                    nearSum += nearest * nearest;
                    farSum += farthest * farthest;
                }
                cells.push_back({x + n[0] * (y + n[1] * z), nearSum, farSum});
            }
    return cells;
}

} // namespace

TEST(NearestCells, CandidatesAreTheVisibleCellsThatCanHoldTheNearestVoxel)
{
    // nx != ny != nz, so a wrongly decoded index shows.
    const Size size {50, 30, 22};
    std::mt19937 random(21);
    Bound bound(size, blobs(size, random, 5));
    bound.showValues(900, 1100);
    ASSERT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
    const ZqOctree *octree = bound.octree();
    // Scratch holds one entry per level-0 node.
    std::vector<ZqNearestEntry> scratch(size_t(octree->levelSizes[0][0]) * octree->levelSizes[0][1]
                                        * octree->levelSizes[0][2]);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 200; ++k) {
        // Points reach a few voxels beyond the 50 x 30 x 22 volume on every side.
        const float p[3] = {unit(random) * 60 - 5, unit(random) * 40 - 5, unit(random) * 30 - 4};
        const std::vector<Cell> cells = visibleCells(octree, p);
        ASSERT_FALSE(cells.empty());
        // A cell whose nearest point is no closer than some cell's farthest point cannot hold the
        // nearest voxel. The candidates are therefore the cells whose near bound is strictly below
        // the smallest far bound.
        float best = cells[0].farBound;
        for (const Cell &c : cells)
            best = std::min(best, c.farBound);
        std::set<std::pair<int32_t, float>> expected;
        for (const Cell &c : cells)
            if (c.nearBound < best)
                expected.insert({c.index, c.nearBound});
        // -1 shows whether the call writes count.
        int32_t count = -1;
        ZqNearestCell *found = zqNearestVisibleCells(bound.get(), scratch.data(), p[0], p[1], p[2], &count);
        ASSERT_NE(found, nullptr);
        std::set<std::pair<int32_t, float>> got;
        for (int32_t i = 0; i < count; ++i)
            got.insert({found[i].node, found[i].bound});
        // The result is heap memory released with zqFree.
        zqFree(found);
        EXPECT_EQ(got, expected) << p[0] << "," << p[1] << "," << p[2];
    }

    // A point inside a visible cell: that cell at distance 0.
    const Cell inside = visibleCells(octree, std::array<float, 3> {0, 0, 0}.data()).front();
    // The first visible cell in index order; its middle decodes from index i as x = i % nx, y = i
    // / nx % ny, z = i / (nx*ny), each times 4 plus 2.
    const int32_t *n = octree->levelSizes[0];
    const float centre[3] = {float(inside.index % n[0]) * 4 + 2, float(inside.index / n[0] % n[1]) * 4 + 2,
                             float(inside.index / (n[0] * n[1])) * 4 + 2};
    int32_t count = 0;
    ZqNearestCell *found = zqNearestVisibleCells(bound.get(), scratch.data(), centre[0], centre[1], centre[2], &count);
    ASSERT_NE(found, nullptr);
    bool listed = false;
    for (int32_t i = 0; i < count; ++i)
        listed = listed || (found[i].node == inside.index && found[i].bound == 0.0f);
    zqFree(found);
    EXPECT_TRUE(listed);

    // Nothing visible: no cells.
    for (int32_t v = 900; v <= 1100; ++v)
        ASSERT_EQ(zqSetLayerOpacity(bound.get(), 0, 0, v, 0.0f), ZQ_OK);
    // With no value visible the call still returns an allocation, holding zero cells.
    ASSERT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
    found = zqNearestVisibleCells(bound.get(), scratch.data(), 10, 10, 10, &count);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(count, 0);
    zqFree(found);
    // Doublings from 1 needed to reach n: 1 needs none, 5 and 8 need three (2, 4, 8).
    EXPECT_EQ(zqDoublingCount(1), 0);
    EXPECT_EQ(zqDoublingCount(5), 3);
    EXPECT_EQ(zqDoublingCount(8), 3);
}

TEST(OctreeWalk, TheLongestAxisKeepsItsSlicesInSixteenBits)
{
    // 32767 is the longest axis a volume may have; the walk's slice fields
    // are 16-bit.
    EngineVolumes::VolumeHandle refused(zqCreateVolumeBuilder(), zqFreeVolume);
    EXPECT_EQ(zqSetVolumeGrid(refused.get(), 32768, 2, 2, 1.0, 1.0, 1.0), ZQ_BAD_VALUE);
    const int32_t X = 32767;
    const Size size {X, 2, 2};
    // One bright run along x at y = 0, z = 0: voxels 30000..30009.
    std::vector<uint16_t> values(size_t(X) * 4, 24);
    for (int32_t x = 30000; x < 30010; ++x)
        values[size_t(x)] = 1000;
    Bound bound(size, values);
    bound.showValues(900, 1100);
    ASSERT_EQ(zqUpdateOctreeFlags(bound.get(), 0, 0, nullptr), ZQ_OK);
    const int32_t levels = bound.octree()->levelCount;
    // Level 0 has 8192 nodes along x and 2^13 = 8192, so halving adds 13 levels: 14.
    EXPECT_EQ(levels, 14);
    for (const int32_t s : {1, -1}) {
        // The whole x axis, minor positions fixed at 0, forwards and backwards.
        const ZqRaySpan span {s > 0 ? 0 : X - 1, s > 0 ? X : -1, s, 0, 0, 0, 0};
        ZqOctreeWalk walk;
        ASSERT_EQ(zqBeginOctreeWalk(bound.get(), 0, -1, &walk, span), 1);
        ZqRaySpan run;
        std::vector<int32_t> slices;
        while (zqNextOctreeSpan(&walk, span, levels, 1, 2, 0, &run, nullptr))
            for (int32_t j = run.first; j != run.end; j += s)
                slices.push_back(j);
        // With the one-voxel margin the non-empty cells are 7499..7502, voxels 29996..30011: 16
        // slices plus the predecessor stays within 20.
        ASSERT_FALSE(slices.empty());
        // Only the cells around the bright voxels, plus one predecessor slice.
        EXPECT_LE(slices.size(), 20u);
        for (int32_t x = 30000; x < 30010; ++x)
            EXPECT_NE(std::find(slices.begin(), slices.end(), x), slices.end()) << x;
    }
}

TEST(Octree, TheFlagTableMarksFullChildrenVisibleAndEmptyOrAbsentChildrenEmpty)
{
    // Bright where x < 32: level-2 cells at x 0 full, x 1 and 2 partial, x 3 empty.
    const Size size {64, 64, 40};
    // i % 64 is x, since rows are 64 wide.
    std::vector<uint16_t> values(size_t(64) * 64 * 40);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % 64 < 32 ? 1000 : 24;
    Bound bound(size, values);
    bound.showValues(900, 1100);
    const ZqOctree *octree = bound.octree();
    // Level sizes are 16x16x10, 8x8x5, 4x4x3, 2x2x2 and 1; the node count of 9 matches the last
    // two levels.
    ASSERT_EQ(octree->levelCount, 5);
    EXPECT_EQ(zqOctreeNodeCount(octree), 9);
    ASSERT_EQ(zqOctreeByteSize(octree), (9 + 30) * 2 + 16);
    // The table is one block released with std::free.
    std::unique_ptr<uint8_t, void (*)(void *)> table(zqCreateOctreeFlagTable(octree), std::free);
    ASSERT_NE(table, nullptr);
    std::vector<int32_t> counts(65537);
    // 65537 counts, taken from the mask's opacities and the renderer's visibleOpacity, feed the
    // table.
    zqVisibleValueCounts(bound.mask()->opacity, bound.get()->visibleOpacity, counts.data());
    zqFillOctreeFlagTable(table.get(), octree, counts.data());
    // Fields are read through memcpy because their offsets need not suit the type's alignment.
    auto i32 = [&](int at) { int32_t v; std::memcpy(&v, table.get() + at, 4); return v; };
    auto u16 = [&](int at) { uint16_t v; std::memcpy(&v, table.get() + at, 2); return int(v); };
    // The first field holds the level count, 5.
    EXPECT_EQ(i32(0), 5);
    EXPECT_EQ(i32(4), 1);
    EXPECT_EQ(u16(16 + 8 * 2), 4);
    EXPECT_EQ(u16(16 + 8 * 2 + 4), 3);
    EXPECT_EQ(u16(16 + 8 * 3 + 4), 2);
    const int offsets = 16 + 8 * 5;
    EXPECT_EQ((std::vector<int32_t> {i32(offsets), i32(offsets + 12), i32(offsets + 16)}),
              (std::vector<int32_t> {0, 0, 8}));
    // Level-3 nodes in index order, then the top node.
    const int words = 16 + 12 * 5;
    const int expected[9] = {0x5500, 0x00aa, 0x5500, 0x00aa, 0x05f0, 0x00fa, 0x05f0, 0x00fa, 0x0000};
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(u16(words + 2 * n), expected[n]) << n;
}

TEST(Octree, ABorrowedOctreeStaysWithItsLenderWhenTheBorrowerTakesBitsOfItsOwn)
{
    const Size size {24, 20, 16};
    std::mt19937 random(3);
    Bound lender(size, blobs(size, random, 4));
    const ZqOctree *lent = lender.octree();
    const std::vector<OctreeNode> before = allNodes(lent);
    {
        RendererHandle borrower(zqCreateRenderer(nullptr), zqDestroyRenderer);
        // The borrower shares layer 0 of the lender, so its mask starts with the lender's octree.
        ASSERT_EQ(zqSetRendererLayerShared(borrower.get(), 0, lender.volume.get(), lender.get(), 0, 0), ZQ_OK);
        ZqLayerMask *mask = borrower->layers[0].masks[0];
        ASSERT_EQ(mask->octree, lent);
        // The lender has no bits, so the borrower's cut gets a bit buffer of
        // its own, and with it an octree of its own.
        std::vector<uint32_t> bits(size_t(size.words()), 0xffffffffu);
        // Every bit set cuts every voxel, so each node of the new octree has highest 0, cut voxels
        // counting as 0.
        ASSERT_EQ(zqSetLayerMaskBits(borrower.get(), 0, 0, bits.data()), ZQ_OK);
        ASSERT_NE(mask->octree, lent);
        const auto *own = static_cast<const ZqOctree *>(mask->octree);
        for (int64_t n = 0; n < own->nodeCount; ++n)
            ASSERT_EQ(own->nodes[n].highest, 0) << n;
        // The lender's nodes are untouched while the borrower lives.
        EXPECT_TRUE(sameNodes(allNodes(lent), before));
    }
    // The lender's octree outlived the borrower and still describes its volume.
    EXPECT_EQ(lender.octree(), lent);
    EXPECT_TRUE(sameNodes(allNodes(lent), before));
    // Rebuilding the lender's octree, still uncut, gives the same nodes.
    EXPECT_EQ(zqBuildOctree(lender.get(), 0, 0, nullptr), ZQ_OK);
    EXPECT_TRUE(sameNodes(allNodes(lent), before));
}
