#pragma once

#include <QString>

#include <climits>

namespace Tessal::Platform {

// What the processor and the operating system let SIMD code use. Read once
// from CPUID; tests may override it to exercise narrower kernels.
struct CpuFeatures
{
    bool sse2 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool popcnt = false;
    // AVX counts only when the OS saves the YMM state (OSXSAVE and XCR0).
    bool avx = false;
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
};

CpuFeatures detectCpuFeatures();

// The widths a SIMD kernel family comes in.
enum class SimdWidth { Scalar = 0, Bits128 = 128, Bits256 = 256 };

// What a family's 128-bit member uses beyond the x86-64 baseline (SSE2);
// combine with |.
enum SseNeed : unsigned {
    NeedsBaseline = 0,
    NeedsSsse3 = 1u << 0,
    NeedsSse41 = 1u << 1,
    NeedsPopcnt = 1u << 2,
};

// The one rule for the width a family may run: 256 bits when the processor
// and the OS allow AVX, AVX2, BMI1, BMI2 and POPCNT (every 256-bit file is
// built with them), else 128 bits when the processor has `sseNeeds`, else
// scalar; never wider than `maxBits`.
SimdWidth simdWidth(const CpuFeatures &features, unsigned sseNeeds, int maxBits = INT_MAX);
// The same for the features callers see (cpuFeatures()).
SimdWidth simdWidth(unsigned sseNeeds, int maxBits = INT_MAX);
// The width whose vectors hold `lanes` elements of `elementBits` bits; any
// count that fills no 128-bit vector is scalar.
SimdWidth widthOfLanes(int lanes, int elementBits);

// The features every caller sees: detected at first use unless overridden.
// Overriding also refreshes the lane counts fixed at start (SimdLanes.h).
const CpuFeatures &cpuFeatures();
void overrideCpuFeatures(const CpuFeatures &features);
void clearCpuFeaturesOverride();

// The CPUID brand string, else the first "model name" of /proc/cpuinfo,
// else "unknown".
QString processorName();

} // namespace Tessal::Platform

namespace Simd {

// Read once at load: picks the lane layout of the waveform filters' FFT.
extern const bool hasAvx;

} // namespace Simd
