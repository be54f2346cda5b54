// Compiled with -mpopcnt: called only when the processor reports POPCNT.
#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/BitCountRange.h"

namespace Tessal::Imaging {

int popCountHardware(std::uint32_t word)
{
    return __builtin_popcount(word);
}

qint64 countSetBitsHardware(const std::uint32_t *words, qint64 a, qint64 b)
{
    return countBitRange(words, a, b, [](std::uint32_t w) { return __builtin_popcount(w); });
}

} // namespace Tessal::Imaging
