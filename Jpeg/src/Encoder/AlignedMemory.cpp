#include "Encoder/AlignedMemory.h"

#include <cstdlib>

namespace Jpeg {

AlignedMemory::AlignedMemory(std::int64_t bytes, int alignment)
{
    if (bytes <= 0)
        return;
    void *p = nullptr;
    if (alignment <= 1) {
        p = std::malloc(std::size_t(bytes));
    } else if (posix_memalign(&p, std::size_t(alignment), std::size_t(bytes)) != 0) {
        p = nullptr;
    }
    m_data.reset(p);
}

void AlignedMemory::Free::operator()(void *p) const { std::free(p); }

} // namespace Jpeg
