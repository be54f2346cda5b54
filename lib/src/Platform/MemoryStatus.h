#pragma once

#include <QByteArray>

#include <cstdint>

namespace Tessal::Platform {

// What the operating system grants this process, in bytes; -1 where unknown.
struct MemoryStatus
{
    qint64 totalPhysical = -1;
    // The address space the process may use: a finite RLIMIT_AS or a numeric
    // cgroup memory.max, whichever is smaller; -1 when neither bounds it.
    qint64 totalVirtual = -1;
};

// Reads /proc/meminfo (sysinfo when it is unreadable), RLIMIT_AS and the
// cgroup v2 memory.max of this process.
MemoryStatus queryMemoryStatus();

// The steps of queryMemoryStatus, separated so that other machines can be
// described to them. Each returns -1 when the text carries no usable number.
qint64 parseMemInfoTotal(const QByteArray &meminfo);
qint64 parseCgroupMemoryMax(const QByteArray &memoryMax);
MemoryStatus combineMemoryStatus(qint64 physical, qint64 addressSpaceLimit, qint64 cgroupLimit);

// The smaller of the physical and the virtual total, or -1 when the physical
// total is unknown.
qint64 usableMemory(const MemoryStatus &status);

} // namespace Tessal::Platform
