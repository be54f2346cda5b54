/*
 * Tests the memory status helpers. Parsers read the MemTotal line of /proc/meminfo and a cgroup
 * memory.max value. A combiner keeps the smallest finite limit among the physical total, the
 * address-space limit and the cgroup limit, with -1 meaning unknown or unlimited. One test sets a
 * real RLIMIT_AS on the process to see it reported.
 */
#include "Platform/MemoryStatus.h"

#include <QFile>

#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace Tessal::Platform;

namespace {

constexpr qint64 GiB = 1073741824LL;

} // namespace

TEST(MemoryStatus, ReadsTheTotalFromMemInfo)
{
    struct Case { const char *text; qint64 expected; };
    // A value in kB is multiplied by 1024, and a value with no unit is taken as bytes. A
    // non-numeric value, any other unit, or a missing line gives -1. MemTotal need not be the
    // first line.
    const Case cases[] = {
        {"MemTotal:       16384000 kB\nMemFree:  1 kB\n", 16384000LL * 1024},
        {"MemFree:  1 kB\nMemTotal: 2048 kB\n", 2048LL * 1024},
        {"MemTotal: 12345\n", 12345},
        {"MemTotal: lots kB\n", -1},
        {"MemTotal: 5 MB\n", -1},
        {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseMemInfoTotal(c.text), c.expected) << c.text;
}

TEST(MemoryStatus, CgroupLimitCountsOnlyWhenNumeric)
{
    // "max" means no cgroup limit and maps to -1, the same as an empty file.
    EXPECT_EQ(parseCgroupMemoryMax("max\n"), -1);
    EXPECT_EQ(parseCgroupMemoryMax("4294967296\n"), 4 * GiB);
    EXPECT_EQ(parseCgroupMemoryMax(""), -1);
}

TEST(MemoryStatus, TheSmallestFiniteLimitWins)
{
    struct Case { qint64 physical; qint64 addressSpace; qint64 cgroup; qint64 usable; };
    // An unlimited source (-1) is skipped and the smallest remaining value wins, even when the
    // other limits exceed physical memory. An unknown physical total makes the whole result -1,
    // whatever else is set.
    const Case cases[] = {
        {16 * GiB, -1, -1, 16 * GiB},
        {16 * GiB, 8 * GiB, -1, 8 * GiB},
        {16 * GiB, -1, 2 * GiB, 2 * GiB},
        {16 * GiB, 3 * GiB, 2 * GiB, 2 * GiB},
        {16 * GiB, 64 * GiB, 32 * GiB, 16 * GiB},
        {-1, 8 * GiB, -1, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(usableMemory(combineMemoryStatus(c.physical, c.addressSpace, c.cgroup)), c.usable)
            << c.physical << " " << c.addressSpace << " " << c.cgroup;
    }
}

// A finite address-space limit set on the process itself is reported. The
// limit is set far above what the process maps and restored at once.
TEST(MemoryStatus, ReportsTheProcessAddressSpaceLimit)
{
    qint64 mapped = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    for (const QByteArray &line : status.readAll().split('\n')) {
        // VmSize is reported in kB, so it is scaled to bytes to get the current mapped size.
        if (line.startsWith("VmSize:"))
            mapped = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    struct rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &original), 0);
    const qint64 wanted = mapped + 1024 * GiB;
    // The soft limit can only be raised up to the hard limit. When the hard limit is below the
    // wanted value, the test is skipped.
    if (original.rlim_max != RLIM_INFINITY && static_cast<rlim_t>(wanted) > original.rlim_max)
        GTEST_SKIP() << "the hard address-space limit is too low";

    struct rlimit limited = original;
    limited.rlim_cur = static_cast<rlim_t>(wanted);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const MemoryStatus memory = queryMemoryStatus();
    // The original limit is restored before any assertion, so a failing check cannot leave the
    // process capped.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &original), 0);

    EXPECT_GT(memory.totalVirtual, 0);
    EXPECT_LE(memory.totalVirtual, wanted);
}
