#pragma once

#include <array>
#include <cstdint>

namespace Jpeg {

// One Huffman table as a DHT segment declares it.
struct HuffmanTable
{
    std::array<std::uint8_t, 17> bits {};
    std::array<std::uint8_t, 256> values {};
    std::int32_t maxSymbol = 0;

    static HuffmanTable fromLists(const std::uint8_t *bits17, const std::uint8_t *symbols, int maxSymbol);
    int symbolCount() const;
};

using QuantTable = std::array<std::uint16_t, 64>;

int qualityScale(int quality);
QuantTable scaleQuantTable(const QuantTable &base, int scale, int cap);

const QuantTable &standardLuminanceQuant();
const QuantTable &standardChrominanceQuant();
const HuffmanTable &standardDcLuminance();
const HuffmanTable &standardAcLuminance();
const HuffmanTable &standardDcChrominance();
const HuffmanTable &standardAcChrominance();

// Zig-zag position -> natural index.
extern const std::int32_t zigzagOrder[64];
// Natural index -> zig-zag position.
extern const std::int32_t zigzagPosition[64];
// 2^n - 1.
extern const std::int32_t valueMask[16];
// Indexed by a signed 16-bit coded value: the JPEG category of the value it
// codes. Use valueCategoryOf() for the lookup.
extern const std::int8_t *const valueCategory;

namespace {
inline int valueCategoryOf(int codedValue) { return valueCategory[codedValue]; }
} // namespace

} // namespace Jpeg
