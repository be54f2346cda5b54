/*
 * Tests the mask-word kernels and the VoxelBitmap operations built on them. These cover copying
 * and ANDing ranges of bits at any alignment, splitting bits into alternating run lengths, marking
 * the surface voxels of a mask, and combining bitmaps over a box. Bit i is in word i >> 5 at
 * position i & 31, and fillRandom writes raw words so the tests see arbitrary bit patterns.
 */
#include "Imaging/3D/VoxelBitmap.h"
#include "Imaging/Kernels/MaskWords.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Tessal;

namespace {

bool bitOf(const std::vector<std::uint32_t> &w, qint64 i)
{
    return (w[size_t(i >> 5)] >> (i & 31)) & 1u;
}

void fillRandom(VoxelBitmap &b, unsigned seed)
{
    std::mt19937 random(seed);
    for (qint64 i = 0; i < b.wordCount; ++i)
        b.words[i] = random();
}

} // namespace

TEST(MaskWords, BitRangesChangeOnlyTheirRange)
{
    std::mt19937 random(9);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::uint32_t> source(5), destination(5);
        for (auto &w : source)
            w = random();
        for (auto &w : destination)
            w = random();
        // Offsets up to 59 and lengths of 1..90 keep both ranges within the five words (160 bits).
        // They also cross word boundaries at unrelated alignments.
        const qint64 a = random() % 60, b = random() % 60, c = 1 + random() % 90;
        std::vector<std::uint32_t> copied = destination, anded = destination;
        Imaging::copyBitRange(copied.data(), a, source.data(), b, c);
        Imaging::andBitRange(anded.data(), a, source.data(), b, c);
        // Inside [a, a + c) the destination bit takes source bit b + i − a, or its AND with that
        // bit. Every other bit must keep its old value.
        for (qint64 i = 0; i < 160; ++i) {
            const bool inside = i >= a && i < a + c;
            ASSERT_EQ(bitOf(copied, i), inside ? bitOf(source, b + i - a) : bitOf(destination, i));
            ASSERT_EQ(bitOf(anded, i), inside ? bitOf(destination, i) && bitOf(source, b + i - a) : bitOf(destination, i));
        }
    }
}

TEST(MaskWords, RunLengths)
{
    const std::uint32_t threeSet = 0x1Cu; // bits 2, 3, 4
    std::int16_t lengths[8] = {};
    int first = -1;
    // Bits 0..9 of 0x1C split into 2 clear, 3 set and 5 clear. first reports the value of the
    // first run (0 here, 1 in the all-set case), and the return value is the number of runs.
    EXPECT_EQ(Imaging::bitRunLengths(&threeSet, 0, 10, lengths, first), 3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(lengths[0], 2);
    EXPECT_EQ(lengths[1], 3);
    EXPECT_EQ(lengths[2], 5);
    const std::uint32_t full = 0xFu;
    EXPECT_EQ(Imaging::bitRunLengths(&full, 0, 4, lengths, first), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(lengths[0], 4);
    // A count of 40000 bits, more than an int16_t run length can hold, yields no runs.
    EXPECT_EQ(Imaging::bitRunLengths(&full, 0, 40000, lengths, first), 0);
}

TEST(MaskWords, SurfaceOfAFullMask)
{
    // In a 64 × 3 × 3 all-set mask every voxel on a face of the box is surface. Only the inner row
    // at y = 1, z = 1, away from x = 0 and x = 63, is not.
    VoxelBitmap mask(VoxelBox(0, 0, 0, 63, 2, 2), false, 0);
    std::fill(mask.words, mask.words + mask.wordCount, 0xFFFFFFFFu);
    // out starts as 0xDEADBEEF, so any word the surface pass leaves unwritten fails the check.
    std::vector<std::uint32_t> out(size_t(mask.wordCount), 0xDEADBEEFu);
    ASSERT_TRUE(mask.surface(out.data(), mask.words, 0));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool border = z == 0 || z == 2 || y == 0 || y == 2 || x == 0 || x == 63;
                ASSERT_EQ(bitOf(out, mask.bitIndex(x, y, z)), border) << x << "," << y << "," << z;
            }

    // A box one voxel deep in z has every voxel on a face, so its surface equals the mask itself.
    VoxelBitmap single(VoxelBox(0, 0, 0, 31, 3, 0), false, 0);
    fillRandom(single, 4);
    std::vector<std::uint32_t> copy(size_t(single.wordCount));
    ASSERT_TRUE(single.surface(copy.data(), single.words, 1));
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), single.words));
    // A box 41 voxels wide (x 0..40) makes surface return false, where the widths 32, 64 and 96
    // used here succeed.
    EXPECT_FALSE(VoxelBitmap(VoxelBox(0, 0, 0, 40, 2, 2), false, 0).surface(copy.data(), single.words, 0));
}

