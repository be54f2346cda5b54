/*
 * Hands out reusable aligned memory from a caller's record. A new block is allocated only when no
 * block is kept or the kept one is smaller than the request.
 */
#include "Imaging/2D/Geometry/ScratchBuffer.h"

#include <algorithm>
#include <cstdlib>

namespace Tessal::Imaging {

void *ScratchBuffer::acquire(ScratchBuffer *scratch, quint64 size, int alignment)
{
    if (!scratch)
        return nullptr;
    if (scratch->block && scratch->capacity >= size)
        return scratch->block;
    const quint64 a = quint64(alignment);
    // std::aligned_alloc wants a size that is a multiple of the alignment. With alignment 16, a
    // request of 10 bytes becomes 16, and a request of 0 becomes 16 because it is raised to 1
    // first.
    const quint64 rounded = (std::max<quint64>(size, 1) + a - 1) / a * a;
    void *memory = std::aligned_alloc(size_t(a), size_t(rounded));
    if (!memory)
        return nullptr;
    // Replacing owner releases the previous block through std::free once no other copy of the
    // shared_ptr holds it.
    scratch->owner = std::shared_ptr<void>(memory, std::free);
    scratch->block = memory;
    scratch->capacity = size;
    return memory;
}

} // namespace Tessal::Imaging
