/*
 * Turns each of a table's 64 steps into divisor 8 x step and stores a 32-bit and a 16-bit
 * reciprocal of it (factor, rounding correction and shift), plus flags for an all-ones table and
 * for a 16-bit shift of 0 or less.
 */
#include "Encoder/QuantDivisors.h"

namespace Jpeg {

namespace {

struct Reciprocal
{
    std::uint64_t factor;
    std::uint32_t correction;
    int shift;
};

// b is the divisor's top bit. For divisor 24 with 16 bits: b=4, and 2^20/24 is 43690 remainder 16,
// above half of 24, so factor 43691, correction 12, shift 4. An exact power of two halves the
// factor and drops the shift by one instead.
Reciprocal reciprocal(std::uint32_t divisor, int bits)
{
    int b = 0;
    while ((divisor >> (b + 1)) != 0)
        ++b;
    int r = b + bits;
    std::uint64_t fq = (std::uint64_t(1) << r) / divisor;
    const std::uint64_t fr = (std::uint64_t(1) << r) % divisor;
    std::uint32_t c = divisor / 2;
    if (fr == 0) {
        fq /= 2;
        --r;
    } else if (fr <= divisor / 2) {
        ++c;
    } else {
        ++fq;
    }
    return {fq, c, r - bits};
}

} // namespace

void makeQuantDivisors(QuantDivisors &divisors, const std::uint16_t table[64])
{
    divisors = QuantDivisors();
    divisors.allOnes = true;
    for (int i = 0; i < 64; ++i) {
        if (table[i] != 1)
            divisors.allOnes = false;
        const std::uint32_t d = std::uint16_t(8 * table[i]);
        const Reciprocal r32 = reciprocal(d, 32);
        divisors.reciprocal32[i] = std::uint32_t(r32.factor);
        divisors.correction32[i] = std::int16_t(r32.correction);
        divisors.shift32[i] = std::int16_t(r32.shift);
        const Reciprocal r16 = reciprocal(d, 16);
        divisors.reciprocal16[i] = std::uint16_t(r16.factor);
        divisors.correction16[i] = std::uint16_t(r16.correction);
        // Shift s gives scale 2^(16-s), so divisor 8 (shift 2) gives 16384; a shift of 0 or less
        // would need 17 bits, which the flag records.
        divisors.scale16[i] = std::uint16_t(1u << (16 - r16.shift));
        if (r16.shift <= 0)
            divisors.wide = true;
    }
}

} // namespace Jpeg
