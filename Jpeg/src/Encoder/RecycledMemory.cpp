#include "Encoder/RecycledMemory.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace Jpeg::RecycledMemory {

namespace {

// Smaller blocks come from malloc's own bins without these costs.
constexpr int smallestClassShift = 16;
constexpr int largestClassShift = 40;
constexpr std::size_t alignment = 64;

struct Kept
{
    std::mutex mutex;
    std::vector<void *> free[largestClassShift + 1];
    std::int64_t bytes = 0;
};

Kept &kept()
{
    static Kept instance;
    return instance;
}

// Size classes are powers of two, so that a frame of any size finds the
// blocks of the last one.
int classOf(std::int64_t bytes)
{
    int shift = smallestClassShift;
    while (shift <= largestClassShift && (std::int64_t(1) << shift) < bytes)
        ++shift;
    return shift;
}

void *allocate(std::int64_t bytes)
{
    const std::int64_t rounded = (bytes + std::int64_t(alignment) - 1) / std::int64_t(alignment)
        * std::int64_t(alignment);
    return std::aligned_alloc(alignment, std::size_t(rounded));
}

} // namespace

void *take(std::int64_t bytes)
{
    if (bytes <= 0)
        return nullptr;
    if (bytes < (std::int64_t(1) << smallestClassShift))
        return allocate(bytes);
    const int shift = classOf(bytes);
    if (shift > largestClassShift)
        return nullptr;
    {
        Kept &k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        std::vector<void *> &list = k.free[shift];
        if (!list.empty()) {
            void *memory = list.back();
            list.pop_back();
            k.bytes -= std::int64_t(1) << shift;
            return memory;
        }
    }
    return allocate(std::int64_t(1) << shift);
}

void give(void *memory, std::int64_t bytes)
{
    if (!memory)
        return;
    if (bytes < (std::int64_t(1) << smallestClassShift)) {
        std::free(memory);
        return;
    }
    const int shift = classOf(bytes);
    {
        Kept &k = kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.bytes + (std::int64_t(1) << shift) <= keptBytesLimit) {
            try {
                k.free[shift].push_back(memory);
                k.bytes += std::int64_t(1) << shift;
                return;
            } catch (const std::bad_alloc &) {
            }
        }
    }
    std::free(memory);
}

} // namespace Jpeg::RecycledMemory
