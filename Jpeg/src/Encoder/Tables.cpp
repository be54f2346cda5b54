/*
 * Builds the fixed tables the encoder relies on. These are the default DHT bit-count and symbol
 * lists, which the standard accessors turn into HuffmanTable values, the two default quantization
 * tables with the quality scaling applied to them, the two zig-zag index maps, and a 65536-entry
 * lookup giving the bit category of any signed 16-bit coded value. Each accessor returns a
 * reference to a function-local static, so its table is built on the first call only and the
 * reference stays valid from then on. The category lookup is a namespace-scope object built at
 * static initialisation and reached through valueCategory.
 */
#include "Encoder/Tables.h"

#include <algorithm>

namespace Jpeg {

namespace {

// Each bits list has 17 entries: index 0 is unused and entry k counts the codes of length k, so
// fromLists reads exactly as many symbols as entries 1..16 add up to.
const std::uint8_t dcLuminanceBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::uint8_t dcChrominanceBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const std::uint8_t dcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const std::uint8_t acLuminanceBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const std::uint8_t acLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

const std::uint8_t acChrominanceBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const std::uint8_t acChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

// entries is read through valueCategory, which points 32768 entries in, so entry 32768 + c holds
// the category of coded value c for c from -32768 to 32767.
struct CategoryTable
{
    std::int8_t entries[65536] = {};
    CategoryTable()
    {
        // For i = 5 the inner loop finds n = 3, which is stored at +5 and at -6, the coded form (v
        // - 1) of -5. Coded value 0 keeps category 0 from the zero initialiser.
        for (int i = 1; i <= 32767; ++i) {
            int n = 0;
            for (int v = i; v != 0; v >>= 1)
                ++n;
            entries[32768 + i] = std::int8_t(n);
            entries[32768 - i - 1] = std::int8_t(n);
        }
    }
};

// A single instance, built during static initialisation; valueCategory points into its middle.
const CategoryTable categoryTable;

} // namespace

const std::int32_t zigzagOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const std::int32_t zigzagPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

const std::int32_t valueMask[16] = {0,   1,   3,    7,    15,   31,   63,    127,
                                    255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

// Points at the middle of the table, so negative coded values index below this pointer.
const std::int8_t *const valueCategory = categoryTable.entries + 32768;

// Only the counted symbols are copied, capped at 256 to fit values, and the rest stay zero.
// maxSymbol is stored as given.
HuffmanTable HuffmanTable::fromLists(const std::uint8_t *bits17, const std::uint8_t *symbols, int maxSymbol)
{
    HuffmanTable table;
    std::copy(bits17, bits17 + 17, table.bits.begin());
    const int count = std::min(table.symbolCount(), 256);
    std::copy(symbols, symbols + count, table.values.begin());
    table.maxSymbol = maxSymbol;
    return table;
}

int HuffmanTable::symbolCount() const
{
    int count = 0;
    for (int k = 1; k <= 16; ++k)
        count += bits[k];
    return count;
}

int qualityScale(int quality)
{
    // Quality outside 1..100 is clamped first. q = 10 gives 500 (five times the base steps), q =
    // 75 gives 50, and q = 100 gives 0.
    const int q = std::clamp(quality, 1, 100);
    return q < 50 ? 5000 / q : 200 - 2 * q;
}

QuantTable scaleQuantTable(const QuantTable &base, int scale, int cap)
{
    QuantTable result {};
    for (int i = 0; i < 64; ++i) {
        // This is a rounded percentage: base 16 with scale 50 gives (800 + 50) / 100 = 8. A scale
        // of 0 makes every step 0, and the clamp then raises it to 1.
        int v = (int(base[i]) * scale + 50) / 100;
        v = std::clamp(v, 1, 32767);
        // The cap bounds each step after the 1..32767 clamp. For example, a cap of 255 keeps every
        // step within one byte.
        result[i] = std::uint16_t(std::min(v, cap));
    }
    return result;
}

const QuantTable &standardLuminanceQuant()
{
    static const QuantTable table = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    return table;
}

const QuantTable &standardChrominanceQuant()
{
    static const QuantTable table = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    return table;
}

const HuffmanTable &standardDcLuminance()
{
    // Both DC tables are built with maxSymbol 15, and both AC tables with 255.
    static const HuffmanTable table = HuffmanTable::fromLists(dcLuminanceBits, dcSymbols, 15);
    return table;
}

const HuffmanTable &standardAcLuminance()
{
    static const HuffmanTable table = HuffmanTable::fromLists(acLuminanceBits, acLuminanceSymbols, 255);
    return table;
}

const HuffmanTable &standardDcChrominance()
{
    static const HuffmanTable table = HuffmanTable::fromLists(dcChrominanceBits, dcSymbols, 15);
    return table;
}

const HuffmanTable &standardAcChrominance()
{
    static const HuffmanTable table = HuffmanTable::fromLists(acChrominanceBits, acChrominanceSymbols, 255);
    return table;
}

} // namespace Jpeg
