#pragma once

#include "Imaging/2D/LinearTransform.h"

#include <QPair>
#include <QVector>

#include <cstdint>

namespace Tessal {

// Unsigned 64-bit counters addressed by an inclusive int range, entry v
// belonging to the value v: the histogram type of pixel and voxel values.
class RangeVector
{
public:
    using Range = QPair<int, int>;

    RangeVector() = default;
    explicit RangeVector(const Range &range);
    RangeVector(const Range &range, const QVector<quint32> &counts);

    void clear();
    Range range() const { return m_range; }
    bool isValid() const { return m_range.second >= m_range.first; }
    int size() const { return m_entries.size(); }
    const quint64 *data() const { return m_entries.constData(); }
    quint64 *data() { return m_entries.data(); }
    const QVector<quint64> &entries() const { return m_entries; }
    // The counter of value v; v must lie in the range.
    quint64 at(int v) const { return m_entries.at(qint64(v) - m_range.first); }

    void add(const RangeVector &other);
    // Adds other's counts, whose values map into this vector's through t.
    void addMapped(const RangeVector &other, const LinearTransform &t);
    void count(const QVector<int> &values);
    void count(const int *values, qint64 n);

    int indexOfMax() const;
    quint64 maxEntry() const;
    quint64 quantile(double fraction) const;
    Range nonZeroRange() const;
    RangeVector trimmed() const;

private:
    Range m_range {1, 0};
    QVector<quint64> m_entries;
};

} // namespace Tessal
