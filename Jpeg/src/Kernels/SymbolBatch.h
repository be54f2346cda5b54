#pragma once

// Up to 32 AC symbols of one block prepared side by side, and the writers
// that append them 8, 4 or 2 at a time. Lane i describes the i-th symbol in
// coding order; empty lanes hold symbol 0, no extra bits and length 0, and
// an AC table's entry for symbol 0 is empty, so they add no bits.

#include "Encoder/BitWriter.h"
#include "Encoder/HuffmanCodeTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Jpeg {

struct SymbolBatch
{
    // Zig-zag positions minus one of the batch's coefficients, in order.
    alignas(32) std::uint8_t indices[32];
    // In: the full zero run before each symbol; out: run AND 15.
    alignas(32) std::uint8_t runs[32];
    alignas(32) std::uint8_t symbols[32];
    alignas(32) std::uint8_t extraBits[32];
    // Even lane 2j: lengths of symbols 2j and 2j + 1; odd lane: its own.
    alignas(32) std::uint8_t pairLengths[32];
    // Lane i: lengths of symbols i up to the end of its group of 8.
    alignas(32) std::uint8_t groupLengths[32];
    int count = 0;
};

// Private to each unit: the SIMD units compile them with their own flags.
namespace {

// Runs of a batch from its positions and the position of the previous
// symbol (-1 before the first); true when no counted run needs ZRL codes.
// Written on whole 32-byte vectors, which each unit compiles with its own
// instructions.
inline bool batchRuns(SymbolBatch &batch, int previous)
{
    using Bytes = std::uint8_t __attribute__((vector_size(32)));
    using Flags = std::int8_t __attribute__((vector_size(32)));
    Bytes current;
    std::memcpy(&current, batch.indices, 32);
    const Bytes earlier = {std::uint8_t(previous)};
    // Each lane's predecessor: the previous position, then lanes 0..30.
#if defined(__clang__)
    const Bytes before = __builtin_shufflevector(current, earlier, 32, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
#else
    const Bytes before = __builtin_shuffle(current, earlier,
                                           Bytes {32, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                                  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30});
#endif
    const Bytes runs = current - before - 1;
    std::memcpy(batch.runs, &runs, 32);
    const Bytes lane = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    const Flags tooLong = (runs > 15) & (lane < std::uint8_t(batch.count));
    std::uint64_t words[4];
    std::memcpy(words, &tooLong, 32);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
}

inline std::uint64_t symbolBits(const HuffmanCodeTable &ac, const SymbolBatch &batch, int lane)
{
    return ac.code[batch.symbols[lane]] | std::uint64_t(batch.extraBits[lane]);
}

// One group of 8 from lane `first`: each symbol shifted by the length of
// the ones after it, first symbol highest. Empty lanes add nothing, so a
// tail group may stop after its `used` lanes.
inline void writeSymbolGroup8(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch, int first,
                              int used = 8)
{
    const int last = first + used - 1;
    std::uint64_t value = symbolBits(ac, batch, last);
    for (int lane = last - 1; lane >= first; --lane)
        value |= symbolBits(ac, batch, lane) << batch.groupLengths[lane + 1];
    writer.append(value, batch.groupLengths[first]);
}

inline void writeSymbolsBy8(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch)
{
    for (int first = 0; first < batch.count; first += 8)
        writeSymbolGroup8(ac, writer, batch, first, std::min(8, batch.count - first));
}

inline void writeSymbolGroups8(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch)
{
    for (int g = 0; g < 4; ++g)
        writeSymbolGroup8(ac, writer, batch, 8 * g);
}

inline std::uint64_t pairBits(const HuffmanCodeTable &ac, const SymbolBatch &batch, int first)
{
    return (symbolBits(ac, batch, first) << batch.pairLengths[first + 1]) | symbolBits(ac, batch, first + 1);
}

inline void writeSymbolPair(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch, int first)
{
    writer.append(pairBits(ac, batch, first), batch.pairLengths[first]);
}

inline void writeSymbolQuad(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch, int first)
{
    const int second = batch.pairLengths[first + 2];
    writer.append((pairBits(ac, batch, first) << second) | pairBits(ac, batch, first + 2),
                  batch.pairLengths[first] + second);
}

inline void writeSymbolGroups4(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch)
{
    for (int first = 0; first < 32; first += 4)
        writeSymbolQuad(ac, writer, batch, first);
}

inline void writeSymbolPairs(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch)
{
    for (int first = 0; first < 32; first += 2)
        writeSymbolPair(ac, writer, batch, first);
}

// `fullRuns` are the runs before they were cut to four bits.
inline void writeSymbolsWithZrl(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch,
                                const std::uint8_t *fullRuns)
{
    for (int lane = 0; lane < batch.count; ++lane) {
        for (int zrl = fullRuns[lane] >> 4; zrl > 0; --zrl)
            writer.append(ac.code[0xF0], ac.length[0xF0]);
        writer.append(symbolBits(ac, batch, lane), ac.length[batch.symbols[lane]]);
    }
}

// Writes a prepared batch with as many symbols per append as `perAppend`
// (8, 4 or 2) allows; the writers skip the groups past the count.
inline void writeSymbolBatch(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch, int perAppend)
{
    if (perAppend == 8) {
        writeSymbolsBy8(ac, writer, batch);
    } else if (perAppend == 4) {
        for (int first = 0; first < batch.count; first += 4)
            writeSymbolQuad(ac, writer, batch, first);
    } else {
        for (int first = 0; first < batch.count; first += 2)
            writeSymbolPair(ac, writer, batch, first);
    }
}

} // namespace
} // namespace Jpeg