TEST(MaskWords, SurfaceMatchesTheNeighbourRule)
{
    VoxelBitmap mask(VoxelBox(0, 0, 0, 95, 5, 4), false, 0);
    std::mt19937 random(12);
    for (qint64 i = 0; i < mask.wordCount; ++i)
        mask.words[i] = random() | random() | random(); // mostly set
    std::vector<std::uint32_t> out(size_t(mask.wordCount));
    ASSERT_TRUE(mask.surface(out.data(), mask.words, 1));
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 96; ++x) {
                // The reference rule: a clear voxel stays clear, and a set voxel on a y or z face
                // stays set. Any other set voxel is surface unless it and all 26 of its neighbours
                // are set, with x neighbours outside the box counting as clear.
                bool expected = mask.bit(x, y, z);
                if (expected && z > 0 && z < 4 && y > 0 && y < 5) {
                    bool allSet = true;
                    for (int dz = -1; dz <= 1; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int nx = x + dx;
                                allSet = allSet && nx >= 0 && nx < 96 && mask.bit(nx, y + dy, z + dz);
                            }
                    expected = !allSet;
                }
                ASSERT_EQ(bitOf(out, mask.bitIndex(x, y, z)), expected) << x << "," << y << "," << z;
            }
}

TEST(MaskWords, CombinationsOverRegions)
{
    VoxelBitmap a(VoxelBox(0, 0, 0, 63, 3, 3), false, 0);
    VoxelBitmap b(VoxelBox(0, 0, 0, 63, 3, 3), false, 0);
    fillRandom(a, 1);
    fillRandom(b, 2);
    const std::vector<std::uint32_t> before(a.words, a.words + a.wordCount);

    // A box wholly outside the bitmap changes nothing, while the default VoxelBox ANDs the whole
    // bitmap word by word.
    a.andWith(b, VoxelBox(100, 100, 100, 120, 120, 120), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), a.words));

    a.andWith(b, VoxelBox(), 0);
    for (qint64 i = 0; i < a.wordCount; ++i)
        ASSERT_EQ(a.words[i], before[size_t(i)] & b.words[i]);

    // Different bounds: only the shared voxels inside the box change.
    VoxelBitmap c(VoxelBox(-5, 1, 0, 40, 3, 5), false, 0);
    fillRandom(c, 3);
    VoxelBitmap target(VoxelBox(0, 0, 0, 63, 3, 3), false, 0);
    fillRandom(target, 4);
    VoxelBitmap original(VoxelBox(0, 0, 0, 63, 3, 3), false, 0);
    // original keeps the target's bits from before copyFrom, for the comparison.
    target.copyTo(original);
    // Only voxels inside all three boxes change. c spans x −5..40, y 1..3, z 0..5; the target
    // spans 0..63, 0..3, 0..3; the box spans 3..50, 0..2, 1..9. That leaves x 3..40, y 1..2, z
    // 1..3.
    const VoxelBox box(3, 0, 1, 50, 2, 9);
    target.copyFrom(c, box, 1);
    for (int z = 0; z <= 3; ++z)
        for (int y = 0; y <= 3; ++y)
            for (int x = 0; x <= 63; ++x) {
                const bool inside = x >= 3 && x <= 40 && y >= 1 && y <= 2 && z >= 1 && z <= 3;
                ASSERT_EQ(target.bit(x, y, z), inside ? c.bit(x, y, z) : original.bit(x, y, z));
            }
}
