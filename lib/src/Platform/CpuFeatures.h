#pragma once

#include <QString>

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

// The features every caller sees: detected at first use unless overridden.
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
