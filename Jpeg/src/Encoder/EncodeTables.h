/*
 * Bundles the two quantisation tables, their divisors and the two entropy table sets, plus
 * per-component indices and pointers that select the luminance (0) or chrominance (1) entry.
 */
#pragma once

#include "Encoder/EntropyTables.h"
#include "Encoder/QuantDivisors.h"
#include "Encoder/Tables.h"

#include <vector>

namespace Jpeg {

// Read-only tables that all jobs of one encode share.
struct EncodeTables
{
    EncodeTables(const QuantTable &luminance, const QuantTable &chrominance, std::vector<int> componentQuant,
                 const EntropyTables &luminanceCoder, const EntropyTables &chrominanceCoder,
                 const std::vector<int> &componentCoderIndex);

    QuantTable quantTables[2];
    // Holds, per component in scan order, an index into quantTables and quantDivisors.
    std::vector<int> componentQuant;
    EntropyTables coders[2];
    // Holds, per component, a pointer into coders.
    std::vector<const EntropyTables *> componentCoder;
    QuantDivisors quantDivisors[2];
};

} // namespace Jpeg
