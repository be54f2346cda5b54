/*
 * Copies an encode's quantisation and entropy tables and derives the per-component views that the
 * jobs read.
 */
#include "Encoder/EncodeTables.h"

namespace Jpeg {

EncodeTables::EncodeTables(const QuantTable &luminance, const QuantTable &chrominance,
                           std::vector<int> componentQuantIndex, const EntropyTables &luminanceCoder,
                           const EntropyTables &chrominanceCoder, const std::vector<int> &componentCoderIndex)
    : quantTables {luminance, chrominance}, componentQuant(std::move(componentQuantIndex)),
      coders {luminanceCoder, chrominanceCoder}
{
    // Each index must be 0 or 1. The pointers aim into this object's own coders, so they stay
    // valid only while this object stays where it is.
    for (int index : componentCoderIndex)
        componentCoder.push_back(&coders[index]);
    // Derives one divisor set per quantisation table, so index 0 or 1 selects a matching table and
    // divisor pair.
    for (int i = 0; i < 2; ++i)
        makeQuantDivisors(quantDivisors[i], quantTables[i].data());
}

} // namespace Jpeg
