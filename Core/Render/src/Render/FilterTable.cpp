/*
 * Keeps up to three signal filters in fixed slots ordered by rank, so applyEnabled runs them hp,
 * lms, then lp whatever order they were inserted in. Names other than these three are ignored by
 * every method. insert always sets the changed flag, while enable and disable set it only when a
 * present filter's state flips; callers read and reset it through isChanged and clearChanged.
 */
#include "Render/FilterTable.h"

namespace Nimbra {

// Gives the slot of a name, or -1 for any unknown name, which each caller treats as "do nothing".
int FilterTable::rank(const QString &name)
{
    if (name == QLatin1String("hp"))
        return 0;
    if (name == QLatin1String("lms"))
        return 1;
    if (name == QLatin1String("lp"))
        return 2;
    return -1;
}

FilterTable::Entry FilterTable::find(const QString &name) const
{
    const int index = rank(name);
    return index < 0 ? Entry() : m_entries[index];
}

void FilterTable::insert(const QString &name, const std::shared_ptr<SignalFilter> &filter)
{
    const int index = rank(name);
    if (index < 0)
        return;
    // Replacing a filter also re-enables its slot, even if the old one was disabled.
    m_entries[index] = Entry{filter, true};
    m_changed = true;
}

void FilterTable::disable(const QString &name)
{
    const int index = rank(name);
    // Repeating a disable, or disabling an empty slot, leaves the changed flag alone.
    if (index >= 0 && m_entries[index].filter && m_entries[index].enabled) {
        m_entries[index].enabled = false;
        m_changed = true;
    }
}

void FilterTable::enable(const QString &name)
{
    const int index = rank(name);
    if (index >= 0 && m_entries[index].filter && !m_entries[index].enabled) {
        m_entries[index].enabled = true;
        m_changed = true;
    }
}

// samples is taken by value, and each enabled filter rewrites it in slot order; with none enabled
// the input comes back as it was.
std::vector<double> FilterTable::applyEnabled(std::vector<double> samples) const
{
    for (const Entry &entry : m_entries) {
        if (entry.filter && entry.enabled)
            entry.filter->apply(samples);
    }
    return samples;
}

} // namespace Nimbra
