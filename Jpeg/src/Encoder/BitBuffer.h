#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Jpeg {

// One entropy-coded bit stream in 64-bit words, first bit most significant;
// bits after `bitCount` are 0. Copies share the words.
struct BitBuffer
{
    std::int64_t bitCount = 0;
    std::uint64_t *words = nullptr;
    std::int64_t capacityWords = 0;
    std::shared_ptr<std::uint64_t> storage;

    // Room for bitCount + extraBits bits; false (buffer unchanged) when memory
    // is short. `stuffingLanes` picks the alignment of new words.
    bool reserve(std::int64_t extraBits, int stuffingLanes);
    // Joins the streams bit-exactly in order; an empty buffer when memory is
    // short.
    static BitBuffer join(const std::vector<BitBuffer> &buffers, double headroom, int stuffingLanes);
};

// Appends the bits of `source` to `to` bit-exactly, making room as needed;
// false (`to` unchanged) when memory is short. `to` must not share its words.
bool appendBits(BitBuffer &to, const BitBuffer &source, int stuffingLanes);

// Words for the stuffing of a lane count (1, 16 or 32 bytes a step), aligned
// to its vectors; null when memory is short or the lane count is unknown.
std::uint64_t *allocBitBufferWords(std::int64_t count, int lanes);
void freeBitBufferWords(std::uint64_t *words, int lanes);

namespace Sse {
std::uint64_t *allocWords64(std::int64_t count);
void freeWords64(std::uint64_t *words);
} // namespace Sse

namespace Avx2 {
std::uint64_t *allocWords64(std::int64_t count);
void freeWords64(std::uint64_t *words);
} // namespace Avx2

// Pads to a whole byte with 1-bits; returns the new bit count.
std::int64_t padToByte(std::uint64_t *words, std::int64_t bitCount);

} // namespace Jpeg
