#pragma once

#include <QtGlobal>

#include <cstdint>

namespace Tessal::Imaging {

// Up to 32 bits of a bit array from bit position, in the low bits of the
// result; reads the second word only when the bits reach into it.
inline std::uint32_t extractBits(const std::uint32_t *words, qint64 position, int count)
{
    const qint64 word = position >> 5;
    const int shift = int(position & 31);
    std::uint32_t bits = words[word] >> shift;
    if (shift != 0 && shift + count > 32)
        bits |= words[word + 1] << (32 - shift);
    return count == 32 ? bits : bits & ((1u << count) - 1u);
}

// Walks destination bits a .. a + count - 1 word by word and calls
// op(word, sourceBits, mask) with the matching source bits b + k moved into
// place and the mask of the destination bits in range.
template <typename Op>
void forEachBitRangeWord(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count,
                         Op op)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 position = a + done;
        const int low = int(position & 31);
        const int n = int(qMin<qint64>(32 - low, count - done));
        const std::uint32_t mask = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u)) << low;
        const std::uint32_t bits = extractBits(source, b + done, n) << low;
        op(destination[position >> 5], bits & mask, mask);
        done += n;
    }
}

// Sets (value true) or clears bits a .. a + count - 1, whole words at a time.
inline void fillBitRange(std::uint32_t *words, qint64 a, qint64 count, bool value)
{
    qint64 done = 0;
    while (done < count) {
        const qint64 position = a + done;
        const int low = int(position & 31);
        const int n = int(qMin<qint64>(32 - low, count - done));
        const std::uint32_t mask = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u)) << low;
        if (value)
            words[position >> 5] |= mask;
        else
            words[position >> 5] &= ~mask;
        done += n;
    }
}

} // namespace Tessal::Imaging
