#pragma once

#include "SignalFilters/SignalFilter.h"

#include <QString>

#include <memory>
#include <vector>

namespace Nimbra {

// The signal filters of one waveform view by type name ("lp", "hp", "lms").
// Enabled filters run in one fixed order, hp, lms, then lp, since the
// adaptive LMS filter's output depends on what ran before it.
class FilterTable
{
public:
    struct Entry
    {
        std::shared_ptr<SignalFilter> filter;
        bool enabled = true;
    };

    // An entry without a filter when the name has none.
    Entry find(const QString &name) const;
    void insert(const QString &name, const std::shared_ptr<SignalFilter> &filter);
    void disable(const QString &name);
    void enable(const QString &name);

    void markChanged() { m_changed = true; }
    void clearChanged() { m_changed = false; }
    bool isChanged() const { return m_changed; }

    std::vector<double> applyEnabled(std::vector<double> samples) const;

private:
    // Indexed by rank in the run order; only known names have a slot.
    static int rank(const QString &name);

    Entry m_entries[3];
    bool m_changed = false;
};

} // namespace Nimbra
