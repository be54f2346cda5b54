#pragma once

#include <QtGlobal>

#include <cstdint>

namespace Tessal::Imaging {
// Internal linkage: instantiated in kernels built with different flags.
namespace {

// Bits a .. b of a word array, counted with the given per-word count: a
// first partial word, whole words, a last partial word.
template <typename PopCount>
qint64 countBitRange(const std::uint32_t *words, qint64 a, qint64 b, PopCount popCount)
{
    if (b < a)
        return 0;
    const qint64 first = a >> 5;
    const qint64 last = b >> 5;
    const int low = int(a & 31);
    const int high = int(b & 31);
    const std::uint32_t headMask = 0xFFFFFFFFu << low;
    const std::uint32_t tailMask = 0xFFFFFFFFu >> (31 - high);
    if (first == last)
        return popCount(words[first] & headMask & tailMask);
    qint64 count = popCount(words[first] & headMask);
    for (qint64 i = first + 1; i < last; ++i)
        count += popCount(words[i]);
    return count + popCount(words[last] & tailMask);
}

} // namespace
} // namespace Tessal::Imaging
