#pragma once

#include <QtGlobal>

namespace Tessal {

// Soft and hard byte limits of a cache pool, kept in thousandths of a
// gibibyte (one unit is 2^30 / 1000 bytes).
class CacheMemoryLimits
{
public:
    enum Measure : int {
        Bytes = 0,
        Units = 1,
    };

    CacheMemoryLimits(qint64 soft, qint64 hard, int measure);

    qint64 soft() const { return m_soft; }
    qint64 hard() const { return m_hard; }
    qint64 softBytes() const;
    qint64 hardBytes() const;
    void setSoft(qint64 units) { m_soft = units; }
    void setHard(qint64 units) { m_hard = units; }
    bool isBelowHard(qint64 bytes) const;

    static CacheMemoryLimits fromSystemMemory();
    // The defaults for a machine that reports the given total (-1: unknown).
    static CacheMemoryLimits fromTotalMemory(qint64 totalBytes);
    static qint64 systemMemory();

    static qint64 bytesToUnits(qint64 bytes);
    static qint64 unitsToBytes(qint64 units);

private:
    qint64 m_soft = 0;
    qint64 m_hard = 0;
};

} // namespace Tessal
