/*
 * Checks processor feature detection against the kernel's flag list in /proc/cpuinfo. It also
 * checks that an override narrows what cpuFeatures reports until it is cleared, and that a
 * processor name is always available.
 */
#include "Platform/CpuFeatures.h"

#include <QFile>

#include <gtest/gtest.h>

using Tessal::Platform::CpuFeatures;

// The kernels trust these flags blindly, so they must agree with what the
// kernel itself reports to user space.
TEST(CpuFeatures, AgreeWithTheKernelsFlags)
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    QString flagsLine;
    // Only the first "flags" line is used, which belongs to the first processor listed.
    for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("flags")) {
            flagsLine = QString::fromLatin1(line);
            break;
        }
    }
    ASSERT_FALSE(flagsLine.isEmpty());
    // The flag names follow the colon and are separated by spaces, and empty parts are skipped.
    // The names must match exactly, so sse4_1 maps to the sse41 field.
    const QStringList flags = flagsLine.section(QLatin1Char(':'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);

    const CpuFeatures features = Tessal::Platform::detectCpuFeatures();
    struct Case { const char *flag; bool detected; };
    const Case cases[] = {
        {"sse2", features.sse2}, {"ssse3", features.ssse3}, {"sse4_1", features.sse41},
        {"popcnt", features.popcnt}, {"avx", features.avx}, {"avx2", features.avx2},
        {"bmi1", features.bmi1}, {"bmi2", features.bmi2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flags.contains(QLatin1String(c.flag)), c.detected) << c.flag;
    // The SIMD layer's AVX switch must follow the detected AVX flag.
    EXPECT_EQ(Simd::hasAvx, features.avx);
}

TEST(CpuFeatures, OverrideNarrowsWhatCallersSee)
{
    CpuFeatures narrow;
    narrow.sse2 = true;
    // cpuFeatures returns the override until it is cleared. After clearing, it agrees with fresh
    // detection again.
    Tessal::Platform::overrideCpuFeatures(narrow);
    EXPECT_FALSE(Tessal::Platform::cpuFeatures().avx2);
    EXPECT_TRUE(Tessal::Platform::cpuFeatures().sse2);
    Tessal::Platform::clearCpuFeaturesOverride();
    EXPECT_EQ(Tessal::Platform::cpuFeatures().avx, Tessal::Platform::detectCpuFeatures().avx);
}

TEST(CpuFeatures, ProcessorNameIsNeverEmpty)
{
    EXPECT_FALSE(Tessal::Platform::processorName().isEmpty());
}
