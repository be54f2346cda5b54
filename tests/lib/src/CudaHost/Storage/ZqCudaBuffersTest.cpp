/*
 * Tests zqCudaRebuildBuffer and zqCudaResizeBuffer on a fake CUDA runtime. Each case uploads a
 * patterned buffer, runs the call on it, then reads the result back and compares it with the bytes
 * that should remain. After each case, exactly one live allocation must be left. The "through
 * host" variant limits free memory to one byte short of holding the new buffer beside the old one.
 * The failure cases arm the fake to fail a chosen copy or allocation and check whether the old
 * buffer survives or is cleared.
 */
#include "CudaHost/Storage/ZqCudaBuffers.h"

#include "Cuda/FakeCudaRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Buffers on a fake device whose bytes tell where they came from.
class CudaBuffersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device is registered before the runtime is installed, so every zq call in the test
        // sees it.
        cuda.addTuringDevice();
        zqSetCudaRuntime(&cuda);
    }
    void TearDown() override
    {
        // The runtime is uninstalled last, so later tests in the process do not reach this
        // fixture's fake.
        cuda.free(buffer);
        zqSetCudaRuntime(nullptr);
    }

    // Leading bytes 'L', then block i filled with 'a' + i.
    std::vector<uint8_t> pattern(size_t leading, size_t block, int count) const
    {
        // For example, pattern(10, 6, 4) gives 10 'L' bytes and then six each of 'a', 'b', 'c' and
        // 'd', 34 bytes in all.
        std::vector<uint8_t> bytes(leading, 'L');
        for (int i = 0; i < count; ++i)
            bytes.insert(bytes.end(), block, uint8_t('a' + i));
        return bytes;
    }
    void upload(const std::vector<uint8_t> &bytes)
    {
        // A failed ASSERT here only leaves this helper, and gtest then marks the test as failed.
        ASSERT_EQ(cuda.malloc(&buffer, bytes.size()), CUDA_SUCCESS);
        ASSERT_EQ(cuda.memcpy(buffer, bytes.data(), bytes.size(), CudaCopyKind::HostToDevice), CUDA_SUCCESS);
    }
    std::vector<uint8_t> download(size_t bytes)
    {
        std::vector<uint8_t> host(bytes);
        // EXPECT rather than ASSERT, because a helper that returns a value cannot hold a fatal
        // assertion.
        EXPECT_EQ(cuda.memcpy(host.data(), buffer, bytes, CudaCopyKind::DeviceToHost), CUDA_SUCCESS);
        return host;
    }
    // The one live buffer freed, and the device roomy again.
    void releaseBuffer()
    {
        // One live allocation shows that the call left nothing behind beside its result. The 1 GiB
        // reset undoes any earlier leaveRoomFor limit before the next upload.
        EXPECT_EQ(cuda.liveAllocations(), 1);
        cuda.free(buffer);
        buffer = nullptr;
        cuda.setFreeMemory(size_t(1) << 30);
    }
    // Free memory for what is allocated now plus the given bytes.
    void leaveRoomFor(size_t bytes, size_t allocated) { cuda.setFreeMemory(allocated + bytes); }

    // Fake runtime that records allocations and can be armed to fail a given call.
    FakeCudaRuntime cuda;
    // Device buffer under test. The rebuild and resize calls may replace it or set it to null
    // through its address.
    void *buffer = nullptr;
};

const size_t leading = 10;
const size_t block = 6;

} // namespace

TEST_F(CudaBuffersTest, RebuildKeepsTheLeadingPartAndTheListedBlocksOnDeviceAndThroughTheHost)
{
    // Covers in-order and reordered block lists, a single block, and the empty list. For {3, 0}
    // the result is 10 'L' bytes, six 'd' bytes and six 'a' bytes.
    const std::vector<std::vector<int32_t>> lists = {{0, 2, 3}, {1, 3}, {2}, {3, 0}, {}};
    for (bool throughHost : {false, true}) {
        for (const std::vector<int32_t> &kept : lists) {
            std::vector<uint8_t> expected(leading, 'L');
            for (int32_t old : kept)
                expected.insert(expected.end(), block, uint8_t('a' + old));
            const std::vector<uint8_t> old = pattern(leading, block, 4);
            upload(old);
            if (throughHost)
                leaveRoomFor(expected.size() - 1, old.size());
            EXPECT_EQ(zqCudaRebuildBuffer(&buffer, leading, block, 4, kept.data(), int32_t(kept.size())), ZQ_OK);
            EXPECT_EQ(download(expected.size()), expected) << throughHost << " " << kept.size();
            releaseBuffer();
        }
    }
}

