/*
 * Detects x86 instruction-set features through CPUID and the XCR0 register, and keeps the first
 * detection in a static. Tests can override the detected set, and each change also triggers
 * Imaging::refreshSimdLanes. simdWidth turns the features and a kernel's needs into a vector
 * width, widthOfLanes maps a lane count to a width, and processorName reads the CPU brand string.
 */
#include "CpuFeatures.h"

#include "SimdLanes.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cpuid.h>
#include <cstdint>
#include <cstring>

namespace Tessal::Platform {

namespace {

struct CpuidRegisters
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

bool cpuid(unsigned leaf, unsigned subleaf, CpuidRegisters &r)
{
    // Returns false when the leaf lies above the highest leaf the processor reports.
    return __get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) != 0;
}

std::uint64_t readXcr0()
{
    std::uint32_t eax = 0, edx = 0;
    // ECX 0 selects XCR0; the 64-bit value comes back split across EDX:EAX.
    asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t(edx) << 32) | eax;
}

bool bit(unsigned value, int index) { return (value >> index) & 1u; }

// CPUID bits and XCR0 state bits read below.
constexpr int leaf1EdxSse2 = 26;
constexpr int leaf1EcxSsse3 = 9;
constexpr int leaf1EcxSse41 = 19;
constexpr int leaf1EcxPopcnt = 23;
constexpr int leaf1EcxOsxsave = 27;
constexpr int leaf1EcxAvx = 28;
constexpr int leaf7EbxBmi1 = 3;
constexpr int leaf7EbxAvx2 = 5;
constexpr int leaf7EbxBmi2 = 8;
constexpr std::uint64_t xcr0SseAndYmmState = 0x6;

// Kernel dispatchers ask on every call, so reading takes no lock; tests set
// the override while no kernel runs.
std::atomic<bool> overridden{false};
// Written before overridden is stored with release ordering, so a reader that loads true with
// acquire ordering sees the whole value.
CpuFeatures overrideValue;

} // namespace

CpuFeatures detectCpuFeatures()
{
    CpuFeatures features;
    CpuidRegisters leaf1;
    // If leaf 1 is unavailable, a default-constructed feature set is returned.
    if (!cpuid(1, 0, leaf1))
        return features;
    features.sse2 = bit(leaf1.edx, leaf1EdxSse2);
    features.ssse3 = bit(leaf1.ecx, leaf1EcxSsse3);
    features.sse41 = bit(leaf1.ecx, leaf1EcxSse41);
    features.popcnt = bit(leaf1.ecx, leaf1EcxPopcnt);

    // XGETBV may only run when OSXSAVE says the OS enabled it; XCR0 bits 1
    // and 2 say the OS saves SSE and AVX registers across context switches.
    const bool osSavesYmm =
        bit(leaf1.ecx, leaf1EcxOsxsave) && (readXcr0() & xcr0SseAndYmmState) == xcr0SseAndYmmState;
    // AVX counts only when the OS also saves the YMM registers.
    features.avx = bit(leaf1.ecx, leaf1EcxAvx) && osSavesYmm;

    CpuidRegisters leaf7;
    // Leaf 0 gives the highest standard leaf in EAX, so leaf 7 is queried only when that value is
    // at least 7. AVX2 additionally requires the usable AVX found above.
    if (cpuid(0, 0, leaf7) && leaf7.eax >= 7 && cpuid(7, 0, leaf7)) {
        features.avx2 = features.avx && bit(leaf7.ebx, leaf7EbxAvx2);
        features.bmi1 = bit(leaf7.ebx, leaf7EbxBmi1);
        features.bmi2 = bit(leaf7.ebx, leaf7EbxBmi2);
    }
    return features;
}

const CpuFeatures &cpuFeatures()
{
    // Detection runs once, on first use, through thread-safe static initialisation.
    static const CpuFeatures detected = detectCpuFeatures();
    return overridden.load(std::memory_order_acquire) ? overrideValue : detected;
}

void overrideCpuFeatures(const CpuFeatures &features)
{
    overrideValue = features;
    overridden.store(true, std::memory_order_release);
    Imaging::refreshSimdLanes();
}

void clearCpuFeaturesOverride()
{
    overridden.store(false, std::memory_order_release);
    Imaging::refreshSimdLanes();
}

SimdWidth simdWidth(const CpuFeatures &f, unsigned sseNeeds, int maxBits)
{
    // The 256-bit path requires AVX, AVX2, BMI1, BMI2 and POPCNT together. Otherwise 128 bits are
    // chosen when every flag set in sseNeeds is present; SSE2 is not checked. For example, maxBits
    // 256, sseNeeds NeedsSse41, and a CPU without BMI2 but with SSE4.1 gives Bits128.
    if (maxBits >= 256 && f.avx && f.avx2 && f.bmi1 && f.bmi2 && f.popcnt)
        return SimdWidth::Bits256;
    const bool hasNeeds = (!(sseNeeds & NeedsSsse3) || f.ssse3) && (!(sseNeeds & NeedsSse41) || f.sse41)
        && (!(sseNeeds & NeedsPopcnt) || f.popcnt);
    if (maxBits >= 128 && hasNeeds)
        return SimdWidth::Bits128;
    return SimdWidth::Scalar;
}

SimdWidth simdWidth(unsigned sseNeeds, int maxBits) { return simdWidth(cpuFeatures(), sseNeeds, maxBits); }

SimdWidth widthOfLanes(int lanes, int elementBits)
{
    // The product is taken in 64 bits to avoid overflow. For example, 8 lanes of 32 bits make 256
    // and give Bits256, while 4 lanes of 16 bits make 64 and give Scalar.
    const std::int64_t bits = std::int64_t(lanes) * elementBits;
    if (bits >= 256)
        return SimdWidth::Bits256;
    if (bits >= 128)
        return SimdWidth::Bits128;
    return SimdWidth::Scalar;
}

QString processorName()
{
    CpuidRegisters top;
    // Leaves 0x80000002 to 0x80000004 each return 16 brand bytes, copied from the registers in
    // EAX, EBX, ECX, EDX order. The 49th byte stays zero as the terminator.
    if (cpuid(0x80000000u, 0, top) && top.eax >= 0x80000004u) {
        char brand[49] = {};
        for (unsigned i = 0; i < 3; ++i) {
            CpuidRegisters r;
            cpuid(0x80000002u + i, 0, r);
            std::memcpy(brand + 16 * i, &r, 16);
        }
        // simplified() trims the name and collapses runs of padding spaces.
        const QString name = QString::fromLatin1(brand).simplified();
        if (!name.isEmpty())
            return name;
    }
    // The fallback is the first "model name" line of /proc/cpuinfo, then "unknown".
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        static const QRegularExpression modelName(QStringLiteral("^model name\\s*:\\s*(.+)$"),
                                                  QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = modelName.match(QString::fromUtf8(cpuinfo.readAll()));
        if (match.hasMatch())
            return match.captured(1).trimmed();
    }
    return QStringLiteral("unknown");
}

} // namespace Tessal::Platform

namespace Simd {

// Set during static initialisation by a direct detection, so it ignores any test override.
const bool hasAvx = Tessal::Platform::detectCpuFeatures().avx;

} // namespace Simd
