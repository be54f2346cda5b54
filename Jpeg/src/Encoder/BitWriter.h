#pragma once

#include <cstdint>

namespace Jpeg {
// Private to each unit: the SIMD units compile it with their own flags.
namespace {

// Appends bits to 64-bit words, first bit most significant.
struct BitWriter
{
    BitWriter(std::uint64_t *words, std::int64_t bitPosition)
        : words(words), wordIndex(bitPosition / 64), freeBits(64 - int(bitPosition % 64))
    {
        accumulator = freeBits == 64 ? 0 : words[wordIndex] >> freeBits;
    }

    // Appends the low `length` bits (1..63) of value; higher bits must be 0.
    void append(std::uint64_t value, int length)
    {
        if (length <= freeBits) {
            accumulator = (accumulator << length) | value;
            freeBits -= length;
            return;
        }
        const int rest = length - freeBits;
        words[wordIndex++] = (freeBits == 0 ? accumulator : (accumulator << freeBits)) | (value >> rest);
        accumulator = value;
        freeBits = 64 - rest;
    }

    std::int64_t finish()
    {
        if (freeBits < 64)
            words[wordIndex] = freeBits == 0 ? accumulator : accumulator << freeBits;
        return (wordIndex + 1) * 64 - freeBits;
    }

    std::uint64_t *words;
    std::int64_t wordIndex;
    int freeBits;
    std::uint64_t accumulator = 0;
};

} // namespace
} // namespace Jpeg
