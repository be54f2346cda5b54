#pragma once

#include "Encoder/HuffmanCodeTable.h"

namespace Jpeg {

// The derived DC and AC tables of one table class, as the coders read them.
struct EntropyTables
{
    EntropyTables() = default;
    EntropyTables(const HuffmanTable &dcSpec, const HuffmanTable &acSpec, int quality);

    HuffmanCodeTable dc;
    HuffmanCodeTable ac;
    int quality = 0;
};

} // namespace Jpeg
