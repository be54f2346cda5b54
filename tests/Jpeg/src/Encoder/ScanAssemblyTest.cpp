#include "JpegTestSupport.h"

#include "Encoder/BitBuffer.h"
#include "Encoder/RecycledMemory.h"
#include "Encoder/ScanAssembly.h"
#include "Kernels/KernelTable.h"
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

std::vector<int> stuffingLaneCounts()
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    const bool avx2 = cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
    return avx2 ? std::vector<int> {1, 16, 32} : std::vector<int> {1, 16};
}

// Job streams of odd lengths, one empty, with a marker byte in every few
// bytes, as the assembler receives them: zero bits after the last.
std::vector<Jpeg::BitBuffer> jobStreams(int lanes)
{
    std::mt19937 random(5);
    std::vector<Jpeg::BitBuffer> buffers;
    for (std::int64_t bits : {std::int64_t(9), std::int64_t(40001), std::int64_t(0), std::int64_t(777),
                              std::int64_t(64 * 512), std::int64_t(131075), std::int64_t(3)}) {
        Jpeg::BitBuffer b;
        EXPECT_TRUE(b.reserve(bits + 64, lanes));
        auto *bytes = reinterpret_cast<std::uint8_t *>(b.words);
        for (std::int64_t i = 0; i < b.capacityWords * 8; ++i)
            bytes[i] = random() % 5 == 0 ? 0xFF : std::uint8_t(random());
        for (std::int64_t w = 0; w < b.capacityWords; ++w) {
            const std::int64_t first = w * 64;
            if (first >= bits)
                b.words[w] = 0;
            else if (bits - first < 64)
                b.words[w] &= ~0ull << (64 - (bits - first));
        }
        b.bitCount = bits;
        buffers.push_back(b);
    }
    return buffers;
}

} // namespace

// However much memory was set aside up front (none, too little, the exact
// amount, plenty) and in whatever order the jobs end, the scan's bytes are
// those of joining everything and stuffing it at once.
TEST(ScanAssembly, JoinsTheSameBytesWhateverTheRoomAndOrder)
{
    for (int lanes : stuffingLaneCounts()) {
        const Jpeg::KernelTable &stuffer = Jpeg::kernelTable(Tessal::Platform::widthOfLanes(lanes, 8));
        const std::vector<Jpeg::BitBuffer> buffers = jobStreams(lanes);
        Jpeg::BitBuffer whole = Jpeg::BitBuffer::join(buffers, 0.1, lanes);
        ASSERT_TRUE(Jpeg::stuffWholeScan(whole, stuffer, lanes));
        const auto *wholeBytes = reinterpret_cast<const std::uint8_t *>(whole.words);
        const std::vector<std::uint8_t> expected(wholeBytes, wholeBytes + whole.bitCount / 8);
        const std::int64_t total = whole.bitCount;

        std::vector<int> inOrder(buffers.size());
        for (std::size_t i = 0; i < inOrder.size(); ++i)
            inOrder[i] = int(i);
        const std::vector<std::vector<int>> orders = {inOrder, {6, 5, 4, 3, 2, 1, 0}, {1, 3, 0, 2, 6, 4, 5}};
        for (std::int64_t room : {std::int64_t(0), std::int64_t(1), total / 2, total, 10 * total})
            for (const std::vector<int> &order : orders) {
                Jpeg::ScanAssembler assembler(buffers, stuffer, lanes, room);
                for (int index : order)
                    assembler.jobFinished(index);
                JpegTest::MemoryStream stream;
                Jpeg::EncodeStageTimes times;
                ASSERT_TRUE(assembler.finish(stream, times));
                EXPECT_EQ(stream.bytes, expected) << "lanes " << lanes << ", room " << room << ", first job "
                                                  << order.front();
            }
    }
}

// A block handed out again must hold at least what was asked, in the
// alignment asked, and go out once.
TEST(RecycledMemory, HandsBackOnlyBlocksThatFit)
{
    // An alignment nothing else in the process uses keeps other tests'
    // blocks out of the way.
    const int alignment = 128;
    const std::int64_t size = 1 << 20;
    void *p = nullptr;
    ASSERT_EQ(posix_memalign(&p, alignment, size), 0);
    ASSERT_TRUE(Jpeg::recycleMemory(p, size, alignment));
    EXPECT_EQ(Jpeg::takeRecycledMemory(size + 1, alignment), nullptr);
    EXPECT_EQ(Jpeg::takeRecycledMemory(size / 2, alignment), nullptr); // would waste half
    EXPECT_EQ(Jpeg::takeRecycledMemory(size, alignment * 2), nullptr);
    EXPECT_EQ(Jpeg::takeRecycledMemory(size / 4 * 3, alignment), p);
    EXPECT_EQ(Jpeg::takeRecycledMemory(size / 4 * 3, alignment), nullptr);
    std::free(p);

    // Small blocks stay with the allocator.
    void *small = std::malloc(100);
    EXPECT_FALSE(Jpeg::recycleMemory(small, 100, 1));
    std::free(small);
}
