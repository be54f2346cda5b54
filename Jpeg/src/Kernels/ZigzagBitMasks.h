#pragma once

// Mask sets for building a block's non-zero map with vector ORs. The 64
// natural positions are read in chunks of Lanes; lane i of word w's vector
// of chunk c is the map bit of natural position Lanes c + i when that bit
// lies in word w (map bit z - 1 for zig-zag position z), else 0. The DC has
// no bit.

#include <cstdint>

namespace Jpeg {
namespace {

// Zig-zag position of each natural index.
constexpr std::uint8_t zigzagOfNatural[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

template <int Lanes>
struct ZigzagBitMasks
{
    alignas(32) std::uint16_t lanes[64 / Lanes][4][Lanes];
};

template <int Lanes>
constexpr ZigzagBitMasks<Lanes> makeZigzagBitMasks()
{
    ZigzagBitMasks<Lanes> masks {};
    for (int natural = 1; natural < 64; ++natural) {
        const int bit = zigzagOfNatural[natural] - 1;
        masks.lanes[natural / Lanes][bit / 16][natural % Lanes] = std::uint16_t(1u << (bit % 16));
    }
    return masks;
}

} // namespace
} // namespace Jpeg
