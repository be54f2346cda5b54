#include "Encoder/AlignedMemory.h"

#include "Encoder/RecycledMemory.h"

namespace Jpeg {

AlignedMemory::AlignedMemory(std::int64_t bytes, int alignment)
{
    // Recycled memory is aligned to 64, enough for every caller.
    (void)alignment;
    if (bytes > 0)
        m_data = std::unique_ptr<void, Free>(RecycledMemory::take(bytes), Free {bytes});
}

void AlignedMemory::Free::operator()(void *p) const { RecycledMemory::give(p, bytes); }

} // namespace Jpeg
