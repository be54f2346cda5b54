/*
 * Tests CacheMemoryLimits, which stores soft and hard cache limits in units of a thousandth of a
 * GiB and converts between those units and bytes with rounding. The tests also cover defaults
 * derived from the machine's memory total, rejection of an unknown measure, and the strict
 * hard-limit comparison. A further check compares the reported system memory with /proc/meminfo.
 */
#include "ObjectCache/CacheMemoryLimits.h"

#include "RecordingLog.h"
#include "Platform/MemoryStatus.h"

#include <QFile>

#include <gtest/gtest.h>

using Tessal::CacheMemoryLimits;

namespace {

constexpr qint64 GiB = 1073741824LL;

} // namespace

TEST(CacheMemoryLimits, RoundsBytesToThousandthsOfAGibibyte)
{
    // 524288000 bytes is 500 MiB, or 488.28 units, which rounds to 488. Turned back into bytes,
    // 488 × 1073741.824 gives 523986010, so the round trip is lossy.
    const CacheMemoryLimits limits(524288000, 16 * GiB, CacheMemoryLimits::Bytes);
    EXPECT_EQ(limits.soft(), 488);
    EXPECT_EQ(limits.softBytes(), 523986010);
    EXPECT_EQ(limits.hard(), 16000);
    EXPECT_EQ(limits.hardBytes(), 16 * GiB);

    const CacheMemoryLimits units(488, 16000, CacheMemoryLimits::Units);
    EXPECT_EQ(units.soft(), 488);
    EXPECT_EQ(units.hardBytes(), 16 * GiB);

    // Halves go upward for negative values too.
    EXPECT_EQ(CacheMemoryLimits::bytesToUnits(-1), 0);
    EXPECT_EQ(CacheMemoryLimits::unitsToBytes(-1000), -GiB);
}

TEST(CacheMemoryLimits, DefaultsLeaveHeadroomBelowTheMachinesMemory)
{
    struct Case { qint64 total; qint64 soft; qint64 hard; };
    // The table fixes soft and hard units for each total. A 256 MiB machine gets a hard limit of
    // 250 units but a soft limit held at 488, above hard. An unknown total (-1) gives a hard limit
    // of 0.
    const Case cases[] = {
        {16 * GiB, 14000, 16000},
        {4 * GiB, 3000, 4000},
        {1 * GiB, 750, 1000},
        {256 * 1024 * 1024, 488, 250}, // never below 500 MiB
        {-1, 488, 0},                  // memory status unavailable
    };
    for (const Case &c : cases) {
        const CacheMemoryLimits limits = CacheMemoryLimits::fromTotalMemory(c.total);
        EXPECT_EQ(limits.soft(), c.soft) << c.total;
        EXPECT_EQ(limits.hard(), c.hard) << c.total;
    }
}

TEST(CacheMemoryLimits, UnexpectedMeasureLogsAndYieldsZeroLimits)
{
    TestSupport::LogRecorder log;
    // 7 is neither Bytes nor Units, so both limits become 0 and one error is logged.
    const CacheMemoryLimits limits(100, 200, 7);
    EXPECT_EQ(limits.soft(), 0);
    EXPECT_EQ(limits.hard(), 0);
    EXPECT_EQ(log.messages(Tessal::Log::Error),
              QStringList{QStringLiteral("lib/src/ObjectCache/CacheMemoryLimits:37 Unexpected measure")});
}

TEST(CacheMemoryLimits, HardLimitComparisonIsStrictInUnits)
{
    // The hard limit is 1000 units, which is 1 GiB. GiB minus 2/1000 GiB is 998 units and counts
    // as below. GiB minus 1 byte rounds up to 1000 units and does not count, because the check is
    // strictly less-than on rounded units.
    const CacheMemoryLimits limits(0, 1000, CacheMemoryLimits::Units);
    EXPECT_TRUE(limits.isBelowHard(GiB - 2 * GiB / 1000));
    EXPECT_FALSE(limits.isBelowHard(GiB));
    EXPECT_FALSE(limits.isBelowHard(GiB - 1)); // rounds to 1000 units
}

TEST(CacheMemoryLimits, SystemMemoryNeverExceedsThePhysicalTotal)
{
    // Reads /proc/meminfo, so the test needs Linux. systemMemory may be lower than the physical
    // total because other limits can apply, but it must stay above zero and never exceed that
    // total.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    const qint64 physical = Tessal::Platform::parseMemInfoTotal(meminfo.readAll());
    const qint64 system = CacheMemoryLimits::systemMemory();
    EXPECT_GT(system, 0);
    EXPECT_LE(system, physical);
}
