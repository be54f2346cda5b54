#pragma once

#include <cstdint>

namespace Jpeg {

// Reciprocal form of one quantisation table, so that no coefficient needs a
// division. Position i divides by D = 8 x table value (the DCT output is
// scaled by 8); every form gives sign(x) x floor(|x| / D + 1/2).
struct QuantDivisors
{
    std::uint32_t reciprocal32[64] = {};
    std::int16_t correction32[64] = {};
    std::int16_t shift32[64] = {};
    std::uint16_t reciprocal16[64] = {};
    std::uint16_t correction16[64] = {};
    std::uint16_t scale16[64] = {};
    bool allOnes = false;
    // Some 16-bit shift is 0 or less: the 16-bit form cannot serve.
    bool wide = false;
};

void makeQuantDivisors(QuantDivisors &divisors, const std::uint16_t table[64]);

} // namespace Jpeg
