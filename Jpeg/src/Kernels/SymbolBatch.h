#pragma once

// Up to 32 AC symbols of one block prepared side by side, and the writers
// that append them 8, 4 or 2 at a time. Lane i describes the i-th symbol in
// coding order; empty lanes hold symbol 0, no extra bits and length 0, and
// an AC table's entry for symbol 0 is empty, so they add no bits.

#include "Encoder/BitWriter.h"
#include "Encoder/HuffmanCodeTable.h"

#include <cstdint>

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
// symbol (-1 before the first); true when no run needs ZRL codes.
inline bool batchRuns(SymbolBatch &batch, int previous)
{
    std::uint8_t before[32];
    before[0] = std::uint8_t(previous);
    for (int i = 1; i < 32; ++i)
        before[i] = batch.indices[i - 1];
    std::uint8_t allRuns = 0;
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t run = std::uint8_t(batch.indices[i] - before[i] - 1);
        batch.runs[i] = run;
        allRuns |= i < batch.count ? run : 0;
    }
    return allRuns < 16;
}

inline std::uint64_t symbolBits(const HuffmanCodeTable &ac, const SymbolBatch &batch, int lane)
{
    return ac.code[batch.symbols[lane]] | std::uint64_t(batch.extraBits[lane]);
}

// One group of 8 from lane `first`: each symbol shifted by the length of
// the ones after it, first symbol highest.
inline void writeSymbolGroup8(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch, int first)
{
    std::uint64_t value = symbolBits(ac, batch, first + 7);
    for (int lane = first + 6; lane >= first; --lane)
        value |= symbolBits(ac, batch, lane) << batch.groupLengths[lane + 1];
    writer.append(value, batch.groupLengths[first]);
}

inline void writeSymbolsBy8(const HuffmanCodeTable &ac, BitWriter &writer, const SymbolBatch &batch)
{
    if (batch.count == 0)
        return;
    const int groups = (batch.count - 1) / 8 + 1;
    for (int g = 0; g < groups; ++g)
        writeSymbolGroup8(ac, writer, batch, 8 * g);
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
