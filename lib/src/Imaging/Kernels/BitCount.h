#pragma once

#include <QtGlobal>

#include <cstdint>

namespace Tessal::Imaging {

// Entry i: the number of set bits of the byte value i.
extern const int bitCountTable[256];

// Set bits of a word and of bits a .. b (inclusive) of a word array, bit i
// being bit i & 31 of word i >> 5. The dispatching forms use the processor's
// population count when it has one; both forms give the same counts.
int popCount(std::uint32_t word);
qint64 countSetBits(const std::uint32_t *words, qint64 a, qint64 b);

int popCountTable(std::uint32_t word);
qint64 countSetBitsTable(const std::uint32_t *words, qint64 a, qint64 b);
int popCountHardware(std::uint32_t word);
qint64 countSetBitsHardware(const std::uint32_t *words, qint64 a, qint64 b);

// Offset from start of the first clear bit among start .. start + n - 1,
// or -1.
qint64 findClearBit(const std::uint32_t *words, qint64 start, qint64 n);
// The same for the first set bit.
qint64 findSetBit(const std::uint32_t *words, qint64 start, qint64 n);

} // namespace Tessal::Imaging
