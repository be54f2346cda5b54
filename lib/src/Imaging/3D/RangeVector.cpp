/*
 * Keeps one 64-bit counter per integer value of an inclusive range, the counter of value v sitting
 * at offset v - range.first. Counts come in through count, are merged over overlapping ranges by
 * add or through a linear value mapping by addMapped, and are read back as maximum, quantile or
 * tight non-zero range. A range holding more than maxEntries values stays valid but gets no
 * entries, so every reader checks both isValid and emptiness.
 */
#include "Imaging/3D/RangeVector.h"

#include <algorithm>
#include <cmath>

namespace Tessal {

namespace {

constexpr qint64 maxEntries = 2147483647;

bool fits(const RangeVector::Range &range)
{
    // Computed in 64 bits because {INT_MIN, INT_MAX} holds 2^32 values, which overflows int; a
    // reversed range gives n <= 0.
    const qint64 n = qint64(range.second) - range.first + 1;
    return n >= 1 && n <= maxEntries;
}

} // namespace

RangeVector::RangeVector(const Range &range)
    : m_range(range)
{
    if (fits(range))
        m_entries.fill(0, int(qint64(range.second) - range.first + 1));
}

RangeVector::RangeVector(const Range &range, const QVector<quint32> &counts)
{
    // A count list of the wrong length leaves the vector at its default, invalid range {1, 0} with
    // no entries.
    if (counts.size() != qint64(range.second) - range.first + 1)
        return;
    m_range = range;
    m_entries.reserve(counts.size());
    for (quint32 c : counts)
        m_entries.append(c);
}

void RangeVector::clear()
{
    m_range = {1, 0};
    m_entries.clear();
}

void RangeVector::add(const RangeVector &other)
{
    if (!isValid() || !other.isValid() || m_entries.isEmpty() || other.m_entries.isEmpty())
        return;
    // Only the overlap is summed: this {0, 9} and other {5, 14} add other's offsets 0..4 into this
    // vector's offsets 5..9.
    const int first = std::max(m_range.first, other.m_range.first);
    const int last = std::min(m_range.second, other.m_range.second);
    if (last < first)
        return;
    quint64 *mine = m_entries.data();
    const quint64 *theirs = other.m_entries.constData();
    for (qint64 v = first; v <= last; ++v)
        mine[v - m_range.first] += theirs[v - other.m_range.first];
}

void RangeVector::addMapped(const RangeVector &other, const LinearTransform &t)
{
    if (!isValid() || !other.isValid() || m_entries.isEmpty() || other.m_entries.isEmpty())
        return;
    // The mapped source range, widened to whole values, limits the target loop; a decreasing
    // transform gives low > high, and then the whole target range is visited.
    const double low = std::floor(t.map(other.m_range.first));
    const double high = std::ceil(t.map(other.m_range.second));
    double first = m_range.first;
    double last = m_range.second;
    if (low <= high) {
        first = std::max(first, low);
        last = std::min(last, high);
    }
    quint64 *mine = m_entries.data();
    const quint64 *theirs = other.m_entries.constData();
    for (qint64 v = qint64(first); v <= qint64(last); ++v) {
        // Each target value takes the source value nearest its inverse image, so one source
        // counter can feed several targets or none.
        const double s = std::floor(t.inverseMap(double(v)) + 0.5);
        if (s >= other.m_range.first && s <= other.m_range.second)
            mine[v - m_range.first] += theirs[qint64(s) - other.m_range.first];
    }
}

void RangeVector::count(const QVector<int> &values)
{
    count(values.constData(), values.size());
}

void RangeVector::count(const int *values, qint64 n)
{
    if (m_entries.isEmpty())
        return;
    quint64 *entries = m_entries.data();
    for (qint64 i = 0; i < n; ++i) {
        const int v = values[i];
        if (v >= m_range.first && v <= m_range.second)
            ++entries[qint64(v) - m_range.first];
    }
}

int RangeVector::indexOfMax() const
{
    if (!isValid() || m_entries.isEmpty())
        return -1;
    // Returns an offset from range().first, not a value; ties give the first maximum.
    return int(std::max_element(m_entries.cbegin(), m_entries.cend()) - m_entries.cbegin());
}

quint64 RangeVector::maxEntry() const
{
    if (!isValid() || m_entries.isEmpty())
        return 0;
    return *std::max_element(m_entries.cbegin(), m_entries.cend());
}

quint64 RangeVector::quantile(double fraction) const
{
    if (!isValid() || m_entries.isEmpty())
        return 0;
    // Sorts the counters, not the values, so this is a quantile of bin heights: with 5 entries,
    // fraction 0.5 picks sorted[2] and 1.0 clamps to sorted[4].
    QVector<quint64> sorted = m_entries;
    std::sort(sorted.begin(), sorted.end());
    const qint64 n = sorted.size();
    // Clamped before the conversion: a fraction far outside 0..1 or NaN
    // has no integer position.
    const double wanted = std::floor(double(n) * fraction);
    const qint64 position = wanted >= double(n - 1) ? n - 1 : wanted > 0 ? qint64(wanted) : 0;
    return sorted.at(int(position));
}

RangeVector::Range RangeVector::nonZeroRange() const
{
    if (m_entries.isEmpty())
        return {1, 0};
    // An all-zero vector leaves p = size and q = -1, which gives an empty range; entries {0, 3, 0,
    // 5, 0} over {10, 14} give {11, 13}.
    int p = 0;
    while (p < m_entries.size() && m_entries.at(p) == 0)
        ++p;
    int q = m_entries.size() - 1;
    while (q >= 0 && m_entries.at(q) == 0)
        --q;
    return {m_range.first + p, m_range.first + q};
}

RangeVector RangeVector::trimmed() const
{
    const Range tight = nonZeroRange();
    if (tight.second < tight.first)
        return RangeVector();
    if (tight == m_range)
        return *this;
    RangeVector result;
    result.m_range = tight;
    result.m_entries = m_entries.mid(tight.first - m_range.first, tight.second - tight.first + 1);
    return result;
}

} // namespace Tessal
