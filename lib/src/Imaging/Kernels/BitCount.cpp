/*
 * Bit counts routed through the kernel table of the width allowed for POPCNT: byte-table lookups
 * at scalar width, the processor's instruction at the vector widths.
 */
#include "Imaging/Kernels/BitCount.h"

#include "Imaging/Kernels/KernelTable.h"

namespace Tessal::Imaging {

int popCount(std::uint32_t word)
{
    return kernelTable(Platform::simdWidth(Platform::NeedsPopcnt)).popCount(word);
}

qint64 countSetBits(const std::uint32_t *words, qint64 a, qint64 b)
{
    return kernelTable(Platform::simdWidth(Platform::NeedsPopcnt)).countSetBits(words, a, b);
}

} // namespace Tessal::Imaging
