#pragma once

#include <cstdint>
#include <memory>

namespace Jpeg {

// Heap memory for blocks or words, aligned for the widest vector when asked;
// large blocks are recycled.
class AlignedMemory
{
public:
    AlignedMemory() = default;
    // Null data() when the allocation failed.
    AlignedMemory(std::int64_t bytes, int alignment);

    void *data() const { return m_data.get(); }

private:
    struct Free
    {
        Free() : bytes(0), alignment(1) {}
        Free(std::int64_t b, int a) : bytes(b), alignment(a) {}
        std::int64_t bytes;
        int alignment;
        void operator()(void *p) const;
    };
    std::unique_ptr<void, Free> m_data;
};

} // namespace Jpeg
