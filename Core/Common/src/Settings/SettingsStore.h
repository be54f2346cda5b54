#pragma once

#include <mutex>
#include <utility>

namespace Nimbra {

// The one shape of process-wide settings: a struct of values behind one lock.
// The values are written while the process starts and read from any thread
// afterwards; every read hands out a copy taken under the lock.
template <typename Values>
class SettingsStore
{
public:
    // The process's one store of these values.
    static SettingsStore &instance()
    {
        static SettingsStore store;
        return store;
    }

    template <typename T>
    T get(T Values::*member) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values.*member;
    }

    template <typename T, typename U>
    void set(T Values::*member, U &&value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.*member = std::forward<U>(value);
    }

    Values values() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

    void setValues(Values values)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values = std::move(values);
    }

    // Runs change on the values under the lock, for values that change
    // together; change must not reach this store again.
    template <typename Change>
    decltype(auto) update(Change &&change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::forward<Change>(change)(m_values);
    }

    void reset() { setValues(Values()); }

private:
    mutable std::mutex m_mutex;
    Values m_values;
};

} // namespace Nimbra