TEST_F(CudaBuffersTest, RebuildFailuresKeepTheOldBufferOrClearIt)
{
    const std::vector<uint8_t> old = pattern(0, block, 4);
    const int32_t kept[] = {0, 2, 3};
    const int32_t outside[] = {0, 4};
    upload(old);

    // Index 4 equals the block count of 4, so it is outside the range and rejected.
    EXPECT_EQ(zqCudaRebuildBuffer(&buffer, 0, block, 4, outside, 2), ZQ_BAD_VALUE);
    // The second copy fails, yet the old bytes and the single allocation must remain.
    cuda.failCopyAt(2);
    EXPECT_EQ(zqCudaRebuildBuffer(&buffer, 0, block, 4, kept, 3), ZQ_DEVICE_ERROR);
    EXPECT_EQ(download(old.size()), old);
    EXPECT_EQ(cuda.liveAllocations(), 1);

    // No room beside the old one, and none after it is gone either.
    leaveRoomFor(3 * block - 1, old.size());
    // Free memory is 24 + 17, one byte short of the 18-byte result beside the old buffer. The
    // second allocation from here on also fails, so the call ends with no buffer at all.
    cuda.failAllocationAt(2);
    EXPECT_EQ(zqCudaRebuildBuffer(&buffer, 0, block, 4, kept, 3), ZQ_OUT_OF_MEMORY);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(cuda.liveAllocations(), 0);
}

TEST_F(CudaBuffersTest, ResizeKeepsTheCommonBytesOnDeviceAndThroughTheHost)
{
    for (bool throughHost : {false, true}) {
        // The old buffer is 24 bytes, so these sizes shrink it, keep it the same and grow it.
        for (size_t newBytes : {size_t(9), size_t(24), size_t(40)}) {
            const std::vector<uint8_t> old = pattern(0, block, 4);
            upload(old);
            if (throughHost)
                leaveRoomFor(newBytes - 1, old.size());
            EXPECT_EQ(zqCudaResizeBuffer(&buffer, old.size(), newBytes), ZQ_OK);
            const size_t common = std::min(old.size(), newBytes);
            // Only the first min(old, new) bytes are defined after a resize, so only those are
            // compared.
            EXPECT_EQ(download(common), std::vector<uint8_t>(old.begin(), old.begin() + long(common)));
            releaseBuffer();
        }
    }
}

TEST_F(CudaBuffersTest, AFailedResizeRestoresTheOldSize)
{
    const std::vector<uint8_t> old = pattern(0, block, 4);
    upload(old);
    // A new size of 0 and a null buffer are both rejected with no change to the buffer.
    EXPECT_EQ(zqCudaResizeBuffer(&buffer, old.size(), 0), ZQ_BAD_VALUE);
    void *none = nullptr;
    EXPECT_EQ(zqCudaResizeBuffer(&none, old.size(), 8), ZQ_BAD_VALUE);

    // The first copy fails during a grow, so the old buffer must still hold its bytes.
    cuda.failCopyAt(1);
    EXPECT_EQ(zqCudaResizeBuffer(&buffer, old.size(), 40), ZQ_DEVICE_ERROR);
    EXPECT_EQ(download(old.size()), old);
    EXPECT_EQ(cuda.liveAllocations(), 1);

    // Through the host, the new size cannot be had: the old one comes back whole.
    leaveRoomFor(8, old.size());
    // A 9-byte buffer cannot fit beside the 24-byte one, and the second allocation fails. The
    // buffer must still come back non-null with its old contents.
    cuda.failAllocationAt(2);
    EXPECT_EQ(zqCudaResizeBuffer(&buffer, old.size(), 9), ZQ_OUT_OF_MEMORY);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(download(old.size()), old);
    EXPECT_EQ(cuda.liveAllocations(), 1);
}
