/*
 * Converts cache pool limits between bytes and thousandths of a gibibyte, and derives default
 * limits from the machine's total memory. Values are kept in units, so a byte count taken in and
 * read back may differ by up to half a unit, about 537 KB. fromSystemMemory queries the platform
 * memory status and passes the usable total to fromTotalMemory.
 */
#include "ObjectCache/CacheMemoryLimits.h"

#include "Log/Log.h"
#include "Platform/MemoryStatus.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace Tessal {

namespace {

constexpr double bytesPerGiB = 1073741824.0;
constexpr qint64 twoGiB = 2147483648LL;
// 500 MiB, the lowest soft limit fromTotalMemory ever yields.
constexpr qint64 minimumSoftBytes = 524288000LL;

} // namespace

CacheMemoryLimits::CacheMemoryLimits(qint64 soft, qint64 hard, int measure)
{
    // Any other measure leaves both limits at their initial 0 after the error is logged.
    if (measure == Bytes) {
        m_soft = bytesToUnits(soft);
        m_hard = bytesToUnits(hard);
    } else if (measure == Units) {
        m_soft = soft;
        m_hard = hard;
    } else {
        Log::error(QStringLiteral("%1:%2 %3")
                       .arg(QStringLiteral("lib/src/ObjectCache/CacheMemoryLimits"))
                       .arg(37)
                       .arg(QStringLiteral("Unexpected measure")));
    }
}

qint64 CacheMemoryLimits::bytesToUnits(qint64 bytes)
{
    // Rounds half up: 2^30 bytes give exactly 1000 units, and 1 MiB gives 0.977 + 0.5, which
    // floors to 1.
    return static_cast<qint64>(std::floor(static_cast<double>(bytes) / bytesPerGiB * 1000.0 + 0.5));
}

qint64 CacheMemoryLimits::unitsToBytes(qint64 units)
{
    return static_cast<qint64>(std::floor(static_cast<double>(units) / 1000.0 * bytesPerGiB + 0.5));
}

qint64 CacheMemoryLimits::softBytes() const
{
    return unitsToBytes(m_soft);
}

qint64 CacheMemoryLimits::hardBytes() const
{
    return unitsToBytes(m_hard);
}

// The comparison is in units, so a byte count within half a unit of the hard limit rounds onto it
// and counts as not below.
bool CacheMemoryLimits::isBelowHard(qint64 bytes) const
{
    return bytesToUnits(bytes) < m_hard;
}

CacheMemoryLimits CacheMemoryLimits::fromTotalMemory(qint64 total)
{
    // Keeps back a quarter of memory, at most 2 GiB. 16 GiB gives 14 GiB soft and 1 GiB gives 768
    // MiB. An unknown total of -1 gives 0 here, so soft is lifted to the 500 MiB floor and hard
    // rounds to 0 units.
    qint64 soft = total - std::min(total / 4, twoGiB);
    soft = std::max(soft, minimumSoftBytes);
    return CacheMemoryLimits(soft, total, Bytes);
}

CacheMemoryLimits CacheMemoryLimits::fromSystemMemory()
{
    return fromTotalMemory(systemMemory());
}

qint64 CacheMemoryLimits::systemMemory()
{
    return Platform::usableMemory(Platform::queryMemoryStatus());
}

} // namespace Tessal
