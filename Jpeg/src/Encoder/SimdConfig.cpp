#include "Encoder/SimdConfig.h"

#include "Platform/CpuFeatures.h"

#include <algorithm>
#include <atomic>

namespace Simd {

namespace {

bool cpuSupports(unsigned mask)
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    if ((mask & 0x100) && !cpu.sse41)
        return false;
    if ((mask & 0x3030) && !cpu.ssse3)
        return false;
    return true;
}

// The 256-bit kernels use AVX2 with BMI1, BMI2 and POPCNT.
bool has256()
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    return cpu.avx && cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
}

} // namespace

bool cpuSupports8(unsigned mask) { return cpuSupports(mask); }
bool cpuSupports16(unsigned mask) { return cpuSupports(mask); }
bool cpuSupports32(unsigned mask) { return cpuSupports(mask); }

int laneCount8(unsigned mask, int cap)
{
    if (cap >= 32 && has256())
        return 32;
    if (cap >= 16 && cpuSupports8(mask))
        return 16;
    return 1;
}

int laneCount16(unsigned mask, int cap)
{
    if (cap >= 16 && has256())
        return 16;
    if (cap >= 8 && cpuSupports16(mask))
        return 8;
    return 1;
}

int laneCount32(unsigned mask, int cap)
{
    if (cap >= 8 && has256())
        return 8;
    if (cap >= 4 && (Tessal::Platform::cpuFeatures().sse41 || !(mask & 0x1)) && cpuSupports32(mask))
        return 4;
    return 1;
}

} // namespace Simd

namespace Jpeg {

namespace {

std::atomic<int> processMaxSimdBits {-1};

int capOf(int bits, int laneBits) { return std::max(1, bits / laneBits); }

} // namespace

SimdConfig SimdConfig::forMaxSimdBits(int bits)
{
    SimdConfig config;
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
    return 1;
}

int SimdConfig::bufferLanes() const { return Jpeg::bufferLanes(bufferElement, bufferLaneCap()); }
int SimdConfig::huffmanLanes() const { return codingLanes(maxHuffmanLanes, maxStuffingLanes).first; }
int SimdConfig::stuffingLanes() const { return codingLanes(maxHuffmanLanes, maxStuffingLanes).second; }

SimdConfig SimdConfig::limitedByProcess() const
{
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
        return Simd::laneCount16(0x130, cap);
    if (element == 1)
        return Simd::laneCount32(0x131, cap);
    return 1;
}

// The 128-bit coding units are built with SSE4.1 allowed, so their lanes
// demand it (0x100) besides SSSE3; the 8-lane coder also needs POPCNT.
int huffmanLaneCount(int cap)
{
    const int doubled = cap > INT_MAX / 2 ? INT_MAX : 2 * cap;
    int byByte = Simd::laneCount8(0x2100, doubled) / 2;
    int lanes = std::min(byByte, Simd::laneCount16(0x110, cap));
    if (lanes == 8 && !Tessal::Platform::cpuFeatures().popcnt)
        lanes = 1;
    return std::max(lanes, 1);
}

int stuffingLaneCount(int cap) { return Simd::laneCount8(0x1100, cap); }

std::pair<int, int> codingLanes(int maxHuffmanLanes, int maxStuffingLanes)
{
    return {huffmanLaneCount(maxHuffmanLanes), stuffingLaneCount(maxStuffingLanes)};
}

void setMaxSimdBits(int bits) { processMaxSimdBits.store(bits < 0 ? -1 : bits); }
int maxSimdBits() { return processMaxSimdBits.load(); }

} // namespace Jpeg
