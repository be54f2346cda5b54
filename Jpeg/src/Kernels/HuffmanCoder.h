#pragma once

// The block coder's symbol logic, shared by every width so that all of them
// emit the same bits. A width supplies only the step that finds the non-zero
// AC coefficients (bit j = zig-zag position j + 1) and their coded values
// (v, or v - 1 when negative) in natural order.

#include "Encoder/BitWriter.h"
#include "Encoder/EntropyTables.h"
#include "Encoder/Tables.h"

#include <cstdint>

namespace Jpeg {
namespace {

// One AC code with its value bits for a coded value, its size and the zero
// run before it: the low 32 bits are the bits to emit, bits 32..39 their
// count.
inline std::uint64_t composeAcBits(const HuffmanCodeTable &ac, int value, int size, int run)
{
    const int symbol = (16 * run + size) & 0xFF;
    return (std::uint64_t(std::uint8_t(ac.length[symbol])) << 32) | ac.code[symbol]
        | std::uint64_t(std::uint32_t(value) & std::uint32_t(valueMask[size]));
}

// The AC symbols of one block from its non-zero mask (bit j = zig-zag
// position j + 1), one symbol at a time; `codedAt(j)` gives the coded value
// of bit j's coefficient. Entries go out two at a time while no zero run
// needs ZRL codes.
template <typename CodedAt>
void writeAcSymbols(BitWriter &writer, const HuffmanCodeTable &ac, std::uint64_t mask, const CodedAt &codedAt)
{
    std::uint64_t held = 0;
    int heldLength = 0;
    int previous = -1;
    while (mask) {
        const int bit = __builtin_ctzll(mask);
        mask &= mask - 1;
        int run = bit - previous - 1;
        previous = bit;
        const int c = codedAt(bit);
        // Bit length of |v| for a non-zero v, from its coded value.
        const int size = 32 - __builtin_clz(unsigned(c ^ (c >> 31)));
        if (run >= 16) {
            if (heldLength) {
                writer.append(held, heldLength);
                heldLength = 0;
            }
            for (; run >= 16; run -= 16)
                writer.append(ac.code[0xF0], ac.length[0xF0]);
        }
        const std::uint64_t bits = composeAcBits(ac, c, size, run);
        const std::uint64_t entry = std::uint32_t(bits);
        const int entryLength = int(bits >> 32);
        if (heldLength) {
            writer.append((held << entryLength) | entry, heldLength + entryLength);
            heldLength = 0;
        } else {
            held = entry;
            heldLength = entryLength;
        }
    }
    if (heldLength)
        writer.append(held, heldLength);
}

// Codes the blocks with `codeAc(block, acTable, writer)`, which writes the
// AC symbols of one block and returns its non-zero mask: bit 62 set means
// the block ends at zig-zag position 63 and needs no end-of-block code.
template <typename AcCoder>
std::int64_t encodeBlocksCoding(const AcCoder &codeAc, const std::int16_t *blocks, const int *blockComponent,
                                int blocksPerMcu, const EntropyTables *const *tables, int *lastDc, int mcuCount,
                                std::uint64_t *words, std::int64_t bitPosition)
{
    BitWriter writer(words, bitPosition);
    std::uint64_t pendingCode = 0;
    int pendingLength = 0;

    for (int m = 0; m < mcuCount; ++m) {
        for (int b = 0; b < blocksPerMcu; ++b) {
            const std::int16_t *block = blocks + (std::int64_t(m) * blocksPerMcu + b) * 64;
            const int k = blockComponent[b];
            const EntropyTables &t = *tables[k];

            const int dc = block[0];
            const int diff = dc - lastDc[k];
            lastDc[k] = dc;
            const int dcCoded = diff + (diff >> 31);
            const int dcSize = valueCategoryOf(dcCoded);
            std::uint64_t code = t.dc.code[dcSize] | std::uint64_t(dcCoded & valueMask[dcSize]);
            int length = t.dc.length[dcSize];
            if (pendingLength) {
                code |= pendingCode << length;
                length += pendingLength;
                pendingLength = 0;
            }
            writer.append(code, length);

            const std::uint64_t mask = codeAc(block, t.ac, writer);
            if (((mask >> 62) & 1) == 0) {
                pendingCode = t.ac.eobCode;
                pendingLength = t.ac.eobLength;
            }
        }
    }
    if (pendingLength)
        writer.append(pendingCode, pendingLength);
    return writer.finish();
}

// `buildMask(block, coded)` returns the non-zero mask and fills the coded
// values; the symbols are then walked one at a time.
// The same from the coded values in natural order.
inline void writeAcWalk(BitWriter &writer, const HuffmanCodeTable &ac, std::uint64_t mask, const std::int16_t *coded)
{
    writeAcSymbols(writer, ac, mask, [coded](int bit) { return int(coded[zigzagOrder[bit + 1]]); });
}

template <typename MaskBuilder>
std::int64_t encodeBlocksWith(const MaskBuilder &buildMask, const std::int16_t *blocks, const int *blockComponent,
                              int blocksPerMcu, const EntropyTables *const *tables, int *lastDc, int mcuCount,
                              std::uint64_t *words, std::int64_t bitPosition)
{
    const auto codeAc = [&buildMask](const std::int16_t *block, const HuffmanCodeTable &ac, BitWriter &writer) {
        alignas(64) std::int16_t coded[64];
        const std::uint64_t mask = buildMask(block, coded);
        writeAcWalk(writer, ac, mask, coded);
        return mask;
    };
    return encodeBlocksCoding(codeAc, blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                              bitPosition);
}

} // namespace
} // namespace Jpeg
