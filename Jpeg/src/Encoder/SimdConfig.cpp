/*
 * Turns lane caps into the lane counts and widths of the sample, Huffman and stuffing kernels.
 * Each cap goes to the platform's lane counters together with the instruction-set needs its
 * kernels are built with, and a process-wide bit limit can narrow the caps first.
 */
#include "Encoder/SimdConfig.h"

#include <algorithm>
#include <atomic>

namespace Jpeg {

namespace {

// -1 means no limit; setMaxSimdBits folds every negative value to it.
std::atomic<int> processMaxSimdBits {-1};

// 256 bits allow 16 lanes of 16 bits, 8 of 32 and 32 of 8; a limit below one lane still allows 1.
int capOf(int bits, int laneBits) { return std::max(1, bits / laneBits); }

// What the 128-bit files are built with: the sample kernels with SSSE3 and
// SSE4.1, the coder and the stuffer also with POPCNT.
constexpr unsigned sampleSseNeeds = Tessal::Platform::NeedsSsse3 | Tessal::Platform::NeedsSse41;
constexpr unsigned codingSseNeeds = sampleSseNeeds | Tessal::Platform::NeedsPopcnt;

} // namespace

SimdConfig SimdConfig::forMaxSimdBits(int bits)
{
    SimdConfig config;
    // A negative limit leaves every cap at its default of INT_MAX.
    if (bits < 0)
        return config;
    config.maxInt16Lanes = capOf(bits, 16);
    config.maxInt32Lanes = capOf(bits, 32);
    config.maxHuffmanLanes = capOf(bits, 16);
    config.maxStuffingLanes = capOf(bits, 8);
    return config;
}

int SimdConfig::bufferLaneCap() const
{
    if (bufferElement == 0)
        return maxInt16Lanes;
    if (bufferElement == 1)
        return maxInt32Lanes;
    // Any other element setting has a cap of 1.
    return 1;
}

int SimdConfig::bufferLanes() const { return Jpeg::bufferLanes(bufferElement, bufferLaneCap()); }
int SimdConfig::huffmanLanes() const { return codingLanes(maxHuffmanLanes, maxStuffingLanes).first; }
int SimdConfig::stuffingLanes() const { return codingLanes(maxHuffmanLanes, maxStuffingLanes).second; }

Tessal::Platform::SimdWidth SimdConfig::bufferWidth() const
{
    // The lane size is 32 bits for 32-bit buffers and 16 otherwise.
    return Tessal::Platform::widthOfLanes(bufferLanes(), bufferElement == 1 ? 32 : 16);
}

Tessal::Platform::SimdWidth SimdConfig::huffmanWidth() const
{
    return Tessal::Platform::widthOfLanes(huffmanLanes(), 16);
}

Tessal::Platform::SimdWidth SimdConfig::stuffingWidth() const
{
    return Tessal::Platform::widthOfLanes(stuffingLanes(), 8);
}

SimdConfig SimdConfig::limitedByProcess() const
{
    // Each cap becomes the smaller of its own value and the limit's: INT_MAX int16 lanes under a
    // 128-bit limit become 8, while an explicit cap of 4 stays 4.
    SimdConfig result = *this;
    const int bits = maxSimdBits();
    if (bits < 0)
        return result;
    const SimdConfig limit = forMaxSimdBits(bits);
    result.maxInt16Lanes = std::min(result.maxInt16Lanes, limit.maxInt16Lanes);
    result.maxInt32Lanes = std::min(result.maxInt32Lanes, limit.maxInt32Lanes);
    result.maxHuffmanLanes = std::min(result.maxHuffmanLanes, limit.maxHuffmanLanes);
    result.maxStuffingLanes = std::min(result.maxStuffingLanes, limit.maxStuffingLanes);
    return result;
}

int bufferLanes(int element, int cap)
{
    if (element == 0)
        return Simd::laneCount16(sampleSseNeeds, cap);
    if (element == 1)
        return Simd::laneCount32(sampleSseNeeds, cap);
    // An element setting other than 0 or 1 gets a single lane, matching bufferLaneCap.
    return 1;
}

int huffmanLaneCount(int cap) { return Simd::laneCount16(codingSseNeeds, cap); }

int stuffingLaneCount(int cap) { return Simd::laneCount8(codingSseNeeds, cap); }

std::pair<int, int> codingLanes(int maxHuffmanLanes, int maxStuffingLanes)
{
    return {huffmanLaneCount(maxHuffmanLanes), stuffingLaneCount(maxStuffingLanes)};
}

// Every negative value is stored as -1, the no-limit mark.
void setMaxSimdBits(int bits) { processMaxSimdBits.store(bits < 0 ? -1 : bits); }
int maxSimdBits() { return processMaxSimdBits.load(); }

} // namespace Jpeg
