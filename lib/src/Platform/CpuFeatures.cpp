#include "CpuFeatures.h"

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
    return __get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) != 0;
}

std::uint64_t readXcr0()
{
    std::uint32_t eax = 0, edx = 0;
    asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t(edx) << 32) | eax;
}

bool bit(unsigned value, int index) { return (value >> index) & 1u; }

// Kernel dispatchers ask on every call, so reading takes no lock; tests set
// the override while no kernel runs.
std::atomic<bool> overridden{false};
CpuFeatures overrideValue;

} // namespace

CpuFeatures detectCpuFeatures()
{
    CpuFeatures features;
    CpuidRegisters leaf1;
    if (!cpuid(1, 0, leaf1))
        return features;
    features.sse2 = bit(leaf1.edx, 26);
    features.ssse3 = bit(leaf1.ecx, 9);
    features.sse41 = bit(leaf1.ecx, 19);
    features.popcnt = bit(leaf1.ecx, 23);

    // XGETBV may only run when OSXSAVE says the OS enabled it; XCR0 bits 1
    // and 2 say the OS saves SSE and AVX registers across context switches.
    const bool osSavesYmm = bit(leaf1.ecx, 27) && (readXcr0() & 0x6) == 0x6;
    features.avx = bit(leaf1.ecx, 28) && osSavesYmm;

    CpuidRegisters leaf7;
    if (cpuid(0, 0, leaf7) && leaf7.eax >= 7 && cpuid(7, 0, leaf7)) {
        features.avx2 = features.avx && bit(leaf7.ebx, 5);
        features.bmi1 = bit(leaf7.ebx, 3);
        features.bmi2 = bit(leaf7.ebx, 8);
    }
    return features;
}

const CpuFeatures &cpuFeatures()
{
    static const CpuFeatures detected = detectCpuFeatures();
    return overridden.load(std::memory_order_acquire) ? overrideValue : detected;
}

void overrideCpuFeatures(const CpuFeatures &features)
{
    overrideValue = features;
    overridden.store(true, std::memory_order_release);
}

void clearCpuFeaturesOverride()
{
    overridden.store(false, std::memory_order_release);
}

QString processorName()
{
    CpuidRegisters top;
    if (cpuid(0x80000000u, 0, top) && top.eax >= 0x80000004u) {
        char brand[49] = {};
        for (unsigned i = 0; i < 3; ++i) {
            CpuidRegisters r;
            cpuid(0x80000002u + i, 0, r);
            std::memcpy(brand + 16 * i, &r, 16);
        }
        const QString name = QString::fromLatin1(brand).simplified();
        if (!name.isEmpty())
            return name;
    }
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

const bool hasAvx = Tessal::Platform::detectCpuFeatures().avx;

} // namespace Simd
