#include "Imaging/Kernels/BitCount.h"

#include "Platform/CpuFeatures.h"

namespace Tessal::Imaging {

int popCount(std::uint32_t word)
{
    return Platform::cpuFeatures().popcnt ? popCountHardware(word) : popCountTable(word);
}

qint64 countSetBits(const std::uint32_t *words, qint64 a, qint64 b)
{
    return Platform::cpuFeatures().popcnt ? countSetBitsHardware(words, a, b) : countSetBitsTable(words, a, b);
}

} // namespace Tessal::Imaging
