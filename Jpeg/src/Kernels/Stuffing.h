#pragma once

#include <cstdint>
#include <cstring>

namespace Jpeg {
namespace {

inline bool hasMarkerByte(std::uint64_t w) { return ((~(w + 0x0101010101010101ull)) & w & 0x8080808080808080ull) != 0; }

inline int markerBytesIn(std::uint64_t w)
{
    std::uint64_t t = w & (w >> 4);
    t &= t >> 2;
    return __builtin_popcountll((t >> 1) & t & 0x0101010101010101ull);
}

inline std::int64_t countMarkerWords(const std::uint64_t *words, std::int64_t first, std::int64_t end)
{
    std::int64_t count = 0;
    for (std::int64_t i = first; i < end; ++i)
        count += markerBytesIn(words[i]);
    return count;
}

// Moves word i to its place `shift` bytes further on, in stream byte order,
// with a 0x00 after every 0xFF; `shift` drops by one per 0xFF.
inline void stuffWordBackward(std::uint8_t *bytes, std::uint64_t w, std::int64_t i, std::int64_t &shift)
{
    if (!hasMarkerByte(w)) {
        const std::uint64_t swapped = __builtin_bswap64(w);
        std::memcpy(bytes + 8 * i + shift, &swapped, 8);
        return;
    }
    for (int k = 7; k >= 0; --k) {
        const std::uint8_t byte = std::uint8_t(w >> (8 * (7 - k)));
        if (byte == 0xFF) {
            bytes[8 * i + shift + k] = 0x00;
            --shift;
        }
        bytes[8 * i + shift + k] = byte;
    }
}

// The words of a run of byteCount bytes (at least 1) from `words` on, last
// word first; returns the shift left for the words before the run.
inline std::int64_t stuffWordsBackward(std::uint64_t *words, std::int64_t byteCount, std::int64_t shift)
{
    auto *bytes = reinterpret_cast<std::uint8_t *>(words);
    for (std::int64_t i = (byteCount - 1) >> 3; i >= 0; --i)
        stuffWordBackward(bytes, words[i], i, shift);
    return shift;
}

inline std::int64_t stuffedWordCount(std::int64_t byteCount) { return byteCount == 0 ? 1 : (byteCount - 1) / 8 + 1; }

} // namespace
} // namespace Jpeg
