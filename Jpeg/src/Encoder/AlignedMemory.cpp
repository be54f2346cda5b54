/*
 * Allocates a block of the given size and alignment, taking a recycled one first, and offers it
 * back for recycling when freed.
 */
#include "Encoder/AlignedMemory.h"

#include "Encoder/RecycledMemory.h"

#include <cstdlib>

namespace Jpeg {

AlignedMemory::AlignedMemory(std::int64_t bytes, int alignment) : m_data(nullptr, Free(bytes, alignment))
{
    if (bytes <= 0)
        return;
    void *p = takeRecycledMemory(bytes, alignment);
    if (!p && alignment <= 1)
        p = std::malloc(std::size_t(bytes));
    else if (!p && posix_memalign(&p, std::size_t(alignment), std::size_t(bytes)) != 0)
        p = nullptr;
    m_data.reset(p);
}

// The deleter keeps the size and alignment so that the block is recycled under them; otherwise it
// is freed.
void AlignedMemory::Free::operator()(void *p) const
{
    if (!recycleMemory(p, bytes, alignment))
        std::free(p);
}

} // namespace Jpeg
