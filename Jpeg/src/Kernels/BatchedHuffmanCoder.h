#pragma once

// The AC coding of the vector coders. A block whose AC coefficients all lie
// in -127..127 (nearly every block of 8-bit images) is coded on bytes: its
// coded values in zig-zag order, the positions of the non-zero ones, and
// then up to 32 symbols at a time prepared side by side and appended 8, 4
// or 2 per write. Other blocks take the one-symbol walk. A width supplies
// (Ops):
//   bool loadZigzag(block, zz, mask): false when some AC coefficient lies
//     outside -127..127; else zz[k] = coded value at zig-zag position k + 1
//     (zz[63] = 0) and the mask of the non-zero ones;
//   std::uint64_t fullRangeMask(block, coded): the non-zero mask and the
//     16-bit coded values in natural order;
//   int prepareSymbolBatch(ac, batch, zz), prepareUpperSymbolBatch(ac, batch,
//     zz): the batch step, the latter for positions 32..63 only.

#include "Kernels/HuffmanCoder.h"
#include "Kernels/SymbolBatch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Jpeg {
namespace {

// For each byte value, the offsets of its set bits, lowest first, one per
// byte of the word.
constexpr std::array<std::uint64_t, 256> makeBitPositions()
{
    std::array<std::uint64_t, 256> table {};
    for (int value = 0; value < 256; ++value) {
        int k = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value & (1 << bit))
                table[std::size_t(value)] |= std::uint64_t(bit) << (8 * k++);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> bitPositions = makeBitPositions();

constexpr int sparseSymbols = 4;

template <typename Ops>
std::uint64_t codeAcInBatches(const std::int16_t *block, const HuffmanCodeTable &ac, BitWriter &writer)
{
    alignas(32) std::int8_t zz[64];
    std::uint64_t mask;
    if (!Ops::loadZigzag(block, zz, mask)) {
        alignas(64) std::int16_t coded[64];
        mask = Ops::fullRangeMask(block, coded);
        writeAcWalk(writer, ac, mask, coded);
        return mask;
    }
    // A few symbols cost less one by one than a batch's fixed steps.
    if (__builtin_popcountll(mask) <= sparseSymbols) {
        writeAcSymbols(writer, ac, mask, [&zz](int bit) { return int(zz[bit]); });
        return mask;
    }

    // Room for a whole batch read past the last position.
    alignas(32) std::uint8_t positions[96];
    int n = 0;
    const int lastByte = (63 - __builtin_clzll(mask)) >> 3;
    for (int j = 0; j <= lastByte; ++j) {
        const unsigned bits = unsigned(mask >> (8 * j)) & 0xFF;
        const std::uint64_t packed = bitPositions[bits] + 0x0808080808080808ull * unsigned(j);
        std::memcpy(positions + n, &packed, 8);
        n += __builtin_popcount(bits);
    }

    SymbolBatch batch;
    alignas(32) std::uint8_t fullRuns[32];
    for (int first = 0; first < n; first += 32) {
        batch.count = std::min(32, n - first);
        std::memcpy(batch.indices, positions + first, 32);
        const bool shortRuns = batchRuns(batch, first == 0 ? -1 : positions[first - 1]);
        if (!shortRuns)
            std::memcpy(fullRuns, batch.runs, 32);
        // After 32 positions the rest lie at 32 or above.
        const int perAppend =
            first == 0 ? Ops::prepareSymbolBatch(ac, batch, zz) : Ops::prepareUpperSymbolBatch(ac, batch, zz);
        if (shortRuns)
            writeSymbolBatch(ac, writer, batch, perAppend);
        else
            writeSymbolsWithZrl(ac, writer, batch, fullRuns);
    }
    return mask;
}

template <typename Ops>
std::int64_t encodeBlocksInBatches(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                   const EntropyTables *const *tables, int *lastDc, int mcuCount,
                                   std::uint64_t *words, std::int64_t bitPosition)
{
    return encodeBlocksCoding(codeAcInBatches<Ops>, blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount,
                              words, bitPosition);
}

} // namespace
} // namespace Jpeg
