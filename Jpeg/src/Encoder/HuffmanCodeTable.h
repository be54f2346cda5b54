#pragma once

#include "Encoder/Tables.h"

#include <cstdint>

namespace Jpeg {

// A Huffman table in the form the block coders read: codes pre-shifted for
// their extra bits, lengths including them.
struct HuffmanCodeTable
{
    std::uint32_t eobCode = 0;
    std::int32_t eobLength = 0;
    std::uint32_t code[256] = {};
    std::int8_t length[256] = {};
    std::int8_t runLength[7][32] = {};
    bool ready = false;
};

// tableClass 0 derives a DC table, 1 an AC table; a rejected table
// leaves `ready` false.
void deriveHuffmanCodeTable(HuffmanCodeTable &table, const HuffmanTable &spec, int tableClass);

} // namespace Jpeg
