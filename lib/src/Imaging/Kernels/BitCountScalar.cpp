/*
 * Table-driven bit counts for when the processor lacks POPCNT, and word-at-a-time scans for the
 * first clear or set bit of a bit range.
 */
#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/BitCountRange.h"

namespace Tessal::Imaging {

// Built recursively, each macro level covering two more high bits as +0, +1, +1, +2; for example
// entry 5 (binary 101) falls in TESSAL_B2(1) at position 1 and gets 2.
const int bitCountTable[256] = {
#define TESSAL_B2(n) n, n + 1, n + 1, n + 2
#define TESSAL_B4(n) TESSAL_B2(n), TESSAL_B2(n + 1), TESSAL_B2(n + 1), TESSAL_B2(n + 2)
#define TESSAL_B6(n) TESSAL_B4(n), TESSAL_B4(n + 1), TESSAL_B4(n + 1), TESSAL_B4(n + 2)
    TESSAL_B6(0), TESSAL_B6(1), TESSAL_B6(1), TESSAL_B6(2)
#undef TESSAL_B6
#undef TESSAL_B4
#undef TESSAL_B2
};

int popCountTable(std::uint32_t word)
{
    // Sums the four byte counts; the top byte needs no mask because shifting an unsigned word
    // brings in zeros.
    return bitCountTable[word & 0xFF] + bitCountTable[(word >> 8) & 0xFF] + bitCountTable[(word >> 16) & 0xFF]
        + bitCountTable[word >> 24];
}

qint64 countSetBitsTable(const std::uint32_t *words, qint64 a, qint64 b)
{
    return countBitRange(words, a, b, popCountTable);
}

qint64 findClearBit(const std::uint32_t *words, qint64 start, qint64 n)
{
    if (n <= 0)
        return -1;
    const qint64 lastBit = start + n - 1;
    const qint64 lastWord = lastBit >> 5;
    qint64 word = start >> 5;
    // Inverting turns clear bits into set bits for ctz, and bits below start are masked in the
    // first word only; for example start 30, n 5 reads words 0 and 1, a first clear bit at 33
    // returns 3, and one at 36 lies past lastBit 34 and returns -1.
    std::uint32_t bits = ~words[word] & (0xFFFFFFFFu << (start & 31));
    while (bits == 0) {
        if (++word > lastWord)
            return -1;
        bits = ~words[word];
    }
    const qint64 found = (word << 5) + __builtin_ctz(bits);
    return found > lastBit ? -1 : found - start;
}

qint64 findSetBit(const std::uint32_t *words, qint64 start, qint64 n)
{
    if (n <= 0)
        return -1;
    const qint64 lastBit = start + n - 1;
    const qint64 lastWord = lastBit >> 5;
    qint64 word = start >> 5;
    // The same scan without inversion; bits of the last word beyond lastBit are not masked but
    // rejected by the found > lastBit check.
    std::uint32_t bits = words[word] & (0xFFFFFFFFu << (start & 31));
    while (bits == 0) {
        if (++word > lastWord)
            return -1;
        bits = words[word];
    }
    const qint64 found = (word << 5) + __builtin_ctz(bits);
    return found > lastBit ? -1 : found - start;
}

} // namespace Tessal::Imaging
