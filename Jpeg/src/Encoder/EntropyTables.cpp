/*
 * Derives the DC and AC code tables of one table class and records the quality with them.
 */
#include "Encoder/EntropyTables.h"

namespace Jpeg {

EntropyTables::EntropyTables(const HuffmanTable &dcSpec, const HuffmanTable &acSpec, int quality)
    : quality(quality)
{
    deriveHuffmanCodeTable(dc, dcSpec, 0);
    deriveHuffmanCodeTable(ac, acSpec, 1);
}

} // namespace Jpeg
