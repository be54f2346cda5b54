#pragma once

#include "Platform/SimdLanes.h"

#include <climits>
#include <utility>

namespace Jpeg {

// Vector-width settings of one encode. A cap of N allows lane counts up to N.
struct SimdConfig
{
    bool fastSubsampling = true;
    int bufferElement = 0; // 0: 16-bit work buffers, 1: 32-bit
    int maxInt16Lanes = INT_MAX;
    int maxInt32Lanes = INT_MAX;
    int maxHuffmanLanes = INT_MAX;
    int maxStuffingLanes = INT_MAX;

    // Caps of a limit of `bits` bits per vector (B/16, B/32, B/16, B/8, each
    // at least 1); a negative limit leaves every cap open.
    static SimdConfig forMaxSimdBits(int bits);

    int bufferLaneCap() const;
    int bufferLanes() const;
    int huffmanLanes() const;
    int stuffingLanes() const;
    // The widths of those lane counts: which kernel table each family uses.
    Tessal::Platform::SimdWidth bufferWidth() const;
    Tessal::Platform::SimdWidth huffmanWidth() const;
    Tessal::Platform::SimdWidth stuffingWidth() const;
    // These settings narrowed by the process-wide limit of setMaxSimdBits.
    SimdConfig limitedByProcess() const;
};

int bufferLanes(int element, int cap);
int huffmanLaneCount(int cap);
int stuffingLaneCount(int cap);
// (Huffman lanes, stuffing lanes).
std::pair<int, int> codingLanes(int maxHuffmanLanes, int maxStuffingLanes);

// Process-wide limit in bits per vector that every encode honours; negative
// removes it. The render role sets it from --jpeg-encoder-max-simd-bits.
void setMaxSimdBits(int bits);
int maxSimdBits();

} // namespace Jpeg
