/*
 * Hands out runs of 128-byte blocks aligned for one SIMD width and prefers runs that earlier users
 * gave back. The BlockMemory constructor first asks for a recycled run of the same byte size and
 * alignment, and only then calls the width's own allocator. The Release deleter keeps the count
 * and width so it can rebuild that size: it offers the run for recycling and releases it through
 * the width's allocator only when the run is not taken.
 */
#include "Encoder/BlockMemory.h"

#include "Encoder/RecycledMemory.h"

#include <cstdlib>
#include <limits>

namespace Jpeg {

using Tessal::Platform::SimdWidth;

namespace {

// One block is 64 samples of 16 bits.
constexpr std::int64_t blockBytes = 128;

std::int16_t *alignedBlocks(int count, std::size_t alignment)
{
    void *p = nullptr;
    // A count below 1 returns null before any allocation, so a size of zero is never requested.
    if (count <= 0 || posix_memalign(&p, alignment, std::size_t(count) * blockBytes) != 0)
        return nullptr;
    return static_cast<std::int16_t *>(p);
}

// Scalar runs are asked for at one-byte alignment. Recycled runs are matched on this value
// together with the byte size.
int alignmentOf(SimdWidth width) { return width == SimdWidth::Scalar ? 1 : int(width) / 8; }

void *allocateBlocks(int count, SimdWidth width)
{
    switch (width) {
    case SimdWidth::Scalar: return count > 0 ? std::malloc(std::size_t(count) * blockBytes) : nullptr;
    case SimdWidth::Bits128: return Sse::allocBlocks16(count);
    case SimdWidth::Bits256: return Avx2::allocBlocks16(count);
    }
    return nullptr;
}

void releaseBlocks(void *blocks, SimdWidth width)
{
    switch (width) {
    case SimdWidth::Scalar: std::free(blocks); break;
    case SimdWidth::Bits128: Sse::freeBlocks16(static_cast<std::int16_t *>(blocks)); break;
    case SimdWidth::Bits256: Avx2::freeBlocks16(static_cast<std::int16_t *>(blocks)); break;
    }
}

} // namespace

std::int16_t *Sse::allocBlocks16(int count) { return alignedBlocks(count, 16); }
void Sse::freeBlocks16(std::int16_t *blocks) { std::free(blocks); }
std::int16_t *Avx2::allocBlocks16(int count) { return alignedBlocks(count, 32); }
void Avx2::freeBlocks16(std::int16_t *blocks) { std::free(blocks); }

BlockMemory::BlockMemory(std::int64_t blockCount, SimdWidth width) : m_data(nullptr, Release(blockCount, width))
{
    // Counts above the int range are refused because the allocators take an int. The byte size
    // itself is computed in 64 bits.
    if (blockCount <= 0 || blockCount > std::numeric_limits<int>::max())
        return;
    void *p = takeRecycledMemory(blockCount * blockBytes, alignmentOf(width));
    m_data.reset(p ? p : allocateBlocks(int(blockCount), width));
}

// Kept blocks go back through free(), which is what every width's release
// does.
void BlockMemory::Release::operator()(void *p) const
{
    if (!recycleMemory(p, blockCount * blockBytes, alignmentOf(width)))
        releaseBlocks(p, width);
}

} // namespace Jpeg
