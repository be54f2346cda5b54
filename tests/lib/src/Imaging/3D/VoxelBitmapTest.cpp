/*
 * Tests how VoxelBitmap stores its voxels: how setBounds lays out 32-bit words and per-axis offset
 * tables with guard entries, and how the box constructor pads rows. It also checks which parallel
 * mode is chosen for a request, that copies share words, subtraction between overlapping bitmaps,
 * and clearMaskedBits at any bit offset. bitOf reads bit i of a word vector least significant bit
 * first, which gives a check of the bit order that does not go through the bitmap itself.
 */
#include "Imaging/3D/VoxelBitmap.h"

#include <gtest/gtest.h>

#include <random>

using namespace Tessal;

namespace {

bool bitOf(const std::vector<std::uint32_t> &w, qint64 i)
{
    return (w[size_t(i >> 5)] >> (i & 31)) & 1u;
}

} // namespace

TEST(VoxelBitmap, SetBoundsLayoutAndGuards)
{
    VoxelBitmap b;
    // 33 voxels need two 32-bit words, both cleared.
    ASSERT_TRUE(b.setBounds(0, 0, 0, 32, 0, 0, 0, true));
    EXPECT_EQ(b.width, 33);
    EXPECT_EQ(b.wordCount, 2);
    EXPECT_EQ(b.words[0], 0u);
    EXPECT_EQ(b.words[1], 0u);

    VoxelBitmap none;
    // x1 below x0 is refused, leaving no words and width 0.
    EXPECT_FALSE(none.setBounds(5, 0, 0, 4, 0, 0, 0, true));
    EXPECT_FALSE(none.hasWords());
    EXPECT_EQ(none.width, 0);

    VoxelBitmap guarded;
    // With two guard entries on each side, offsets outside the bounds repeat the edge: x -2 and -1
    // read 0, and x 5 and 6 read 4. The row stride is 5 bits, so y 2 reads 10 and z 1 reads 5 x 3
    // = 15.
    ASSERT_TRUE(guarded.setBounds(0, 0, 0, 4, 2, 1, 2, true));
    EXPECT_EQ(guarded.xOffsets[-2], 0);
    EXPECT_EQ(guarded.xOffsets[-1], 0);
    EXPECT_EQ(guarded.xOffsets[5], 4);
    EXPECT_EQ(guarded.xOffsets[6], 4);
    EXPECT_EQ(guarded.yOffsets[2], 10);
    EXPECT_EQ(guarded.zOffsets[1], 15);

    // A failed setBounds leaves a bitmap with words untouched; new bounds of
    // another word count get a buffer of their own.
    const std::uint32_t *words = b.words;
    EXPECT_FALSE(b.setBounds(0, 0, 0, -1, 0, 0, 0, true));
    EXPECT_EQ(b.width, 33);
    EXPECT_EQ(b.words, words);
    // 1024 voxels take 32 words.
    ASSERT_TRUE(b.setBounds(0, 0, 0, 1023, 0, 0, 0, true));
    EXPECT_EQ(b.wordCount, 32);
    EXPECT_EQ(b.words[31], 0u);
}

TEST(VoxelBitmap, BoxConstructorAndParallelMode)
{
    // x 3..40 is 38 voxels; with aligned rows the width rounds up to 64, so the bounds end at 3 +
    // 63 = 66 while the box keeps 40.
    const VoxelBitmap b(VoxelBox(3, 0, 0, 40, 1, 1), true, 0);
    EXPECT_EQ(b.x1, 66);
    EXPECT_EQ(b.width, 64);
    EXPECT_EQ(b.box.x1, 40);
    EXPECT_EQ(b.parallelMode(1, VoxelBox()), 1);
    EXPECT_EQ(VoxelBitmap(VoxelBox(0, 0, 0, 47, 0, 0), false, 0).parallelMode(1, VoxelBox()), 0);
    // Mode 2 picks parallel only above a size: a 100 x 100 x 100 box stays serial, 101 x 100 x 100
    // goes parallel, and an empty box stays serial.
    EXPECT_EQ(b.parallelMode(2, VoxelBox(0, 0, 0, 99, 99, 99)), 0);
    EXPECT_EQ(b.parallelMode(2, VoxelBox(0, 0, 0, 100, 99, 99)), 1);
    EXPECT_EQ(b.parallelMode(2, VoxelBox()), 0);
    // alignTo32 and alignSizeTo32 differ at zero: 32 against 0.
    EXPECT_EQ(alignTo32(0), 32);
    EXPECT_EQ(alignSizeTo32(0), 0);
    EXPECT_EQ(alignSizeTo32(33), 64);
}

TEST(VoxelBitmap, CopiesShareWords)
{
    VoxelBitmap a(VoxelBox(0, 0, 0, 31, 1, 1), false, 0);
    a.setBit(3, 1, 1, true);
    VoxelBitmap copy = a;
    // Clearing through the copy also clears the original, because both point to the same words;
    // the move then hands those words over and leaves the source with none.
    copy.setBit(3, 1, 1, false);
    EXPECT_FALSE(a.bit(3, 1, 1));
    VoxelBitmap moved = std::move(copy);
    EXPECT_EQ(moved.words, a.words);
    EXPECT_FALSE(copy.hasWords());
}

TEST(VoxelBitmap, SubtractWholeAndPartial)
{
    VoxelBitmap a(VoxelBox(0, 0, 0, 63, 1, 1), false, 0);
    std::fill(a.words, a.words + a.wordCount, 0xFFFFFFFFu);
    // Subtracting a bitmap from itself clears every word.
    a.subtract(a, VoxelBox(), 0);
    for (qint64 i = 0; i < a.wordCount; ++i)
        EXPECT_EQ(a.words[i], 0u);

    VoxelBitmap mine(VoxelBox(0, 0, 0, 63, 1, 1), false, 0);
    VoxelBitmap other(VoxelBox(32, 0, 0, 95, 1, 1), false, 0);
    std::fill(mine.words, mine.words + mine.wordCount, 0xFFFFFFFFu);
    std::fill(other.words, other.words + other.wordCount, 0xFFFFFFFFu);
    // other covers x 32..95, so only the x 32..63 part of mine is cleared.
    mine.subtract(other, VoxelBox(), 1);
    for (int z = 0; z <= 1; ++z)
        for (int y = 0; y <= 1; ++y)
            for (int x = 0; x <= 63; ++x)
                ASSERT_EQ(mine.bit(x, y, z), x < 32) << x << "," << y << "," << z;
}

TEST(VoxelBitmap, ClearMaskedBitsAtAnyAlignment)
{
    std::mt19937 random(3);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::uint32_t> source(6);
        std::vector<std::uint32_t> destination(6);
        for (auto &w : source)
            w = random();
        for (auto &w : destination)
            w = random();
        // Start offsets up to 63 and counts up to 120 keep every range inside the 192 bits of six
        // words; bits outside [a, a + c) must stay unchanged.
        const qint64 a = random() % 64;
        const qint64 b = random() % 64;
        const qint64 c = 1 + random() % 120;
        const std::vector<std::uint32_t> before = destination;
        clearMaskedBits(destination.data(), a, source.data(), b, c);
        for (qint64 i = 0; i < 192; ++i) {
            const bool inside = i >= a && i < a + c;
            const bool expected = inside ? bitOf(before, i) && !bitOf(source, b + i - a) : bitOf(before, i);
            ASSERT_EQ(bitOf(destination, i), expected) << a << " " << b << " " << c << " bit " << i;
        }
    }
}
