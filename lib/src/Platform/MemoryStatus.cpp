/*
 * Gathers the memory limits that apply to this Linux process and reduces them to one MemoryStatus.
 * queryMemoryStatus reads the physical total from /proc/meminfo, or from sysinfo when that text
 * yields no number, and finds its own cgroup v2 folder to read memory.max. It then merges both
 * with RLIMIT_AS through combineMemoryStatus. The parsers and the combiner are pure functions of
 * their inputs. usableMemory later picks the tighter of the two totals.
 */
#include "Platform/MemoryStatus.h"

#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <limits>

namespace Tessal::Platform {

namespace {

// Returns at most the first 1 MiB of the file, or an empty array when it cannot be opened; the
// /proc and /sys files read here are far smaller.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// The cgroup v2 path of this process: the "0::" line of /proc/self/cgroup.
QString ownCgroupFolder()
{
    // A line such as "0::/user.slice/app" gives "/sys/fs/cgroup/user.slice/app"; with no cgroup v2
    // line the result is empty and no memory.max is read.
    const QList<QByteArray> lines = readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("0::"))
            return QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3).trimmed());
    }
    return {};
}

qint64 physicalFromSysinfo()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return -1;
    // totalram is counted in units of mem_unit bytes; the product is clamped to the qint64 maximum
    // rather than wrapping to a negative value.
    const unsigned long long total = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    if (total > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(total);
}

qint64 addressSpaceLimit()
{
    struct rlimit limit {};
    // An unlimited address space reports -1, which combineMemoryStatus treats as no bound.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    if (limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<qint64>::max()))
        return -1;
    return static_cast<qint64>(limit.rlim_cur);
}

} // namespace

qint64 parseMemInfoTotal(const QByteArray &meminfo)
{
    const QList<QByteArray> lines = meminfo.split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("MemTotal:"))
            continue;
        // "MemTotal:   16303844 kB" splits into "16303844" and "kB", giving 16303844 * 1024 =
        // 16695136256 bytes.
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (!ok || value < 0)
            return -1;
        const QByteArray unit = parts.value(1).toLower();
        if (unit.isEmpty())
            return value;
        // The division guard rejects counts whose byte value would overflow; any unit other than
        // kB, or no usable number, gives -1.
        if (unit == "kb" && value <= std::numeric_limits<qint64>::max() / 1024)
            return value * 1024;
        return -1;
    }
    return -1;
}

qint64 parseCgroupMemoryMax(const QByteArray &memoryMax)
{
    bool ok = false;
    // The text "max" (no limit) does not parse as a number and so gives -1.
    const qint64 value = memoryMax.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

MemoryStatus combineMemoryStatus(qint64 physical, qint64 addressSpace, qint64 cgroup)
{
    MemoryStatus status;
    status.totalPhysical = physical;
    status.totalVirtual = addressSpace;
    // The smaller known bound wins: a cgroup limit of 4 GiB with an unlimited RLIMIT_AS (-1) gives
    // 4 GiB; a negative cgroup value leaves the address-space limit unchanged.
    if (cgroup >= 0 && (status.totalVirtual < 0 || cgroup < status.totalVirtual))
        status.totalVirtual = cgroup;
    return status;
}

qint64 usableMemory(const MemoryStatus &status)
{
    if (status.totalPhysical < 0)
        return -1;
    // Physical 16 GiB with virtual 4 GiB gives 4 GiB; an unknown virtual total (-1) leaves the
    // physical total.
    if (status.totalVirtual >= 0 && status.totalVirtual < status.totalPhysical)
        return status.totalVirtual;
    return status.totalPhysical;
}

MemoryStatus queryMemoryStatus()
{
    qint64 physical = parseMemInfoTotal(readSmallFile(QStringLiteral("/proc/meminfo")));
    if (physical < 0)
        physical = physicalFromSysinfo();

    qint64 cgroup = -1;
    const QString folder = ownCgroupFolder();
    if (!folder.isEmpty())
        cgroup = parseCgroupMemoryMax(readSmallFile(folder + QStringLiteral("/memory.max")));

    return combineMemoryStatus(physical, addressSpaceLimit(), cgroup);
}

} // namespace Tessal::Platform
