#pragma once

#include "Platform/CpuFeatures.h"

#include <cstdint>
#include <memory>

namespace Jpeg {

// Blocks of 64 16-bit samples (128 bytes) for the kernels of one width,
// aligned to its vectors by that width's allocator; large runs are recycled.
// A block of 32-bit samples takes two.
class BlockMemory
{
public:
    BlockMemory() = default;
    // Null data() when memory is short or the count is beyond the
    // allocators.
    BlockMemory(std::int64_t blockCount, Tessal::Platform::SimdWidth width);

    void *data() const { return m_data.get(); }

private:
    struct Release
    {
        Release() : blockCount(0), width(Tessal::Platform::SimdWidth::Scalar) {}
        Release(std::int64_t count, Tessal::Platform::SimdWidth w) : blockCount(count), width(w) {}
        std::int64_t blockCount;
        Tessal::Platform::SimdWidth width;
        void operator()(void *p) const;
    };
    std::unique_ptr<void, Release> m_data;
};

// Uninitialised blocks aligned for the width's vector loads and stores; null
// when memory is short or `count` is below 1. Released only by the matching
// free.
namespace Sse {
std::int16_t *allocBlocks16(int count);
void freeBlocks16(std::int16_t *blocks);
} // namespace Sse

namespace Avx2 {
std::int16_t *allocBlocks16(int count);
void freeBlocks16(std::int16_t *blocks);
} // namespace Avx2

} // namespace Jpeg
