/*
 * Turns a JPEG Huffman specification, made of code counts per length and an ordered symbol list,
 * into the coders' lookup form. It builds canonical codes length by length and leaves ready false
 * for any table it cannot represent.
 */
#include "Encoder/HuffmanCodeTable.h"

#include <vector>

namespace Jpeg {

void deriveHuffmanCodeTable(HuffmanCodeTable &table, const HuffmanTable &spec, int tableClass)
{
    // The table is reset first, so every early return leaves ready false and no partial codes
    // behind.
    table = HuffmanCodeTable();

    std::vector<int> sizes;
    sizes.reserve(257);
    for (int length = 1; length <= 16; ++length) {
        const int n = spec.bits[length];
        // More than 256 codes in total is rejected, since there are only 256 symbols.
        if (int(sizes.size()) + n > 256)
            return;
        sizes.insert(sizes.end(), n, length);
    }
    const int count = int(sizes.size());
    // The trailing 0 ends the code loop below; an empty specification skips it at once.
    sizes.push_back(0);

    std::vector<std::uint32_t> codes(count);
    std::uint32_t code = 0;
    int size = sizes[0];
    int k = 0;
    // Codes of one length are consecutive, and the code is then doubled for the next length. For
    // example, one 2-bit and five 3-bit codes give 00, then 010, 011, 100, 101, 110.
    while (sizes[k] != 0) {
        while (sizes[k] == size)
            codes[k++] = code++;
        // If the codes overflow their length, the counts describe no prefix code and the table is
        // rejected.
        if (code >= (1u << size))
            return;
        code <<= 1;
        ++size;
    }

    for (k = 0; k < count; ++k) {
        const int symbol = spec.values[k];
        // A symbol above maxSymbol, or one seen twice, rejects the table.
        if (symbol > spec.maxSymbol || table.length[symbol] != 0)
            return;
        // A DC symbol is the number of extra bits. An AC symbol keeps that number in its low
        // nibble, so 0x23 gets 3 extra bits. The code is shifted so it and its extra bits append
        // as one value.
        const int extra = tableClass == 0 ? symbol : (symbol & 15);
        const std::uint32_t shifted = codes[k] << extra;
        const int total = sizes[k] + extra;
        // AC symbol 0 is stored only as the end-of-block code.
        if (tableClass != 0 && symbol == 0) {
            table.eobCode = shifted;
            table.eobLength = total;
            continue;
        }
        table.code[symbol] = shifted;
        table.length[symbol] = std::int8_t(total);
        // Extra bit counts 1 to 7 also record the total length by run (the high nibble), in two
        // copies 16 entries apart.
        if (tableClass != 0 && extra >= 1 && extra <= 7) {
            table.runLength[extra - 1][symbol >> 4] = std::int8_t(total);
            table.runLength[extra - 1][16 + (symbol >> 4)] = std::int8_t(total);
        }
    }
    table.ready = true;
}

} // namespace Jpeg
