#include "Encoder/BlockMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

using Tessal::Platform::SimdWidth;

namespace {

bool alignedTo(const void *p, std::uintptr_t alignment) { return reinterpret_cast<std::uintptr_t>(p) % alignment == 0; }

} // namespace

// Every width's blocks meet its vectors' alignment whether they come fresh
// from the width's allocator or back from the recycled ones (large runs,
// released by one width and asked for by another in turn), and can be
// written whole.
TEST(BlockMemory, EachWidthAlignsToItsVectorsFreshOrRecycled)
{
    struct Case
    {
        SimdWidth width;
        std::uintptr_t alignment;
    };
    const Case cases[] = {
        {SimdWidth::Scalar, alignof(std::int32_t)}, {SimdWidth::Bits128, 16}, {SimdWidth::Bits256, 32}};
    // 1 and 3 blocks stay with the allocator; 300 (37.5 KiB) are recycled.
    for (int count : {1, 3, 300})
        for (int round = 0; round < 3; ++round)
            for (const Case &c : cases) {
                const Jpeg::BlockMemory blocks(count, c.width);
                ASSERT_NE(blocks.data(), nullptr);
                EXPECT_TRUE(alignedTo(blocks.data(), c.alignment)) << int(c.width) << " bits, " << count << " blocks";
                std::memset(blocks.data(), 0x5a, std::size_t(count) * 128);
            }

    for (SimdWidth width : {SimdWidth::Scalar, SimdWidth::Bits128, SimdWidth::Bits256}) {
        EXPECT_EQ(Jpeg::BlockMemory(0, width).data(), nullptr);
        EXPECT_EQ(Jpeg::BlockMemory(std::int64_t(INT_MAX) + 1, width).data(), nullptr);
    }
}

TEST(BlockMemory, NamedAllocatorsAlignTheirBlocksAndRefuseEmptyRuns)
{
    std::int16_t *narrow = Jpeg::Sse::allocBlocks16(5);
    std::int16_t *wide = Jpeg::Avx2::allocBlocks16(5);
    ASSERT_TRUE(narrow && wide);
    EXPECT_TRUE(alignedTo(narrow, 16));
    EXPECT_TRUE(alignedTo(wide, 32));
    std::memset(narrow, 1, 5 * 128);
    std::memset(wide, 1, 5 * 128);
    Jpeg::Sse::freeBlocks16(narrow);
    Jpeg::Avx2::freeBlocks16(wide);
    for (int count : {0, -1}) {
        EXPECT_EQ(Jpeg::Sse::allocBlocks16(count), nullptr);
        EXPECT_EQ(Jpeg::Avx2::allocBlocks16(count), nullptr);
    }
}
