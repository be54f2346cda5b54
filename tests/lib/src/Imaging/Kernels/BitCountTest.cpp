/*
 * Tests the bit-counting kernels: the byte table, counts over an inclusive bit range [a, b] by
 * table and by the popcount instruction, dispatch that follows the CPU features or an override of
 * them, and searches for the first clear or set bit in a run. Bit i lives in word i >> 5 at
 * position i & 31.
 */
#include "Imaging/Kernels/BitCount.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Tessal;

namespace {

qint64 naiveCount(const std::vector<std::uint32_t> &w, qint64 a, qint64 b)
{
    qint64 n = 0;
    for (qint64 i = a; i <= b; ++i)
        n += (w[size_t(i >> 5)] >> (i & 31)) & 1u;
    return n;
}

} // namespace

TEST(BitCount, TableAndInstructionAgree)
{
    EXPECT_EQ(Imaging::bitCountTable[0], 0);
    // 0xB7 is binary 10110111, which has six set bits.
    EXPECT_EQ(Imaging::bitCountTable[0xB7], 6);
    EXPECT_EQ(Imaging::bitCountTable[255], 8);
    const std::vector<std::uint32_t> two = {0xC0000000u, 0x3u};
    // Bits 30 and 31 of the first word, plus bits 32 and 33 (bits 0 and 1 of the second word),
    // give 4.
    EXPECT_EQ(Imaging::countSetBitsTable(two.data(), 30, 33), 4);
    const std::uint32_t thirtyTwo = 32;
    // 32 is bit 5 alone, so the one-bit range 5..5 counts 1.
    EXPECT_EQ(Imaging::countSetBitsTable(&thirtyTwo, 5, 5), 1);

    std::mt19937 random(5);
    std::vector<std::uint32_t> words(8);
    for (auto &w : words)
        w = random();
    const bool hardware = Platform::detectCpuFeatures().popcnt;
    // Ranges start anywhere from 0 to 99 and end as late as bit 255, the last of the eight words,
    // so they cover both partial and whole words.
    for (qint64 a = 0; a < 100; a += 3)
        for (qint64 b = a; b < 256; b += 7) {
            const qint64 expected = naiveCount(words, a, b);
            ASSERT_EQ(Imaging::countSetBitsTable(words.data(), a, b), expected);
            // The instruction form runs only where the CPU reports popcnt.
            if (hardware) {
                ASSERT_EQ(Imaging::countSetBitsHardware(words.data(), a, b), expected);
            }
        }
    for (std::uint32_t w : words) {
        EXPECT_EQ(Imaging::popCountTable(w), __builtin_popcount(w));
        if (hardware) {
            EXPECT_EQ(Imaging::popCountHardware(w), __builtin_popcount(w));
        }
    }
}

TEST(BitCount, DispatchFollowsTheCpuFeatures)
{
    const std::vector<std::uint32_t> words = {0xFFFFFFFFu, 0x0000FFFFu};
    Platform::CpuFeatures none;
    // A default CpuFeatures forces the path without the instruction, and clearing the override
    // afterwards returns later code to the detected features. Bits 4..47 hold 28 set bits in the
    // first word and 16 in the second, 44 in all.
    Platform::overrideCpuFeatures(none);
    EXPECT_EQ(Imaging::countSetBits(words.data(), 4, 47), 44);
    EXPECT_EQ(Imaging::popCount(0xF0F0u), 8);
    Platform::clearCpuFeaturesOverride();
    EXPECT_EQ(Imaging::countSetBits(words.data(), 4, 47), 44);
}

TEST(FindClearBit, FindsTheFirstClearBitWithinTheRun)
{
    const std::vector<std::uint32_t> words = {0xFFFFFFFFu, 0xFFFFFFF7u, 0xFFFFFFFFu};
    // Bit 3 of 0xFFFFFFF7 is clear, which is bit 35 overall. findClearBit takes a start and a
    // length and returns the offset from the start. From 10 over 26 bits it reaches bit 35 at
    // offset 25. Over 25 bits it stops at bit 34 and finds none (-1).
    EXPECT_EQ(Imaging::findClearBit(words.data(), 0, 96), 35);
    EXPECT_EQ(Imaging::findClearBit(words.data(), 10, 26), 25);
    EXPECT_EQ(Imaging::findClearBit(words.data(), 10, 25), -1);
    EXPECT_EQ(Imaging::findClearBit(words.data(), 36, 60), -1);
    // findSetBit works the same way. Bit 35 alone holds nothing set, while two bits reach the set
    // bit 36 at offset 1.
    EXPECT_EQ(Imaging::findSetBit(words.data(), 35, 1), -1);
    EXPECT_EQ(Imaging::findSetBit(words.data(), 35, 2), 1);
}
